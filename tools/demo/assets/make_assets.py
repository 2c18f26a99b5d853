#!/usr/bin/env python3
"""The demo title's generated data files, made at build time.

  make_assets.py level N OUT    DATA/LEVEL<N>.BIN: one scene in the game's
                                `struct Level` layout (tools/demo/game/game.h)
  make_assets.py sounds OUT     DATA/SOUND.VB: the tune's instruments, SPU ADPCM
  make_assets.py cdda OUT       a CD-DA track: 16-bit stereo 44.1 kHz PCM

Every byte comes from the code below: no input files.

SOUND.VB layout (little-endian):
  0   "KVSB"
  4   u32 instrument count (SOUND_MAX_INSTRUMENTS at most)
  8   u32 ADPCM bytes that follow the header (a multiple of 64)
  12  u32 CRC-32 of those bytes
  16  SOUND_MAX_INSTRUMENTS x {u32 offset, u32 size} into the ADPCM bytes
  80  ADPCM bytes
"""
import argparse
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Files: written beside their destination, flushed, then renamed.


def write_file(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(data)
        fh.flush()
        os.fsync(fh.fileno())
    os.replace(tmp, path)


# ---------------------------------------------------------------------------
# Levels

LEVEL_MAGIC = b"KVLV"
LEVEL_MAX_OBJECTS = 48
LEVEL_NAME_BYTES = 24
LEVEL_HEADER = struct.Struct("<4sI24sHH")
# x, y, z, kind, spin, r, g, b, pad[2] and the alignment byte C adds: 14 bytes.
LEVEL_OBJECT = struct.Struct("<hhhBBBBBxxx")
LEVEL_BYTES = LEVEL_HEADER.size + LEVEL_MAX_OBJECTS * LEVEL_OBJECT.size + 4

KIND_CUBE, KIND_PYRAMID, KIND_SLAB = 0, 1, 2


def bgr15(r, g, b):
    return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10)


def _ring(count, radius, y, kinds, spin, colour_of, phase=0):
    """Objects evenly spread on a circle around the centre (x, z)."""
    out = []
    for i in range(count):
        a = 2 * math.pi * i / count + phase
        out.append((int(round(radius * math.cos(a))), y, int(round(radius * math.sin(a))),
                    kinds[i % len(kinds)], (spin + 3 * i) % 40 + 4, colour_of(i)))
    return out


def _edges(z_values, x, kinds):
    """Pairs far to the left and right: outside a 4:3 view, inside a wide one."""
    out = []
    for i, z in enumerate(z_values):
        kind = kinds[i % len(kinds)]
        out.append((-x, 0, z, kind, 12 + 4 * i, (240, 200 - 30 * i, 60)))
        out.append((x, 0, z, kind, 20 + 4 * i, (60, 200 - 30 * i, 240)))
    return out


def level_scene(number):
    """(name, sky colour, objects) of scene `number`; an object is
    (x, y, z, kind, spin, (r, g, b))."""
    if number == 1:
        objs = _ring(12, 900, 0, [KIND_CUBE, KIND_PYRAMID], 8,
                     lambda i: (200 + 4 * i, 120 + 8 * i, 40))
        objs += _ring(8, 1700, 0, [KIND_SLAB, KIND_CUBE], 16,
                      lambda i: (90, 160 + 10 * i, 90), phase=0.2)
        objs += _edges([600, 1100, 1600], 2600, [KIND_PYRAMID, KIND_CUBE])
        return "AMBER COURTYARD", bgr15(40, 56, 96), objs
    if number == 2:
        objs = _ring(16, 1200, -80, [KIND_PYRAMID, KIND_SLAB, KIND_CUBE], 5,
                     lambda i: (40, 90 + 6 * i, 200 - 5 * i), phase=0.1)
        objs += _ring(10, 600, 40, [KIND_CUBE], 24, lambda i: (180, 60, 180 + 7 * i))
        objs += _ring(6, 2000, -160, [KIND_SLAB], 2, lambda i: (230, 230, 120 - 10 * i), phase=0.5)
        objs += _edges([500, 900, 1300, 1700], 2800, [KIND_CUBE, KIND_SLAB])
        return "COBALT CAVERNS", bgr15(8, 16, 40), objs
    raise ValueError("no scene %d" % number)


def pack_level(name, sky, objects):
    raw_name = name.encode("ascii")
    if len(raw_name) >= LEVEL_NAME_BYTES:
        raise ValueError("level name too long: %s" % name)
    if not 1 <= len(objects) <= LEVEL_MAX_OBJECTS:
        raise ValueError("a level holds 1..%d objects, not %d" % (LEVEL_MAX_OBJECTS, len(objects)))
    out = bytearray(LEVEL_HEADER.pack(LEVEL_MAGIC, len(objects), raw_name, sky, 0))
    for i in range(LEVEL_MAX_OBJECTS):
        if i < len(objects):
            x, y, z, kind, spin, (r, g, b) = objects[i]
            out += LEVEL_OBJECT.pack(x, y, z, kind, spin, r, g, b)
        else:
            out += bytes(LEVEL_OBJECT.size)
    out += struct.pack("<I", zlib.crc32(bytes(out)) & 0xFFFFFFFF)
    assert len(out) == LEVEL_BYTES
    return bytes(out)


