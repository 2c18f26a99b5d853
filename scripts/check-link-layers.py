#!/usr/bin/env python3
"""Checks that the machine's libraries link in layer order.

Usage: check-link-layers.py --build DIR [--table FILE] [--layers N] [--outside ARCHIVE]...

The bottom N layers of the [order] in the table (scripts/layers.txt beside
this script by default; N is 2: core, then modules devices gpu cdrom) link as
ordinary libraries below every other folder, so none of their archives may
take a symbol that only a higher folder's archive defines. For each folder of
those layers the archive DIR/libkv_<folder>.a is read with nm: every symbol
an object leaves undefined is looked up among the definitions (strong or
weak) of all the folders' archives. It is fine when the folder itself, a
folder of its own layer or of a lower one defines it, when no product
archive does (the system's and the dependencies' libraries), or when one of
the --outside archives defines it too (a dependency's template instances that
a higher folder's objects also carry); otherwise the check names the object,
the symbol and the folder it came from.

A folder without an archive (one with no sources) is passed over. The check
fails when nm fails on an archive that exists, when the table cannot be read
and when no archive of the checked layers exists at all (a wrong DIR).
"""
import argparse
import os
import subprocess
import sys


def read_order(path):
    layers = []
    section = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line
                continue
            if section == "[order]":
                layers.append(line.split())
    return layers


def nm_lines(archive, *flags):
    out = subprocess.run(["nm", "-A", *flags, archive], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{archive}: nm failed: {out.stderr.strip()}")
    return out.stdout.splitlines()


def member_of(field):
    # "libkv_core.a:unity_0_cxx.cxx.o:" -> "unity_0_cxx.cxx.o"
    parts = field.rstrip(":").split(":")
    return parts[1] if len(parts) > 1 else parts[0]


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
        shown = out.stdout.splitlines()
        if out.returncode == 0 and len(shown) == len(names):
            return dict(zip(names, shown))
    except OSError:
        pass
    return {n: n for n in names}


def main():
    parser = argparse.ArgumentParser(description="Checks that the machine's libraries link in layer order.")
    parser.add_argument("--build", required=True)
    parser.add_argument("--table", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.txt"))
    parser.add_argument("--layers", type=int, default=2)
    parser.add_argument("--outside", action="append", default=[])
    args = parser.parse_args()

    try:
        layers = read_order(args.table)
    except OSError as e:
        print(f"{args.table}: cannot read the table: {e.strerror}")
        return 1
    if len(layers) < args.layers:
        print(f"{args.table}: the order has {len(layers)} layers, fewer than {args.layers}")
        return 1
    layer_of = {folder: i + 1 for i, line in enumerate(layers) for folder in line}

    archives = {}
    for folder in layer_of:
        path = os.path.join(args.build, f"libkv_{folder}.a")
        if os.path.isfile(path):
            archives[folder] = path
    checked = [f for line in layers[:args.layers] for f in line if f in archives]
    if not checked:
        print(f"{args.build}: no archive of the bottom {args.layers} layers (libkv_<folder>.a)")
        return 1

    defined_by = {}
    outside = set()
    try:
        for path in args.outside:
            for line in nm_lines(path, "--defined-only"):
                fields = line.split()
                if len(fields) >= 3 and fields[-2] not in ("U", "w", "v"):
                    outside.add(fields[-1])
        for folder, path in archives.items():
            for line in nm_lines(path, "--defined-only"):
                fields = line.split()
                if len(fields) >= 3 and fields[-2] not in ("U", "w", "v"):
                    defined_by.setdefault(fields[-1], set()).add(folder)
        faults = []
        for folder in checked:
            for line in nm_lines(archives[folder], "--undefined-only"):
                fields = line.split()
                if len(fields) < 2:
                    continue
                symbol = fields[-1]
                owners = defined_by.get(symbol)
                if not owners or folder in owners or symbol in outside:
                    continue
                if any(layer_of[o] <= layer_of[folder] for o in owners):
                    continue
                source = min(owners, key=lambda o: (layer_of[o], o))
                faults.append((folder, member_of(fields[0]), symbol, source))
    except RuntimeError as e:
        print(e)
        return 1

    shown = demangle(sorted({f[2] for f in faults}))
    for folder, member, symbol, source in sorted(set(faults)):
        print(f"libkv_{folder}.a({member}): takes {shown[symbol]} from {source} "
              f"(layer {layer_of[source]}) in layer {layer_of[folder]}")
    print(f"link layer check: {len(checked)} machine libraries, "
          f"{len(set(faults))} symbols taken from higher layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
