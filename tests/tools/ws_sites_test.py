#!/usr/bin/env python3
"""Tests tools/demo/ws_sites.py on small programs assembled here.

Usage: ws_sites_test.py <ws_sites.py> <mipsel gcc>

Each case links a few instructions at 0x80010000 under $TMPDIR, runs the
script on the ELF and compares its exit status and output: the address of
the one SLTI of scene_cull_x, or a refusal naming what is wrong.
"""
import os
import subprocess
import sys
import tempfile

HEAD = ".set noreorder\n.text\n.globl __start\n__start:\n  nop\n  nop\n"


def func(name, body, typed=True, sized=True):
    kind = ".type %s, @function\n" % name if typed else ""
    size = ".size %s, . - %s\n" % (name, name) if sized else ""
    return ".globl %s\n%s%s:\n%s%s" % (name, kind, name, body, size)


CULL = "  slti $v0, $a0, 208\n  jr $ra\n  nop\n"

# name, assembly after HEAD (or None: not an ELF file), exit status, the
# output line (status 0) or text the message holds (status 1).
CASES = [
    # __start's two words, then scene_cull_x.
    ("the site", func("scene_cull_x", "  nop\n" + CULL), 0, "cull_site 0x8001000C"),
    ("an untyped label", func("scene_cull_x", CULL, typed=False), 0, "cull_site 0x80010008"),
    ("after another SLTI", func("other", "  slti $v0, $a0, 5\n  jr $ra\n  nop\n") + func("scene_cull_x", CULL),
     0, "cull_site 0x80010014"),
    ("no such symbol", func("scene_cull", CULL), 1, "no sized symbol scene_cull_x"),
    ("a label without a size", func("scene_cull_x", CULL, typed=False, sized=False), 1,
     "no sized symbol scene_cull_x"),
    ("no SLTI", func("scene_cull_x", "  sltiu $v0, $a0, 208\n  jr $ra\n  nop\n"), 1, "holds 0 instructions"),
    ("two SLTIs", func("scene_cull_x", "  slti $v0, $a0, 208\n  slti $v1, $a0, 10\n  jr $ra\n  nop\n"), 1,
     "holds 2 instructions"),
    ("not an ELF file", None, 1, "not a little-endian 32-bit ELF"),
]


def build(cc, folder, source):
    path = os.path.join(folder, "prog.elf")
    if source is None:
        with open(path, "w") as f:
            f.write("plain text\n")
        return path
    asm = os.path.join(folder, "prog.S")
    with open(asm, "w") as f:
        f.write(HEAD + source)
    subprocess.run([cc, "-march=r3000", "-msoft-float", "-mno-abicalls", "-fno-pic", "-nostdlib", "-static", "-Wl,-Ttext=0x80010000",
                    "-Wl,--build-id=none", "-o", path, asm], check=True)
    return path


def main(argv):
    script, cc = argv[1], argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as top:
        for i, (name, source, status, expect) in enumerate(CASES):
            folder = os.path.join(top, str(i))
            os.makedirs(folder)
            elf = build(cc, folder, source)
            r = subprocess.run([sys.executable, script, elf], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            out = r.stdout.strip()
            ok = r.returncode == status and (out == expect if status == 0 else expect in r.stderr and not out)
            if not ok:
                failures += 1
                print("FAIL %s: status %d, stdout %r, stderr %r; wanted %d and %r" %
                      (name, r.returncode, out, r.stderr.strip(), status, expect))
    print("%d of %d cases failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