def unpack_level(data):
    """(name, sky, objects) of a level file; ValueError when it is not one."""
    if len(data) != LEVEL_BYTES:
        raise ValueError("a level file has %d bytes, not %d" % (LEVEL_BYTES, len(data)))
    magic, count, raw_name, sky, _ = LEVEL_HEADER.unpack_from(data, 0)
    if magic != LEVEL_MAGIC:
        raise ValueError("bad magic")
    if not 1 <= count <= LEVEL_MAX_OBJECTS:
        raise ValueError("bad object count %d" % count)
    (crc,) = struct.unpack_from("<I", data, LEVEL_BYTES - 4)
    if crc != zlib.crc32(data[:-4]) & 0xFFFFFFFF:
        raise ValueError("bad CRC")
    objects = []
    for i in range(count):
        x, y, z, kind, spin, r, g, b = LEVEL_OBJECT.unpack_from(data, LEVEL_HEADER.size + i * LEVEL_OBJECT.size)
        objects.append((x, y, z, kind, spin, (r, g, b)))
    return raw_name.split(b"\0", 1)[0].decode("ascii"), sky, objects


# ---------------------------------------------------------------------------
# SPU ADPCM: 16-byte blocks of 28 samples (shift/filter byte, flag byte,
# 14 bytes of 4-bit values), decoded as sample = (value << 12 >> shift) +
# (p * s1 + q * s2 + 32 >> 6).

FILTER_P = (0, 60, 115, 98, 122)
FILTER_Q = (0, 0, -52, -55, -60)
FLAG_END, FLAG_REPEAT, FLAG_LOOP_START = 0x01, 0x02, 0x04
SAMPLES_PER_BLOCK = 28


def _clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def _encode_try(samples, s1, s2, filt, shift):
    p, q = FILTER_P[filt], FILTER_Q[filt]
    nibbles, err = [], 0
    for x in samples:
        pred = (p * s1 + q * s2 + 32) >> 6
        # Nearest value whose decoded sample lies closest to x.
        step = 4096 >> shift
        n = int(round((x - pred) / step)) if step else 0
        n = -8 if n < -8 else 7 if n > 7 else n
        y = _clamp16(((n << 12) >> shift) + pred)
        err += (x - y) * (x - y)
        nibbles.append(n & 0xF)
        s2, s1 = s1, y
    return err, nibbles, s1, s2


def encode_adpcm(samples, loop=False):
    """SPU ADPCM of 16-bit samples (padded with silence to whole blocks).
    A looped sound repeats from its first block; a one-shot sound ends with
    a silent block whose end flag stops the voice."""
    samples = list(samples) + [0] * (-len(samples) % SAMPLES_PER_BLOCK)
    blocks = len(samples) // SAMPLES_PER_BLOCK
    out = bytearray()
    s1 = s2 = 0
    for b in range(blocks):
        chunk = samples[b * SAMPLES_PER_BLOCK:(b + 1) * SAMPLES_PER_BLOCK]
        best = None
        for filt in range(5):
            for shift in range(13):
                trial = _encode_try(chunk, s1, s2, filt, shift)
                if best is None or trial[0] < best[0][0]:
                    best = (trial, filt, shift)
        (_, nibbles, s1, s2), filt, shift = best
        flags = 0
        if loop and b == 0:
            flags |= FLAG_LOOP_START
        if loop and b == blocks - 1:
            flags |= FLAG_END | FLAG_REPEAT
        out += bytes([(filt << 4) | shift, flags])
        out += bytes(nibbles[2 * k] | (nibbles[2 * k + 1] << 4) for k in range(14))
    if not loop:
        out += bytes([0, FLAG_END]) + bytes(14)
    return bytes(out)


