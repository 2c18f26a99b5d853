#!/usr/bin/env python3
"""Records a multi-disc set in game.toml: the [game] table's `discs` array
becomes the given disc paths, in order (Python 3 stdlib only).

  update_disc_set.py --game-toml PATH DISC1 DISC2 ...

Every other line of the file is kept as it is. The file is replaced through
a temporary file in the same folder; a file that cannot be read, or that has
no [game] table, is left untouched (exit 1).
"""

import argparse
import os
import re
import sys
import tempfile

MAX_DISCS = 8


def toml_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def rewrite(lines, discs):
    """The new lines, or None when there is no [game] table."""
    out = []
    in_game = False
    seen_game = False
    written = False
    skipping = False
    new_line = "discs = [" + ", ".join(toml_string(d) for d in discs) + "]\n"
    for line in lines:
        stripped = line.strip()
        if skipping:
            # The old array continues until its closing bracket.
            if "]" in line.split("#", 1)[0]:
                skipping = False
            continue
        if stripped.startswith("["):
            if in_game and not written:
                out.append(new_line)
                written = True
            in_game = stripped.startswith("[game]")
            seen_game = seen_game or in_game
            out.append(line)
            continue
        if in_game and re.match(r"\s*discs\s*=", line):
            if not written:
                out.append(new_line)
                written = True
            if "]" not in line.split("#", 1)[0]:
                skipping = True
            continue
        out.append(line)
    if in_game and not written:
        if out and not out[-1].endswith("\n"):
            out[-1] += "\n"
        out.append(new_line)
        written = True
    return out if seen_game else None


def main(argv):
    p = argparse.ArgumentParser(prog="update_disc_set.py")
    p.add_argument("--game-toml", required=True)
    p.add_argument("discs", nargs="+")
    args = p.parse_args(argv)
    discs = [d for d in args.discs[:MAX_DISCS]]
    if any(not d for d in discs):
        sys.stderr.write("update_disc_set: empty disc path\n")
        return 1
    try:
        with open(args.game_toml, "r", encoding="utf-8") as f:
            lines = f.readlines()
    except (OSError, UnicodeDecodeError) as e:
        sys.stderr.write("update_disc_set: cannot read %s: %s\n" % (args.game_toml, e))
        return 1
    new_lines = rewrite(lines, discs)
    if new_lines is None:
        sys.stderr.write("update_disc_set: %s has no [game] table\n" % args.game_toml)
        return 1
    folder = os.path.dirname(os.path.abspath(args.game_toml))
    fd, tmp = tempfile.mkstemp(prefix=".game.toml.", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.writelines(new_lines)
            f.flush()
            os.fsync(f.fileno())
        try:
            os.chmod(tmp, os.stat(args.game_toml).st_mode & 0o7777)
        except OSError:
            pass
        os.replace(tmp, args.game_toml)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
