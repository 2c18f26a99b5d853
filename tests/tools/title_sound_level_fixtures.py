#!/usr/bin/env python3
"""Files of the title_sound_level test discs, made with the demo title's own
asset generator: the instrument bank (and a damaged copy, BADSOUND.VB), a
CD audio track and the level files LEVEL1.BIN .. LEVEL8.BIN (LEVEL9.BIN is
left out on purpose).

usage: title_sound_level_fixtures.py MAKE_ASSETS_DIR OUT_DIR"""
import os
import struct
import sys
import zlib


def damaged_levels(ma):
    """{number: bytes} of the level files, good and damaged."""
    good = ma.pack_level(*ma.level_scene(1))
    crc_at = ma.LEVEL_BYTES - 4

    def with_count(count):
        # A well-formed file but for its object count: the CRC matches.
        body = bytearray(good[:crc_at])
        struct.pack_into("<I", body, 4, count)
        return bytes(body) + struct.pack("<I", zlib.crc32(bytes(body)) & 0xFFFFFFFF)

    flipped = bytearray(good)
    flipped[ma.LEVEL_HEADER.size + 8] ^= 0x40  # the first object's red: the CRC no longer matches
    return {
        1: good,
        2: ma.pack_level(*ma.level_scene(2)),
        3: b"KVLW" + good[4:],                 # magic
        4: with_count(ma.LEVEL_MAX_OBJECTS + 1),
        5: with_count(0),
        6: bytes(flipped),
        7: good[:-1],                         # one byte short
        8: good + b"\0",                      # one byte long
    }


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    sys.path.insert(0, argv[0])
    import make_assets as ma

    out = argv[1]
    for number, data in damaged_levels(ma).items():
        ma.write_file(os.path.join(out, "LEVEL%d.BIN" % number), data)
    bank = ma.pack_sounds()
    ma.write_file(os.path.join(out, "SOUND.VB"), bank)
    damaged = bytearray(bank)
    damaged[ma.SOUND_HEADER_BYTES + 40] ^= 0x01  # one sound byte: the bank's CRC no longer matches
    ma.write_file(os.path.join(out, "BADSOUND.VB"), bytes(damaged))
    ma.write_file(os.path.join(out, "TRACK2.PCM"), ma.cdda_pcm(6.0))  # still playing when stopped
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