def decode_adpcm(data):
    """(samples, flags of each block) of SPU ADPCM, played straight through."""
    samples, flags = [], []
    s1 = s2 = 0
    for off in range(0, len(data), 16):
        head = data[off]
        filt = head >> 4 if head <= 0x4F else 0
        shift = min(head & 0xF, 12)
        p, q = FILTER_P[filt], FILTER_Q[filt]
        flags.append(data[off + 1])
        for k in range(28):
            n = (data[off + 2 + k // 2] >> (4 * (k & 1))) & 0xF
            n = n - 16 if n >= 8 else n
            y = _clamp16(((n << 12) >> shift) + ((p * s1 + q * s2 + 32) >> 6))
            samples.append(y)
            s2, s1 = s1, y
    return samples, flags


# ---------------------------------------------------------------------------
# Instruments: looped single waveforms (one period = LOOP_PERIOD samples,
# so pitch = frequency * LOOP_PERIOD * 4096 / 44100) and one-shot drums.

LOOP_PERIOD = 56
LOOP_PERIODS = 4
SOUND_MAGIC = b"KVSB"
SOUND_MAX_INSTRUMENTS = 8
SOUND_HEADER_BYTES = 16 + 8 * SOUND_MAX_INSTRUMENTS
INSTRUMENT_NAMES = ("bass", "lead", "kick", "hat")


def _period_wave(fn):
    n = LOOP_PERIOD * LOOP_PERIODS
    return [int(round(fn((i % LOOP_PERIOD) / LOOP_PERIOD))) for i in range(n)]


def instrument_samples(name):
    """(16-bit samples, looped) of one instrument."""
    if name == "bass":  # a rounded saw: fundamental and three harmonics
        return _period_wave(lambda t: 9000 * sum(math.sin(2 * math.pi * k * t) / k for k in range(1, 5))), True
    if name == "lead":  # a soft pulse: odd harmonics that fall off fast
        return _period_wave(lambda t: 11000 * sum(math.sin(2 * math.pi * k * t) / (k * k) * (1 if k % 4 == 1 else -1)
                                                  for k in (1, 3, 5, 7))), True
    if name == "kick":  # 22,050 Hz: a sine falling from 160 Hz to 45 Hz, decaying
        rate, n = 22050, 4200
        out, phase = [], 0.0
        for i in range(n):
            f = 45 + 115 * math.exp(-i / 900)
            phase += 2 * math.pi * f / rate
            out.append(int(round(26000 * math.sin(phase) * math.exp(-i / 1600))))
        return out, False
    if name == "hat":  # 22,050 Hz: bright noise (a fixed linear-feedback sequence), fast decay
        lfsr, out, last = 0xACE1, [], 0
        for i in range(1800):
            lfsr = (lfsr >> 1) ^ (-(lfsr & 1) & 0xB400)
            white = (lfsr & 0xFFFF) - 32768
            hp = white - last  # first difference: high frequencies only
            last = white
            out.append(int(hp * 0.18 * math.exp(-i / 260)))
        return out, False
    raise ValueError("no instrument %s" % name)


def pack_sounds():
    data = bytearray()
    table = []
    for name in INSTRUMENT_NAMES:
        samples, loop = instrument_samples(name)
        adpcm = encode_adpcm(samples, loop)
        table.append((len(data), len(adpcm)))
        data += adpcm
    data += bytes(-len(data) % 64)
    head = bytearray(SOUND_MAGIC + struct.pack("<III", len(table), len(data), zlib.crc32(bytes(data)) & 0xFFFFFFFF))
    for i in range(SOUND_MAX_INSTRUMENTS):
        head += struct.pack("<II", *(table[i] if i < len(table) else (0, 0)))
    assert len(head) == SOUND_HEADER_BYTES
    return bytes(head + data)


# ---------------------------------------------------------------------------
# CD-DA: a short arpeggio over a drone, stereo, 16-bit little-endian.

CDDA_RATE = 44100


def cdda_pcm(seconds):
    frames = int(seconds * CDDA_RATE)
    notes = (220.0, 277.18, 329.63, 440.0, 329.63, 277.18)
    note_len = CDDA_RATE // 6
    out = bytearray()
    for i in range(frames):
        t = i / CDDA_RATE
        k = i // note_len
        f = notes[k % len(notes)]
        env = math.exp(-(i % note_len) / (CDDA_RATE * 0.12))
        arp = math.sin(2 * math.pi * f * t) * env
        drone = math.sin(2 * math.pi * 110.0 * t) * 0.5 + math.sin(2 * math.pi * 165.0 * t) * 0.25
        fade = min(1.0, i / 2000, (frames - i) / 2000)
        left = _clamp16(int(12000 * fade * (arp * 0.8 + drone * 0.6)))
        right = _clamp16(int(12000 * fade * (arp * 0.5 + drone * 0.8)))
        out += struct.pack("<hh", left, right)
    return bytes(out)


# ---------------------------------------------------------------------------


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="what", required=True)
    lv = sub.add_parser("level")
    lv.add_argument("number", type=int)
    lv.add_argument("out")
    sd = sub.add_parser("sounds")
    sd.add_argument("out")
    cd = sub.add_parser("cdda")
    cd.add_argument("out")
    cd.add_argument("--seconds", type=float, default=4.0)
    args = ap.parse_args(argv)
    if args.what == "level":
        write_file(args.out, pack_level(*level_scene(args.number)))
    elif args.what == "sounds":
        write_file(args.out, pack_sounds())
    else:
        write_file(args.out, cdda_pcm(args.seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
