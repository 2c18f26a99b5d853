#!/usr/bin/env python3
"""Prints the widescreen culling sites of the demo title's program.

Usage: ws_sites.py <program.elf>

Each line is "NAME 0xADDRESS"; NAME fills the @KV_WS_<NAME>@ placeholder of
tools/demo/widescreen.toml.part. Sites:
  cull_site  the SLTI of scene_cull_x (tools/demo/game/scene.c) that compares
             an object's distance from the screen's middle column with the
             edge bound: an slti_sites entry.
scene_cull_x is a sized label (typed as a function or not). Exits 1 with a
message when the ELF lacks it or it does not hold exactly one SLTI.
"""
import struct
import sys

SITES = (("cull_site", "scene_cull_x", 0x0A),)  # name, function, opcode
SHT_SYMTAB = 2
STT_NOTYPE, STT_FUNC = 0, 2


class ElfError(Exception):
    pass


def read_elf(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ElfError("%s: not a little-endian 32-bit ELF file" % path)
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2E)
    sections = []
    for i in range(shnum):
        name, kind, _flags, addr, offset, size, link, _info, _align, entsize = struct.unpack_from(
            "<IIIIIIIIII", data, shoff + i * shentsize)
        sections.append({"type": kind, "addr": addr, "offset": offset, "size": size, "link": link,
                         "entsize": entsize})
    return data, sections


def code_symbols(data, sections):
    """Name -> (address, size) of the sized function and untyped symbols."""
    out = {}
    for s in sections:
        if s["type"] != SHT_SYMTAB:
            continue
        strtab = sections[s["link"]]
        for off in range(s["offset"], s["offset"] + s["size"], s["entsize"] or 16):
            name_off, value, size, info = struct.unpack_from("<IIIB", data, off)
            if info & 0xF not in (STT_NOTYPE, STT_FUNC) or size == 0:
                continue
            start = strtab["offset"] + name_off
            name = data[start:data.index(b"\0", start)].decode("ascii", "replace")
            out[name] = (value, size)
    return out


def words_at(data, sections, addr, size):
    for s in sections:
        if s["type"] != 8 and s["addr"] <= addr and addr + size <= s["addr"] + s["size"]:  # 8: NOBITS
            start = s["offset"] + addr - s["addr"]
            return struct.unpack_from("<%dI" % (size // 4), data, start)
    raise ElfError("no section holds 0x%08X..0x%08X" % (addr, addr + size))


def sites(path):
    data, sections = read_elf(path)
    funcs = code_symbols(data, sections)
    out = []
    for name, func, opcode in SITES:
        if func not in funcs:
            raise ElfError("%s: no sized symbol %s" % (path, func))
        addr, size = funcs[func]
        found = [addr + 4 * i for i, w in enumerate(words_at(data, sections, addr, size)) if w >> 26 == opcode]
        if len(found) != 1:
            raise ElfError("%s: %s holds %d instructions of opcode 0x%02X, not one" % (path, func, len(found), opcode))
        out.append((name, found[0]))
    return out


def main(argv):
    if len(argv) != 2:
        print("usage: ws_sites.py <program.elf>", file=sys.stderr)
        return 2
    try:
        for name, addr in sites(argv[1]):
            print("%s 0x%08X" % (name, addr))
    except (OSError, ElfError, struct.error) as e:
        print("ws_sites.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
