#!/usr/bin/env python3
"""Runs the code generator stand-in's build command given after "--" and
keeps its report ("FUNC ..." and "MODULE ..." lines) in --report. Fails when
the command fails, leaves a function out or publishes no module. A function
the title's widescreen table leaves to the interpreter ("FUNC ... fail
[widescreen]") is left out by design, not a failure."""

import argparse
import os
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--report", required=True)
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        print("compile_demo: no command given", file=sys.stderr)
        return 2
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sys.stdout.write(proc.stdout)
    lines = proc.stdout.splitlines()
    modules = [l for l in lines if l.startswith("MODULE ")]
    refused = [l for l in lines if l.startswith("FUNC ") and " fail [" in l]
    by_design = bool(refused) and all(" fail [widescreen] " in l for l in refused)
    status = 0 if proc.returncode == 1 and by_design else proc.returncode
    if status != 0 or not modules:
        print("compile_demo: the stand-in exited with %d and published %d module(s)" % (proc.returncode, len(modules)),
              file=sys.stderr)
        return 1
    tmp = args.report + ".tmp-%d" % os.getpid()
    with open(tmp, "w") as f:
        f.write(proc.stdout)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, args.report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
