#!/usr/bin/env python3
"""Checks that the run command builds only what it runs.

Usage: run_targets_check.py <build dir> <run-targets file>

Asks ninja for every command the run command's targets need and fails when one
of them compiles or links a test, fuzz, ThreadSanitizer or bench program or a
guest test program, or when the program itself is not among them.
"""
import os
import re
import subprocess
import sys

TEST_OUTPUT = re.compile(
    r"(^|/)(tests|bench|guest)/|(^|/)CMakeFiles/(test_|fuzz_|tsan_|kelvantor_bench_|kv_test_support)")


def run_targets(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]


def outputs(command):
    # Compiler and linker outputs, and the folders custom commands write into.
    return re.findall(r"(?:^|\s)-o\s+(\S+)", command) + re.findall(r"--out\s+(\S+)", command)


def main():
    build, targets_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    targets = run_targets(targets_file)
    if not targets:
        print("no targets in", targets_file)
        return 1
    res = subprocess.run(["ninja", "-C", build, "-t", "commands", *targets],
                         capture_output=True, text=True)
    if res.returncode != 0:
        print("ninja does not know the run command's targets:", res.stderr.strip())
        return 1
    commands = res.stdout.splitlines()
    bad = []
    links_program = False
    for c in commands:
        for out in outputs(c):
            rel = out[len(build) + 1:] if out.startswith(build + "/") else out
            if TEST_OUTPUT.search(rel):
                bad.append(rel)
            if rel in ("kelvantor", "./kelvantor"):
                links_program = True
    if bad:
        print("the run command would build test or bench outputs:")
        for b in sorted(set(bad))[:40]:
            print("  " + b)
        return 1
    if not links_program:
        print("the run command's targets do not link the program")
        return 1
    print(f"run command: {len(commands)} build steps, none for tests or benches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
