#!/usr/bin/env python3
"""Turns a linked little-endian MIPS ELF into a PS-X EXE image.

The image is a 2048-byte header ("PS-X EXE" magic, entry PC, GP, load
address, program size, BSS, stack, region marker) followed by the program
bytes padded to a multiple of 2048.
"""
import argparse
import struct
import sys

REGION_MARKERS = {
    "NA": b"Sony Computer Entertainment Inc. for North America area",
    "JP": b"Sony Computer Entertainment Inc. for Japan area",
    "EU": b"Sony Computer Entertainment Inc. for Europe area",
}


class ElfError(Exception):
    pass


def read_elf(data):
    if len(data) < 52 or data[:4] != b"\x7fELF":
        raise ElfError("not an ELF file")
    if data[4] != 1 or data[5] != 1:
        raise ElfError("not a 32-bit little-endian ELF")
    (e_type, e_machine, _ver, e_entry, e_phoff, e_shoff, _flags, _ehsize,
     e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx) = struct.unpack_from(
        "<HHIIIIIHHHHHH", data, 16)
    if e_machine != 8:
        raise ElfError("not a MIPS ELF")
    segments = []
    for i in range(e_phnum):
        off = e_phoff + i * e_phentsize
        if off + 32 > len(data):
            raise ElfError("program header out of range")
        p_type, p_offset, p_vaddr, _paddr, p_filesz, p_memsz, _pflags, _align = \
            struct.unpack_from("<IIIIIIII", data, off)
        if p_type != 1 or p_memsz == 0:
            continue
        if p_offset + p_filesz > len(data):
            raise ElfError("segment out of range")
        segments.append((p_vaddr, data[p_offset:p_offset + p_filesz], p_memsz))
    symbols = {}
    for i in range(e_shnum):
        off = e_shoff + i * e_shentsize
        sh = struct.unpack_from("<IIIIIIIIII", data, off)
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        strtab = struct.unpack_from("<IIIIIIIIII", data, e_shoff + sh[6] * e_shentsize)
        for j in range(sh[5] // 16):
            name_off, value, _size, _info, _other, _shndx = struct.unpack_from(
                "<IIIBBH", data, sh[4] + j * 16)
            start = strtab[4] + name_off
            end = data.index(b"\0", start)
            symbols[data[start:end].decode("ascii", "replace")] = value
    return e_entry, segments, symbols


def build_exe(elf_bytes, region="NA", stack=0x801FFF00):
    entry, segments, symbols = read_elf(elf_bytes)
    if not segments:
        raise ElfError("no loadable segments")
    base = min(s[0] for s in segments)
    end = max(s[0] + len(s[1]) for s in segments)
    text = bytearray(end - base)
    for vaddr, payload, _memsz in segments:
        text[vaddr - base:vaddr - base + len(payload)] = payload
    text += b"\0" * ((-len(text)) % 2048)
    bss_start = symbols.get("__bss_start", 0)
    bss_end = symbols.get("__bss_end", bss_start)
    header = bytearray(2048)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, entry, symbols.get("_gp", 0), base, len(text))
    struct.pack_into("<II", header, 0x28, bss_start, bss_end - bss_start)
    struct.pack_into("<II", header, 0x30, stack, 0)
    marker = REGION_MARKERS[region]
    header[0x4C:0x4C + len(marker)] = marker
    return bytes(header) + bytes(text)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("elf")
    ap.add_argument("exe")
    ap.add_argument("--region", choices=sorted(REGION_MARKERS), default="NA")
    ap.add_argument("--stack", type=lambda v: int(v, 0), default=0x801FFF00)
    args = ap.parse_args(argv)
    try:
        with open(args.elf, "rb") as f:
            image = build_exe(f.read(), args.region, args.stack)
    except (OSError, ElfError, ValueError) as exc:
        print(f"elf2psxexe: {args.elf}: {exc}", file=sys.stderr)
        return 1
    with open(args.exe, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
