#!/usr/bin/env python3
"""Checks the demo title's asset generator (tools/demo/assets/make_assets.py):
the SPU ADPCM coder against hand-worked blocks and by round trips, the loop
flags the SPU follows, the level files in the game's `struct Level` layout,
the instrument bank's header, the CD audio track and the command line.

usage: demo_assets_test.py ASSETS_DIR"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ASSETS = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
if ASSETS:
    sys.path.insert(0, ASSETS)
import make_assets as ma  # noqa: E402

# sizeof(Level) as the MIPS compiler lays out game.h: a 36-byte header,
# 48 objects of 14 bytes (13 of fields and one of alignment) and the CRC.
LEVEL_FILE_BYTES = 712


class AdpcmCoder(unittest.TestCase):
    def test_decodes_hand_worked_blocks(self):
        # Block 1: filter 0, shift 0, all values +7: 7 << 12 = 28672.
        # Block 2: filter 1 (60/64), shift 12, all values 0: the previous
        # sample decays, (60 * s1 + 32) >> 6.
        # Block 3: filter 0, shift 4, values -8 then +1: -2048, 256.
        # Block 4: filter 2 (115/64, -52/64), shift 12, all 0, after 256 and
        # -2048: (115 * 256 + 52 * 2048 + 32) >> 6 = 2124, then 3609.
        data = bytes([0x00, 0x00] + [0x77] * 14) + bytes([0x1C, 0x00] + [0x00] * 14) + \
            bytes([0x04, 0x00] + [0x18] * 14) + bytes([0x2C, 0x03] + [0x00] * 14)
        samples, flags = ma.decode_adpcm(data)
        self.assertEqual(samples[:28], [28672] * 28)
        self.assertEqual(samples[28:31], [26880, 25200, 23625])
        self.assertEqual(samples[56:60], [-2048, 256, -2048, 256])
        self.assertEqual(samples[84:86], [2124, 3609])
        self.assertEqual(flags, [0, 0, 0, 3])

    def test_round_trips_within_a_bound(self):
        n = 28 * 40
        cases = [
            # (what, samples, largest error allowed)
            ("silence", [0] * n, 0),
            ("sine 440 Hz, half scale", [int(16000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(n)], 200),
            ("sine 3 kHz, full scale", [int(32000 * math.sin(2 * math.pi * 3000 * i / 44100)) for i in range(n)], 1500),
            ("square, full scale", [32767 if (i // 50) % 2 else -32768 for i in range(n)], 6000),
            ("quiet saw", [(i % 97) * 8 - 388 for i in range(n)], 64),
            ("one step", [0] * 300 + [20000] * (n - 300), 1000),
        ]
        for what, samples, bound in cases:
            with self.subTest(what):
                decoded, _ = ma.decode_adpcm(ma.encode_adpcm(samples, loop=True))
                self.assertEqual(len(decoded), len(samples))
                err = max(abs(a - b) for a, b in zip(samples, decoded))
                self.assertLessEqual(err, bound)
                # The error is spread thin: the average stays far below the peak.
                mean = sum(abs(a - b) for a, b in zip(samples, decoded)) / len(samples)
                self.assertLessEqual(mean, bound / 4)

    def test_loop_and_end_flags(self):
        for samples, loop in ((list(range(0, 2800, 20)), True), (list(range(0, 2800, 20)), False),
                              ([5] * 30, True), ([5] * 28, False)):
            with self.subTest(count=len(samples), loop=loop):
                data = ma.encode_adpcm(samples, loop)
                blocks = -(-len(samples) // 28)
                self.assertEqual(len(data), 16 * (blocks + (0 if loop else 1)))
                decoded, flags = ma.decode_adpcm(data)
                if loop:
                    # Repeats from its first block: loop start there, end + repeat on the last.
                    want = [0] * blocks
                    want[0] |= ma.FLAG_LOOP_START
                    want[-1] |= ma.FLAG_END | ma.FLAG_REPEAT
                else:
                    # Stops after a silent block that carries the end flag alone.
                    want = [0] * blocks + [ma.FLAG_END]
                    self.assertEqual(decoded[-28:], [0] * 28)
                self.assertEqual(flags, want)


class Levels(unittest.TestCase):
    def test_both_scenes(self):
        names = set()
        for number in (1, 2):
            with self.subTest(level=number):
                data = ma.pack_level(*ma.level_scene(number))
                self.assertEqual(len(data), LEVEL_FILE_BYTES)
                self.assertEqual(data[:4], b"KVLV")
                (crc,) = struct.unpack_from("<I", data, LEVEL_FILE_BYTES - 4)
                self.assertEqual(crc, zlib.crc32(data[:-4]))
                name, _, objects = ma.unpack_level(data)
                names.add(name)
                self.assertTrue(20 <= len(objects) <= 48, len(objects))
                self.assertTrue(all(o[3] in (0, 1, 2) for o in objects))
                # Objects well to either side for the scene's edge culling.
                self.assertGreaterEqual(sum(1 for o in objects if o[0] <= -2400), 2)
                self.assertGreaterEqual(sum(1 for o in objects if o[0] >= 2400), 2)
                # Unused object slots stay zero.
                tail = data[36 + 14 * len(objects):LEVEL_FILE_BYTES - 4]
                self.assertEqual(tail, bytes(len(tail)))
        self.assertEqual(len(names), 2)

    def test_object_layout(self):
        data = ma.pack_level("T", 0x1234, [(-3, 300, -5000, 2, 17, (1, 2, 3))])
        self.assertEqual(data[4:8], struct.pack("<I", 1))
        self.assertEqual(data[8:10], b"T\0")
        self.assertEqual(data[32:34], struct.pack("<H", 0x1234))
        self.assertEqual(data[36:50], struct.pack("<hhh", -3, 300, -5000) + bytes([2, 17, 1, 2, 3, 0, 0, 0]))

    def test_damaged_files_are_refused(self):
        good = bytearray(ma.pack_level(*ma.level_scene(1)))
        cases = [
            ("magic", lambda d: d.__setitem__(0, ord("X"))),
            ("object byte", lambda d: d.__setitem__(40, d[40] ^ 1)),
            ("CRC byte", lambda d: d.__setitem__(LEVEL_FILE_BYTES - 1, d[-1] ^ 0x80)),
            ("short", lambda d: d.__delitem__(slice(-1, None))),
            ("long", lambda d: d.append(0)),
        ]
        for what, damage in cases:
            with self.subTest(what):
                d = bytearray(good)
                damage(d)
                with self.assertRaises(ValueError):
                    ma.unpack_level(bytes(d))

    def test_limits(self):
        one = (0, 0, 0, 0, 0, (0, 0, 0))
        ma.pack_level("X" * 23, 0, [one] * 48)
        for name, objects in (("X" * 24, [one]), ("X", []), ("X", [one] * 49)):
            with self.subTest(name=len(name), objects=len(objects)):
                with self.assertRaises(ValueError):
                    ma.pack_level(name, 0, objects)


class SoundBank(unittest.TestCase):
    def test_header_and_instruments(self):
        data = ma.pack_sounds()
        magic, count, size, crc = struct.unpack_from("<4sIII", data, 0)
        self.assertEqual(magic, b"KVSB")
        self.assertEqual(count, len(ma.INSTRUMENT_NAMES))
        body = data[ma.SOUND_HEADER_BYTES:]
        self.assertEqual(len(body), size)
        self.assertEqual(size % 64, 0)  # whole DMA blocks
        self.assertEqual(crc, zlib.crc32(body))
        end = 0
        for i, name in enumerate(ma.INSTRUMENT_NAMES):
            with self.subTest(name):
                off, length = struct.unpack_from("<II", data, 16 + 8 * i)
                self.assertEqual(off, end)  # packed one after another
                end = off + length
                samples, loop = ma.instrument_samples(name)
                decoded, flags = ma.decode_adpcm(body[off:off + length])
                self.assertEqual(flags[-1], (ma.FLAG_END | ma.FLAG_REPEAT) if loop else ma.FLAG_END)
                self.assertGreater(max(abs(s) for s in decoded), 4000)  # audible
        self.assertLessEqual(end, size)
        # The game reads the bank into 8 KB.
        self.assertLessEqual(len(data), 8192)

    def test_looped_waveforms_hold_whole_periods(self):
        for name in ("bass", "lead"):
            with self.subTest(name):
                samples, loop = ma.instrument_samples(name)
                self.assertTrue(loop)
                self.assertEqual(len(samples) % 28, 0)
                self.assertEqual(samples[:ma.LOOP_PERIOD], samples[ma.LOOP_PERIOD:2 * ma.LOOP_PERIOD])


class CdAudio(unittest.TestCase):
    def test_track(self):
        pcm = ma.cdda_pcm(0.5)
        frames = len(pcm) // 4
        self.assertEqual(len(pcm), 4 * int(0.5 * 44100))
        left = struct.unpack_from("<%dh" % (2 * frames), pcm)[0::2]
        right = struct.unpack_from("<%dh" % (2 * frames), pcm)[1::2]
        self.assertGreater(math.sqrt(sum(s * s for s in left) / frames), 2000)
        self.assertNotEqual(left, right)
        # Faded in and out: no click at either end.
        self.assertLess(max(abs(s) for s in left[:20] + left[-20:]), 300)


class CommandLine(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, os.path.join(os.path.dirname(ma.__file__), "make_assets.py")] + list(args),
                              capture_output=True)

    def test_writes_files_and_refuses_unknown_levels(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "sub", "LEVEL2.BIN")
            self.assertEqual(self.run_tool("level", "2", out).returncode, 0)
            with open(out, "rb") as fh:
                self.assertEqual(fh.read(), ma.pack_level(*ma.level_scene(2)))
            bad = os.path.join(tmp, "LEVEL3.BIN")
            self.assertNotEqual(self.run_tool("level", "3", bad).returncode, 0)
            self.assertEqual(sorted(os.listdir(tmp)), ["sub"])
            self.assertEqual(os.listdir(os.path.join(tmp, "sub")), ["LEVEL2.BIN"])


if __name__ == "__main__":
    unittest.main()
