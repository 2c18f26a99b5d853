#!/usr/bin/env python3
"""Builds PlayStation test discs from nothing but the Python standard library.

A disc is an ISO 9660 data track (system area, primary volume descriptor at
LBA 16, terminator, path tables, root and sub directories, SYSTEM.CNF and the
given files) written cooked (2048-byte sectors), raw Mode 2 Form 1 or raw
Mode 1 (2352-byte sectors with sync, header, subheader, EDC and ECC), plus
optional CD-DA audio tracks in files of their own and a cue sheet tying them
together. Every data sector that carries no file data (system area, the tail
of a file's last sector when asked for, the fill at the end of the track) is
stamped with its own LBA, so a reader that is one sector off shows it at once.

The stamp of LBA n is the 8-byte unit b"LBA:" + n (little-endian 32-bit),
repeated over the 2048 user-data bytes; a partial sector carries the stamp
bytes found at the same offsets.

Alongside the images it writes <name>.json describing what it generated:
files, tracks (start and pregap LBAs in the flat LBA space a reader builds),
lengths, gaps and where every ISO file lies.

Command line:  mkdisc.py --out DIR --name NAME [options]   (see --help)
As a module:   import mkdisc; mkdisc.build(mkdisc.DiscLayout(...), out_dir)
"""
import argparse
import datetime
import json
import math
import os
import struct
import subprocess
import sys
from dataclasses import dataclass, field

SECTOR_RAW = 2352
SECTOR_COOKED = 2048
FRAMES_PER_SECOND = 75
LBA_OFFSET = 150
SAMPLES_PER_SECTOR = SECTOR_RAW // 4
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


class DiscError(Exception):
    pass


# ---------------------------------------------------------------------------
# Sector framing: EDC and the Reed-Solomon product code (ECMA-130 annex A/B)
# ---------------------------------------------------------------------------

def _edc_table():
    table = []
    for i in range(256):
        edc = i
        for _ in range(8):
            edc = (edc >> 1) ^ (0xD8018001 if edc & 1 else 0)
        table.append(edc)
    return table


_EDC_TABLE = _edc_table()


def edc(data):
    """CRC-32 of the EDC field: polynomial (x^16+x^15+x^2+1)(x^16+x^2+x+1), LSB first."""
    value = 0
    table = _EDC_TABLE
    for b in data:
        value = (value >> 8) ^ table[(value ^ b) & 0xFF]
    return value


def _gf_tables():
    forward = [0] * 256
    backward = [0] * 256
    for i in range(256):
        j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
        forward[i] = j
        backward[i ^ j] = i
    return forward, backward


_ECC_F, _ECC_B = _gf_tables()


