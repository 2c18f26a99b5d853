#!/usr/bin/env python3
"""Stages the overlay toolchain folder the runtime looks for beside its
executable ("overlay_toolchain"):

  python/bin/python3      the interpreter (a link to this Python)
  include/                runtime headers, with overlay_codegen_hash.h on top
  compile_overlays.py     background compile script
  kelvantor-game          the recompiler (and the modules it imports)
  compiler.txt            one line naming the gcc-class compiler (optional)

The folder is built under a temporary name beside the destination and then
moved into place, so a half-staged toolchain is never visible.
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))

SCRIPTS = ["compile_overlays.py", "kelvantor-game", "mips_translate.py", "overlay_package.py", "config_hash.py"]
HEADERS = ["core/cpu_state.h", "modules/overlay_abi.h", "modules/overlay_codegen_hash.h"]


def stage(dest, compiler=None):
    dest = os.path.abspath(dest)
    parent = os.path.dirname(dest)
    os.makedirs(parent, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".overlay_toolchain.", dir=parent)
    try:
        for name in SCRIPTS:
            shutil.copy2(os.path.join(HERE, name), os.path.join(tmp, name))
        for rel in HEADERS:
            os.makedirs(os.path.join(tmp, "include", os.path.dirname(rel)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, rel), os.path.join(tmp, "include", rel))
        shutil.copy2(os.path.join(SOURCE, "modules", "overlay_codegen_hash.h"),
                     os.path.join(tmp, "include", "overlay_codegen_hash.h"))
        os.makedirs(os.path.join(tmp, "python", "bin"))
        os.symlink(os.path.realpath(sys.executable), os.path.join(tmp, "python", "bin", "python3"))
        if compiler:
            with open(os.path.join(tmp, "compiler.txt"), "w") as f:
                f.write(compiler + "\n")
        os.chmod(tmp, 0o755)
        old = None
        if os.path.exists(dest):
            old = dest + ".old-%d" % os.getpid()
            os.rename(dest, old)
        os.rename(tmp, dest)
        if old:
            shutil.rmtree(old)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    return dest


def main(argv):
    p = argparse.ArgumentParser(prog="stage_toolchain.py", description="stage the overlay toolchain folder")
    p.add_argument("dest", help="the overlay_toolchain folder to create or replace")
    p.add_argument("--compiler", help="absolute path of the gcc-class compiler to name in compiler.txt")
    args = p.parse_args(argv)
    try:
        print(stage(args.dest, args.compiler))
    except OSError as e:
        print("kelvantor-codegen: cannot stage the toolchain: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
