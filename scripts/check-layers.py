#!/usr/bin/env python3
"""Checks that the product folders include one another only downwards.

Usage: check-layers.py [--root DIR] [--table FILE]

The table (scripts/layers.txt under the root by default) has two sections:

  [order]     one layer a line, bottom first; the folders of one layer are
              separated by spaces and may include one another.
  [allowed]   wrong-way includes that are still there, one a line:
              "including/file.cpp  folder/header.h".

A file may include a "folder/..." header of its own layer or a lower one. Every
.h .hpp .c .cc .cpp .inc file under the folders of the order is read; only
quoted includes whose first folder is a folder of the order are checked
(system headers, <SDL3/...>, "stb/..." and the build's generated headers are
not). Layers are numbered from 1 at the bottom, as the lines of [order] go.

The check fails on a wrong-way include that [allowed] does not list, on an
[allowed] entry that no longer occurs (the list only ever shrinks), on a
table line it cannot read and on a folder of the order that does not exist.

Comments are dropped before a line is read as an include: text from // to
the end of the line and from /* to the next */ (across lines), so a
commented-out include is not one. String and character literals, raw
strings over several lines included, are stepped over while looking for
comment markers, so a "/*" in a string opens no comment.
Preprocessor conditions are not evaluated: an include under "#if 0" counts,
and a line continued with a backslash is read as two lines.
"""
import argparse
import os
import re
import sys

EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
FOLDER = re.compile(r"^[A-Za-z0-9_]+$")
ALLOWED_PATH = re.compile(r"^[A-Za-z0-9_]+(/[A-Za-z0-9_.+-]+)+$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
RAW_OPEN = re.compile(r'R"([^()\\\s]{0,16})\(')
CHAR_LITERAL = re.compile(r"'(?:\\[^']*|[^'\\])'")
MARKERS = re.compile(r"""//|/\*|R"|"|'""")


class Table:
    def __init__(self):
        self.layer_of = {}     # folder -> layer number (1 = bottom)
        self.order_line = {}   # folder -> table line that names it
        self.allowed = {}      # (file, header) -> table line
        self.errors = []


def read_table(path, shown):
    table = Table()
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        table.errors.append(f"{shown}: cannot read the table: {e.strerror}")
        return table
    section = None
    layer = 0
    pending = []
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = f"{shown}:{number}"
        if line in ("[order]", "[allowed]"):
            section = line
            continue
        words = line.split()
        if section == "[order]":
            if not all(FOLDER.match(w) for w in words):
                table.errors.append(f"{where}: cannot parse layer line: {line}")
                continue
            layer += 1
            for w in words:
                if w in table.layer_of:
                    table.errors.append(f"{where}: folder \"{w}\" is already in layer {table.layer_of[w]}")
                    continue
                table.layer_of[w] = layer
                table.order_line[w] = number
        elif section == "[allowed]":
            if len(words) != 2 or not all(ALLOWED_PATH.match(w) for w in words):
                table.errors.append(f"{where}: cannot parse allowed line "
                                    f"(want \"including/file.cpp  folder/header.h\"): {line}")
                continue
            pending.append((number, words[0], words[1]))
        else:
            table.errors.append(f"{where}: cannot parse line outside [order] and [allowed]: {line}")
    if not table.layer_of:
        table.errors.append(f"{shown}: no [order] layers")
    # Entries are judged once the whole order is known.
    for number, source, header in pending:
        where = f"{shown}:{number}"
        key = (source, header)
        src_layer = table.layer_of.get(source.split("/")[0])
        hdr_layer = table.layer_of.get(header.split("/")[0])
        if src_layer is None or hdr_layer is None:
            table.errors.append(f"{where}: \"{source}  {header}\" names a folder that is not in the order")
        elif hdr_layer <= src_layer:
            table.errors.append(f"{where}: \"{source}  {header}\" is not a wrong-way include "
                                f"(layer {hdr_layer} from layer {src_layer})")
        elif key in table.allowed:
            table.errors.append(f"{where}: \"{source}  {header}\" is listed twice "
                                f"(also line {table.allowed[key]})")
        else:
            table.allowed[key] = number
    return table


def code_lines(text):
    """Yields (line number, line) with comments blanked out.

    Lines that lie wholly inside a block comment or a raw string come out
    empty; string and character literals are kept as they are.
    """
    in_block = False
    raw_end = None  # closing text of the raw string being skipped
    for number, line in enumerate(text.split("\n"), 1):
        out = []
        i, n = 0, len(line)
        while i < n:
            if in_block:
                j = line.find("*/", i)
                if j < 0:
                    i = n
                else:
                    in_block = False
                    out.append(" ")
                    i = j + 2
                continue
            if raw_end is not None:
                j = line.find(raw_end, i)
                if j < 0:
                    i = n
                else:
                    i = j + len(raw_end)
                    raw_end = None
                continue
            m = MARKERS.search(line, i)
            if not m:
                out.append(line[i:])
                break
            j = m.start()
            out.append(line[i:j])
            token = m.group()
            if token == "//":
                break
            if token == "/*":
                in_block = True
                i = j + 2
                continue
            if token == 'R"':
                raw = RAW_OPEN.match(line, j)
                k = j
                while k > 0 and (line[k - 1].isalnum() or line[k - 1] == "_"):
                    k -= 1
                if raw and line[k:j] in ("", "u8", "u", "U", "L"):
                    raw_end = ")" + raw.group(1) + '"'
                    i = raw.end()
                    continue
                out.append("R")  # an identifier ending in R before a plain string
                i = j + 1
                continue
            if token == '"':
                k = j + 1
                while k < n and line[k] != '"':
                    k += 2 if line[k] == "\\" else 1
                out.append(line[j:k + 1])
                i = k + 1
                continue
            char = CHAR_LITERAL.match(line, j)
            end = char.end() if char else j + 1  # else a digit separator
            out.append(line[j:end])
            i = end
        yield number, "".join(out)


def source_files(root, folder):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(EXTENSIONS):
                path = os.path.join(dirpath, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks the product folders' include layers.")
    parser.add_argument("--root", default=os.path.dirname(here), help="source tree (default: this checkout)")
    parser.add_argument("--table", help="layer table (default: ROOT/scripts/layers.txt)")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    table_path = args.table or os.path.join(root, "scripts", "layers.txt")
    shown = os.path.relpath(table_path, root) if not args.table else args.table

    table = read_table(table_path, shown)
    problems = list(table.errors)
    for folder, number in sorted(table.order_line.items(), key=lambda kv: (kv[1], kv[0])):
        if not os.path.isdir(os.path.join(root, folder)):
            problems.append(f"{shown}:{number}: folder \"{folder}\" does not exist under {root}")

    found = set()  # (file, header) pairs
    lines_found = 0
    for folder in sorted(table.layer_of):
        own = table.layer_of[folder]
        for rel, path in source_files(root, folder):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for number, line in code_lines(text):
                m = INCLUDE.match(line)
                if not m:
                    continue
                header = m.group(1)
                other = table.layer_of.get(header.split("/")[0]) if "/" in header else None
                if other is None or other <= own:
                    continue
                found.add((rel, header))
                lines_found += 1
                if (rel, header) not in table.allowed:
                    problems.append(f"{rel}:{number}: includes \"{header}\" of layer {other} from layer {own}")

    stale = sorted(((line, key) for key, line in table.allowed.items() if key not in found))
    for line, (source, header) in stale:
        problems.append(f"{shown}:{line}: allowed \"{source}  {header}\" no longer occurs")

    for p in problems:
        print(p)
    new = len(found - set(table.allowed))
    print(f"layer check: {len(table.allowed)} wrong-way includes allowed, {lines_found} found "
          f"({len(found)} file/header pairs, {new} not allowed, {len(stale)} allowed but gone)"
          + ("" if not problems else f"; {len(problems)} problem{'s' if len(problems) > 1 else ''}"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