def _ecc_block(buf, major_count, minor_count, major_mult, minor_inc, dest_offset):
    """Writes one parity family (P or Q) for the bytes of buf from offset 12."""
    size = major_count * minor_count
    forward, backward = _ECC_F, _ECC_B
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = 0
        b = 0
        for _ in range(minor_count):
            t = buf[12 + index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = forward[a]
        a = backward[forward[a] ^ b]
        buf[dest_offset + major] = a
        buf[dest_offset + major + major_count] = a ^ b


def _ecc(buf):
    _ecc_block(buf, 86, 24, 2, 86, 2076)   # P parity, 172 bytes
    _ecc_block(buf, 52, 43, 86, 88, 2248)  # Q parity, 104 bytes


def bcd(value):
    return (value // 10) * 16 + value % 10


def msf(lba):
    """Absolute disc time of an LBA as (minute, second, frame)."""
    t = lba + LBA_OFFSET
    return t // (60 * FRAMES_PER_SECOND), (t // FRAMES_PER_SECOND) % 60, t % FRAMES_PER_SECOND


def header(lba, mode):
    m, s, f = msf(lba)
    return SYNC + bytes([bcd(m), bcd(s), bcd(f), mode])


def raw_mode2_form1(lba, user, submode=0x08):
    """A 2352-byte Mode 2 Form 1 sector around 2048 bytes of user data."""
    assert len(user) == SECTOR_COOKED
    buf = bytearray(SECTOR_RAW)
    sub = bytes([0, 0, submode, 0])
    buf[16:24] = sub + sub
    buf[24:2072] = user
    struct.pack_into("<I", buf, 2072, edc(buf[16:2072]))
    # The header does not take part in the parity of a Mode 2 sector.
    _ecc(buf)
    buf[0:16] = header(lba, 2)
    return bytes(buf)


def raw_mode2_form2(lba, subheader, payload):
    """A 2352-byte Mode 2 Form 2 sector: subheader twice, 2324 bytes, EDC."""
    assert len(subheader) == 4 and len(payload) <= 2324
    buf = bytearray(SECTOR_RAW)
    buf[0:16] = header(lba, 2)
    buf[16:24] = bytes(subheader) + bytes(subheader)
    buf[24:24 + len(payload)] = payload
    struct.pack_into("<I", buf, 2348, edc(buf[16:2348]))
    return bytes(buf)


def raw_mode1(lba, user):
    """A 2352-byte Mode 1 sector around 2048 bytes of user data."""
    assert len(user) == SECTOR_COOKED
    buf = bytearray(SECTOR_RAW)
    buf[0:16] = header(lba, 1)
    buf[16:2064] = user
    struct.pack_into("<I", buf, 2064, edc(buf[0:2064]))
    _ecc(buf)
    return bytes(buf)


def stamp(lba, length=SECTOR_COOKED, offset=0):
    unit = b"LBA:" + struct.pack("<I", lba)
    full = unit * (SECTOR_COOKED // len(unit))
    return full[offset:offset + length]


# ---------------------------------------------------------------------------
# Audio
# ---------------------------------------------------------------------------

def ramp_pcm(seed, first_frame, frame_count):
    """Deterministic 16-bit stereo PCM: frame k has left (seed + k) and right (seed - 3k), mod 2^16."""
    out = bytearray(frame_count * 4)
    for i in range(frame_count):
        k = first_frame + i
        struct.pack_into("<HH", out, i * 4, (seed + k) & 0xFFFF, (seed - 3 * k) & 0xFFFF)
    return bytes(out)


def tone_pcm(hz, first_frame, frame_count, amplitude=12000):
    out = bytearray(frame_count * 4)
    for i in range(frame_count):
        k = first_frame + i
        v = int(round(amplitude * math.sin(2.0 * math.pi * hz * k / 44100.0)))
        struct.pack_into("<hh", out, i * 4, v, v)
    return bytes(out)


class _XaRandom:
    """A small deterministic generator (xorshift32) for XA test content."""

    def __init__(self, seed):
        self.state = (seed * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x


XA_GROUPS = 18
XA_GROUP_BYTES = 128


def xa_sound_groups(rng):
    """18 sound groups of 128 bytes: 16 parameter bytes (ranges 0..12 and
    filters 0..3 for the eight units, with the usual copies at 0..3 and
    12..15) and 28 four-byte words of 4-bit samples."""
    out = bytearray()
    for _ in range(XA_GROUPS):
        params = bytes(((rng.next() % 4) << 4) | (rng.next() % 13) for _ in range(8))
        group = bytearray(XA_GROUP_BYTES)
        group[0:4] = params[0:4]
        group[4:12] = params
        group[12:16] = params[4:8]
        for i in range(16, XA_GROUP_BYTES):
            group[i] = rng.next() & 0xFF
        out += group
    return bytes(out)


def xa_sectors(xa):
    """(subheader, payload) of each sector of an XA audio file: sector k
    belongs to channel k % channels; the last sector carries the end-of-file
    submode when one is asked for."""
    rng = _XaRandom(xa.seed)
    out = []
    for k in range(xa.sectors):
        submode = 0x64
        if k == xa.sectors - 1 and xa.eof:
            submode = xa.eof
        sub = bytes([xa.file, k % xa.channels, submode, xa.coding])
        out.append((sub, xa_sound_groups(rng)))
    return out


@dataclass
class XaSpec:
    sectors: int = 8
    file: int = 1
    channels: int = 1         # interleaved channels 0..channels-1
    coding: int = 0x01        # XA coding byte (bit 0 stereo, bit 2 18.9 kHz, bits 4-5 sample size)
    seed: int = 1
    eof: int = 0              # submode of the last sector (0: same as the others, 0x64)


# ---------------------------------------------------------------------------
# Description of a disc
# ---------------------------------------------------------------------------

@dataclass
class IsoFile:
    path: str                 # e.g. "DATA/LEVEL1.BIN" (upper case, '/' separated)
    data: bytes
    stamp_tail: bool = False  # stamp the unused tail of the last sector
    stamped: bool = False     # the whole content is the LBA stamp
    xa: object = None         # XaSpec: the file is XA audio (Mode 2 Form 2 sectors)


@dataclass
class AudioTrack:
    source: str = "ramp"      # "ramp", "tone" or "pcm"
    seed: int = 0             # ramp seed
    hz: float = 440.0         # tone frequency
    pcm_path: str = ""        # raw 16-bit stereo little-endian PCM
    sectors: int = 150        # length from INDEX 01 (ignored for pcm)
    index0: int = 0           # sectors stored in the file before INDEX 01
    pregap: int = 0           # PREGAP sectors (not stored)
    postgap: int = 0          # POSTGAP sectors (not stored)


@dataclass
class DiscLayout:
    name: str
    data_mode: str = "mode2"  # "mode2" (raw Mode 2 Form 1), "mode1" (raw Mode 1), "cooked"
    cue: bool = True          # False: one image file of the data track, no cue sheet
    volume_id: str = "KELVANTOR_TEST"
    boot: str = "MAIN.EXE"
    tcb: str = ""
    event: str = ""
    stack: str = ""
    files: list = field(default_factory=list)
    audio: list = field(default_factory=list)
    fill: int = 0             # stamped sectors after the last file
    data_postgap: int = 0
    chd: bool = False
    chd_codecs: list = field(default_factory=list)  # chdman -c values; "default" = chdman's own mix


# ---------------------------------------------------------------------------
# ISO 9660 layout
# ---------------------------------------------------------------------------

def _both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def _both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


_RECORD_DATE = bytes([98, 1, 1, 12, 0, 0, 0])  # 1998-01-01 12:00:00 GMT


def _dir_record(name_bytes, lba, size, is_dir):
    length = 33 + len(name_bytes)
    if length % 2:
        length += 1
    rec = bytearray(length)
    rec[0] = length
    rec[2:10] = _both32(lba)
    rec[10:18] = _both32(size)
    rec[18:25] = _RECORD_DATE
    rec[25] = 2 if is_dir else 0
    rec[28:32] = _both16(1)
    rec[32] = len(name_bytes)
    rec[33:33 + len(name_bytes)] = name_bytes
    return bytes(rec)


def _pad_text(text, length):
    raw = text.encode("ascii")
    if len(raw) > length:
        raise DiscError("text too long for its field: %r" % text)
    return raw + b" " * (length - len(raw))


def _check_name(component, is_dir):
    allowed = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.")
    if not component or any(c not in allowed for c in component):
        raise DiscError("not an ISO 9660 name (A-Z 0-9 _ .): %r" % component)
    if is_dir and "." in component:
        raise DiscError("a directory name has no dot: %r" % component)
    if not is_dir and component.count(".") > 1:
        raise DiscError("a file name has at most one dot: %r" % component)


class _Dir:
    def __init__(self, name, parent):
        self.name = name
        self.parent = parent
        self.dirs = {}
        self.files = {}
        self.lba = 0
        self.size = 0
        self.number = 0

    def records(self):
        """Child records (name bytes, node, is_dir) in ISO order."""
        entries = []
        for name, d in self.dirs.items():
            entries.append((name.encode("ascii"), d, True))
        for name, f in self.files.items():
            entries.append(((name + ";1").encode("ascii"), f, False))
        entries.sort(key=lambda e: e[0])
        return entries


def _dir_sector_count(d):
    recs = [34, 34] + [len(_dir_record(n, 0, 0, isdir)) for n, _, isdir in d.records()]
    sectors, used = 1, 0
    for r in recs:
        if used + r > SECTOR_COOKED:
            sectors += 1
            used = 0
        used += r
    return sectors


def _dir_bytes(d):
    parent = d.parent if d.parent else d
    recs = [_dir_record(b"\x00", d.lba, d.size, True), _dir_record(b"\x01", parent.lba, parent.size, True)]
    for name, node, isdir in d.records():
        if isdir:
            recs.append(_dir_record(name, node.lba, node.size, True))
        else:
            recs.append(_dir_record(name, node["lba"], len(node["file"].data), False))
    out = bytearray()
    sector = bytearray()
    for r in recs:
        if len(sector) + len(r) > SECTOR_COOKED:
            out += sector + bytes(SECTOR_COOKED - len(sector))
            sector = bytearray()
        sector += r
    out += sector + bytes(SECTOR_COOKED - len(sector))
    return bytes(out)


def _path_table(dirs, big_endian):
    fmt = ">" if big_endian else "<"
    out = bytearray()
    for d in dirs:
        name = b"\x00" if d.parent is None else d.name.encode("ascii")
        parent_number = 1 if d.parent is None else d.parent.number
        out += bytes([len(name), 0]) + struct.pack(fmt + "IH", d.lba, parent_number) + name
        if len(name) % 2:
            out += b"\x00"
    return bytes(out)


def _system_cnf(disc):
    lines = ["BOOT = cdrom:\\%s;1" % disc.boot]
    if disc.tcb:
        lines.append("TCB = %s" % disc.tcb)
    if disc.event:
        lines.append("EVENT = %s" % disc.event)
    if disc.stack:
        lines.append("STACK = %s" % disc.stack)
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def build_data_track(disc):
    """Returns (list of (user data, submode) per LBA, description of the ISO files)."""
    root = _Dir("", None)
    files = [IsoFile("SYSTEM.CNF", _system_cnf(disc))] + list(disc.files)
    seen = set()
    for f in files:
        parts = f.path.upper().split("/")
        if f.path.upper() in seen:
            raise DiscError("file given twice: %s" % f.path)
        seen.add(f.path.upper())
        node = root
        for comp in parts[:-1]:
            _check_name(comp, True)
            node = node.dirs.setdefault(comp, _Dir(comp, node))
        _check_name(parts[-1], False)
        node.files[parts[-1]] = {"file": f, "lba": 0}

    # Directories in path-table order: by depth, then parent number, then name.
    ordered = [root]
    i = 0
    while i < len(ordered):
        d = ordered[i]
        d.number = i + 1
        ordered.extend(d.dirs[n] for n in sorted(d.dirs))
        i += 1
    if len(ordered) > 65535:
        raise DiscError("too many directories")

    path_table_size = len(_path_table(ordered, False))
    pt_sectors = max(1, (path_table_size + SECTOR_COOKED - 1) // SECTOR_COOKED)
    lba = 18
    l_table_lba = lba
    lba += pt_sectors
    m_table_lba = lba
    lba += pt_sectors
    for d in ordered:
        n = _dir_sector_count(d)
        d.lba = lba
        d.size = n * SECTOR_COOKED
        lba += n
    placed = []

    def place(d):
        nonlocal lba
        for name in sorted(d.files):
            entry = d.files[name]
            entry["lba"] = lba
            size = len(entry["file"].data)
            lba += max(1, (size + SECTOR_COOKED - 1) // SECTOR_COOKED)
            placed.append(entry)
        for name in sorted(d.dirs):
            place(d.dirs[name])
    place(root)
    total = lba + disc.fill

    sectors = [None] * total
    for n in range(16):
        sectors[n] = (stamp(n), 0x08)

    pvd = bytearray(SECTOR_COOKED)
    pvd[0] = 1
    pvd[1:6] = b"CD001"
    pvd[6] = 1
    pvd[8:40] = _pad_text("PLAYSTATION", 32)
    pvd[40:72] = _pad_text(disc.volume_id, 32)
    pvd[80:88] = _both32(total)
    pvd[120:124] = _both16(1)
    pvd[124:128] = _both16(1)
    pvd[128:132] = _both16(SECTOR_COOKED)
    pvd[132:140] = _both32(path_table_size)
    struct.pack_into("<I", pvd, 140, l_table_lba)
    struct.pack_into(">I", pvd, 148, m_table_lba)
    pvd[156:190] = _dir_record(b"\x00", root.lba, root.size, True)
    pvd[190:318] = _pad_text("", 128)
    pvd[318:446] = _pad_text("KELVANTOR", 128)
    pvd[446:574] = _pad_text("KELVANTOR MKDISC", 128)
    pvd[574:702] = _pad_text("PLAYSTATION", 128)
    pvd[702:813] = _pad_text("", 111)
    date = b"1998010112000000\x00"
    for off in (813, 830):
        pvd[off:off + 17] = date
    for off in (847, 864):
        pvd[off:off + 17] = b"0" * 16 + b"\x00"
    pvd[881] = 1
    sectors[16] = (bytes(pvd), 0x09)
    term = bytearray(SECTOR_COOKED)
    term[0] = 255
    term[1:6] = b"CD001"
    term[6] = 1
    sectors[17] = (bytes(term), 0x89)

    for base, big in ((l_table_lba, False), (m_table_lba, True)):
        table = _path_table(ordered, big)
        table += bytes(pt_sectors * SECTOR_COOKED - len(table))
        for k in range(pt_sectors):
            sectors[base + k] = (table[k * SECTOR_COOKED:(k + 1) * SECTOR_COOKED], 0x08)
    for d in ordered:
        data = _dir_bytes(d)
        n = len(data) // SECTOR_COOKED
        for k in range(n):
            sectors[d.lba + k] = (data[k * SECTOR_COOKED:(k + 1) * SECTOR_COOKED], 0x89 if k == n - 1 else 0x08)

    described = []
    for entry in placed:
        f = entry["file"]
        first = entry["lba"]
        count = max(1, (len(f.data) + SECTOR_COOKED - 1) // SECTOR_COOKED)
        for k in range(count):
            submode = 0x89 if k == count - 1 else 0x08
            if f.stamped:
                sectors[first + k] = (stamp(first + k), submode)
                continue
            chunk = f.data[k * SECTOR_COOKED:(k + 1) * SECTOR_COOKED]
            tail_len = SECTOR_COOKED - len(chunk)
            tail = stamp(first + k, tail_len, len(chunk)) if f.stamp_tail else bytes(tail_len)
            sectors[first + k] = (chunk + tail, submode)
        entry_desc = {"path": f.path.upper(), "lba": first, "size": len(f.data),
                      "sectors": count, "stamped": f.stamped, "stamp_tail": f.stamp_tail}
        if f.xa is not None:
            entry_desc["xa"] = {"file": f.xa.file, "channels": f.xa.channels, "coding": f.xa.coding,
                                "seed": f.xa.seed, "eof": f.xa.eof}
        described.append(entry_desc)
    for n in range(lba, total):
        sectors[n] = (stamp(n), 0x08)
    return sectors, described


def generated_file(path, size):
    """A file of size bytes whose every sector is the LBA stamp of where it lies."""
    return IsoFile(path, bytes(size), stamped=True)


# ---------------------------------------------------------------------------
# Writing the images
# ---------------------------------------------------------------------------

def _write_atomic(path, chunks):
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        for c in chunks:
            fh.write(c)
        fh.flush()
        os.fsync(fh.fileno())
    os.replace(tmp, path)


def _audio_pcm(track):
    stored = track.index0 + track.sectors
    if track.source == "pcm":
        with open(track.pcm_path, "rb") as fh:
            pcm = fh.read()
        pcm += bytes((-len(pcm)) % SECTOR_RAW)
        if not pcm:
            raise DiscError("empty PCM file: %s" % track.pcm_path)
        track.sectors = len(pcm) // SECTOR_RAW - track.index0
        if track.sectors <= 0:
            raise DiscError("PCM file shorter than its INDEX 00 part: %s" % track.pcm_path)
        return pcm
    frames = stored * SAMPLES_PER_SECTOR
    if track.source == "ramp":
        return ramp_pcm(track.seed, 0, frames)
    if track.source == "tone":
        return tone_pcm(track.hz, 0, frames)
    raise DiscError("unknown audio source: %s" % track.source)


def _msf_text(frames):
    return "%02d:%02d:%02d" % (frames // 4500, (frames // 75) % 60, frames % 75)


def build(disc, out_dir):
    """Writes the described disc into out_dir; returns the description."""
    if disc.data_mode not in ("mode2", "mode1", "cooked", "mode2_2336"):
        raise DiscError("unknown data mode: %s" % disc.data_mode)
    if not disc.cue and disc.audio:
        raise DiscError("audio tracks need a cue sheet")
    os.makedirs(out_dir, exist_ok=True)
    sectors, iso_files = build_data_track(disc)

    raw = disc.data_mode in ("mode2", "mode1")
    if disc.data_mode == "mode2":
        data = [raw_mode2_form1(lba, user, sub) for lba, (user, sub) in enumerate(sectors)]
    elif disc.data_mode == "mode2_2336":
        # Mode 2 sectors without sync and header: subheader, data, EDC, ECC.
        data = [raw_mode2_form1(lba, user, sub)[16:] for lba, (user, sub) in enumerate(sectors)]
    elif disc.data_mode == "mode1":
        data = [raw_mode1(lba, user) for lba, (user, _) in enumerate(sectors)]
    else:
        data = [user for user, _ in sectors]
    xa_files = {f.path.upper(): f for f in disc.files if f.xa is not None}
    if xa_files and disc.data_mode != "mode2":
        raise DiscError("XA audio files need raw Mode 2 sectors (--mode mode2)")
    for desc in iso_files:
        f = xa_files.get(desc["path"])
        if f is None:
            continue
        for k, (sub, payload) in enumerate(xa_sectors(f.xa)):
            data[desc["lba"] + k] = raw_mode2_form2(desc["lba"] + k, sub, payload)

    if disc.cue:
        data_file = "%s (Track 01).bin" % disc.name
    else:
        data_file = disc.name + (".bin" if raw else ".iso")
    _write_atomic(os.path.join(out_dir, data_file), data)

    sector_size = {"mode2": SECTOR_RAW, "mode1": SECTOR_RAW, "cooked": SECTOR_COOKED,
                   "mode2_2336": 2336}[disc.data_mode]
    files = [{"path": data_file, "sector_size": sector_size, "sectors": len(sectors), "raw": raw}]
    mode_word = {"mode2": "MODE2/2352", "mode1": "MODE1/2352", "cooked": "MODE1/2048",
                 "mode2_2336": "MODE2/2336"}[disc.data_mode]
    lba = 0
    tracks = [{"number": 1, "audio": False, "file": 0, "pregap_lba": 0, "start_lba": 0,
               "length": len(sectors), "index0": 0, "pregap": 0, "postgap": disc.data_postgap,
               "file_first_lba": 0}]
    cue = ['FILE "%s" BINARY' % data_file, "  TRACK 01 %s" % mode_word, "    INDEX 01 00:00:00"]
    if disc.data_postgap:
        cue.append("  POSTGAP %s" % _msf_text(disc.data_postgap))
    lba = len(sectors) + disc.data_postgap
    zero_runs = []
    if disc.data_postgap:
        zero_runs.append([len(sectors), disc.data_postgap])

    for i, track in enumerate(disc.audio):
        number = i + 2
        pcm = _audio_pcm(track)
        name = "%s (Track %02d).bin" % (disc.name, number)
        _write_atomic(os.path.join(out_dir, name), [pcm])
        stored = len(pcm) // SECTOR_RAW
        files.append({"path": name, "sector_size": SECTOR_RAW, "sectors": stored, "raw": True})
        pregap_lba = lba
        if track.pregap:
            zero_runs.append([lba, track.pregap])
        file_first_lba = lba + track.pregap
        start = file_first_lba + track.index0
        cue.append('FILE "%s" BINARY' % name)
        cue.append("  TRACK %02d AUDIO" % number)
        if track.pregap:
            cue.append("    PREGAP %s" % _msf_text(track.pregap))
        if track.index0:
            cue.append("    INDEX 00 00:00:00")
        cue.append("    INDEX 01 %s" % _msf_text(track.index0))
        if track.postgap:
            cue.append("  POSTGAP %s" % _msf_text(track.postgap))
        lba = file_first_lba + stored
        if track.postgap:
            zero_runs.append([lba, track.postgap])
            lba += track.postgap
        tracks.append({"number": number, "audio": True, "file": len(files) - 1,
                       "pregap_lba": pregap_lba, "start_lba": start, "length": track.sectors,
                       "index0": track.index0, "pregap": track.pregap, "postgap": track.postgap,
                       "file_first_lba": file_first_lba, "source": track.source,
                       "seed": track.seed, "hz": track.hz})

    description = {
        "name": disc.name,
        "data_mode": disc.data_mode,
        "volume_id": disc.volume_id,
        "image": None,
        "files": files,
        "tracks": tracks,
        "zero_runs": zero_runs,
        "total_sectors": lba,
        "data_sectors": len(sectors),
        "iso_files": iso_files,
        "system_cnf": _system_cnf(disc).decode("ascii"),
        "chd": None,
    }
    if disc.cue:
        cue_name = disc.name + ".cue"
        _write_atomic(os.path.join(out_dir, cue_name), [("\r\n".join(cue) + "\r\n").encode("ascii")])
        description["image"] = cue_name
    else:
        description["image"] = data_file
    codecs = list(disc.chd_codecs)
    if disc.chd and "default" not in codecs:
        codecs.insert(0, "default")
    if codecs:
        if not disc.cue:
            raise DiscError("a CHD is made from a cue sheet")
        description["chds"] = {}
        for codec in codecs:
            chd_name = disc.name + (".chd" if codec == "default" else "-%s.chd" % codec)
            _write_chd(os.path.join(out_dir, cue_name), os.path.join(out_dir, chd_name), codec)
            description["chds"][codec] = chd_name
        description["chd"] = description["chds"].get("default")
    _write_atomic(os.path.join(out_dir, disc.name + ".json"),
                  [json.dumps(description, indent=2, sort_keys=True).encode("utf-8")])
    return description


CHD_CODECS = ("default", "none", "cdzl", "cdlz", "cdfl", "cdzs")


def _write_chd(cue_path, chd_path, codec):
    """Converts a cue sheet into a CHD with chdman (codec "default": chdman's choice)."""
    if codec not in CHD_CODECS:
        raise DiscError("unknown CHD codec: %s" % codec)
    tmp_path = chd_path + ".tmp.chd"
    if os.path.exists(tmp_path):
        os.remove(tmp_path)
    argv = ["chdman", "createcd", "-i", cue_path, "-o", tmp_path]
    if codec != "default":
        argv += ["-c", codec]
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        if os.path.exists(tmp_path):
            os.remove(tmp_path)
        raise DiscError("chdman failed: " + result.stdout.decode("utf-8", "replace"))
    if codec != "none":
        # Some chdman versions write compressed CHDs they cannot decode again
        # (very small data discs); such a fixture would only mislead.
        check = subprocess.run(["chdman", "verify", "-i", tmp_path], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
        if check.returncode != 0:
            os.remove(tmp_path)
            raise DiscError("chdman wrote a CHD it cannot read back (%s): %s"
                            % (codec, check.stdout.decode("utf-8", "replace")))
    os.replace(tmp_path, chd_path)


# ---------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------

def _parse_audio(text):
    track = AudioTrack()
    for item in text.split(","):
        if not item:
            continue
        key, sep, value = item.partition("=")
        if not sep:
            raise DiscError("audio option needs key=value: %r" % item)
        if key == "ramp":
            track.source, track.seed = "ramp", int(value, 0)
        elif key == "tone":
            track.source, track.hz = "tone", float(value)
        elif key == "pcm":
            track.source, track.pcm_path = "pcm", value
        elif key in ("sectors", "index0", "pregap", "postgap"):
            n = int(value, 0)
            if n < 0 or n > 449850:
                raise DiscError("audio %s out of range: %d" % (key, n))
            setattr(track, key, n)
        else:
            raise DiscError("unknown audio option: %s" % key)
    if track.source != "pcm" and track.sectors <= 0:
        raise DiscError("an audio track needs at least one sector")
    return track


def _parse_xa(dest, text):
    xa = XaSpec()
    for item in text.split(","):
        if not item:
            continue
        key, sep, value = item.partition("=")
        if not sep or key not in ("sectors", "file", "channels", "coding", "seed", "eof"):
            raise DiscError("unknown XA option: %r" % item)
        setattr(xa, key, int(value, 0))
    limits = {"sectors": (1, 100000), "file": (0, 255), "channels": (1, 32), "coding": (0, 255),
              "seed": (0, 0xFFFFFFFF), "eof": (0, 255)}
    for key, (lo, hi) in limits.items():
        if not lo <= getattr(xa, key) <= hi:
            raise DiscError("XA %s out of range: %d" % (key, getattr(xa, key)))
    return IsoFile(dest, bytes(xa.sectors * SECTOR_COOKED), xa=xa)


def _split_spec(text, what):
    dest, sep, value = text.partition("=")
    if not sep or not dest or not value:
        raise DiscError("%s wants DEST=VALUE: %r" % (what, text))
    return dest, value


def main(argv):
    p = argparse.ArgumentParser(description="Builds a PlayStation test disc (cue/bin, raw or cooked image).")
    p.add_argument("--out", required=True, help="output folder")
    p.add_argument("--name", required=True, help="base name of the generated files")
    p.add_argument("--mode", default="mode2", choices=("mode2", "mode1", "cooked", "mode2_2336"),
                   help="data track sectors: raw Mode 2 Form 1, raw Mode 1, cooked 2048-byte, "
                        "or Mode 2 without sync and header (2336-byte)")
    p.add_argument("--no-cue", action="store_true", help="write only the data track as one image, no cue sheet")
    p.add_argument("--volume-id", default="KELVANTOR_TEST")
    p.add_argument("--boot", default="MAIN.EXE", help="program named by SYSTEM.CNF")
    p.add_argument("--tcb", default="")
    p.add_argument("--event", default="")
    p.add_argument("--stack", default="")
    p.add_argument("--file", action="append", default=[], metavar="DEST=SRC",
                   help="copy a host file onto the disc (DEST may hold folders: DIR/NAME.EXT)")
    p.add_argument("--stamp-file", action="append", default=[], metavar="DEST=SRC",
                   help="as --file, with the tail of its last sector stamped")
    p.add_argument("--gen-file", action="append", default=[], metavar="DEST=SIZE",
                   help="a file of SIZE bytes whose content is the LBA stamp")
    p.add_argument("--audio", action="append", default=[],
                   metavar="ramp=SEED|tone=HZ|pcm=PATH[,sectors=N][,index0=N][,pregap=N][,postgap=N]",
                   help="append a CD-DA track in a file of its own (lengths in sectors)")
    p.add_argument("--xa-file", action="append", default=[],
                   metavar="DEST=sectors=N,file=F,channels=C,coding=X,seed=S,eof=SUBMODE",
                   help="an XA-ADPCM audio file of Mode 2 Form 2 sectors with generated sound groups")
    p.add_argument("--fill", type=int, default=0, help="stamped sectors after the last file")
    p.add_argument("--data-postgap", type=int, default=0, help="POSTGAP sectors after the data track")
    p.add_argument("--chd", action="store_true", help="also convert the cue sheet into a CHD with chdman")
    p.add_argument("--chd-codec", action="append", default=[], choices=CHD_CODECS,
                   help="also write NAME-CODEC.chd compressed with this chdman codec (repeatable; "
                        "default writes NAME.chd with chdman's own mix)")
    args = p.parse_args(argv)
    try:
        files = []
        for text in args.file + args.stamp_file:
            dest, src = _split_spec(text, "--file")
            with open(src, "rb") as fh:
                files.append(IsoFile(dest, fh.read(), stamp_tail=text in args.stamp_file))
        for text in args.gen_file:
            dest, size = _split_spec(text, "--gen-file")
            n = int(size, 0)
            if n < 0 or n > 600 * 1024 * 1024:
                raise DiscError("--gen-file size out of range: %s" % size)
            files.append(generated_file(dest, n))
        for text in args.xa_file:
            dest, xa = _split_spec(text, "--xa-file")
            files.append(_parse_xa(dest, xa))
        if args.fill < 0 or args.data_postgap < 0:
            raise DiscError("negative sector counts are not allowed")
        disc = DiscLayout(name=args.name, data_mode=args.mode, cue=not args.no_cue,
                        volume_id=args.volume_id, boot=args.boot, tcb=args.tcb, event=args.event,
                        stack=args.stack, files=files, audio=[_parse_audio(a) for a in args.audio],
                        fill=args.fill, data_postgap=args.data_postgap, chd=args.chd,
                        chd_codecs=args.chd_codec)
        build(disc, args.out)
    except (DiscError, OSError, ValueError) as exc:
        sys.stderr.write("mkdisc: %s\n" % exc)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
