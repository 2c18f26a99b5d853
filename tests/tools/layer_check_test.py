#!/usr/bin/env python3
"""Tests scripts/check-layers.py on small trees made here under $TMPDIR.

Usage: layer_check_test.py <check-layers.py>

Every case starts from the same three-layer tree (base < mid1 mid2 < top),
which is clean, changes or adds files and table lines, runs the check on it
and compares the exit status and the lines it prints.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ORDER = "[order]\nbase\nmid1 mid2\ntop\n"

# The clean tree: includes within a layer, downwards, of non-product folders
# and system headers, and a tests/ folder the order does not name.
TREE = {
    "base/a.h": '#pragma once\nint a();\n',
    "base/a.cpp": '#include "base/a.h"\n#include <cstdio>\n#include "stb/stb_image.h"\nint a() { return 1; }\n',
    "base/sub/deep.h": '#pragma once\n#include "base/a.h"\n',
    "mid1/m.h": '#pragma once\n#include "base/a.h"\n',
    "mid1/m.cpp": '#include "mid1/m.h"\n#include "mid2/n.h"\n',
    "mid2/n.h": '#pragma once\n',
    "top/t.h": '#pragma once\n#include "mid1/m.h"\n',
    "top/t.cpp": '#include "top/t.h"\n#include "base/a.h"\n',
    "tests/base/a_test.cpp": '#include "top/t.h"\n',
    "scripts/layers.txt": ORDER + "[allowed]\n",
}

WRONG = '#include "top/t.h"\n'

# name, files written over the clean tree (None removes one), expected exit
# status, lines the output must contain, texts it must not contain.
CASES = [
    ("clean tree passes", {}, 0,
     ["layer check: 0 wrong-way includes allowed, 0 found"], ["includes \""]),
    ("wrong-way include fails with file and line",
     {"base/a.cpp": '#include "base/a.h"\n\n' + WRONG}, 1,
     ['base/a.cpp:3: includes "top/t.h" of layer 3 from layer 1'], []),
    ("wrong-way include in a subfolder, with blanks around #",
     {"base/sub/deep.h": '#pragma once\n  #  include   "mid2/n.h"\n'}, 1,
     ['base/sub/deep.h:2: includes "mid2/n.h" of layer 2 from layer 1'], []),
    ("same include listed as allowed passes",
     {"base/a.cpp": '#include "base/a.h"\n\n' + WRONG,
      "scripts/layers.txt": ORDER + "[allowed]\n# still needed\nbase/a.cpp  top/t.h\n"}, 0,
     ["layer check: 1 wrong-way includes allowed, 1 found"], ["includes \""]),
    ("allowed entry that no longer occurs fails",
     {"scripts/layers.txt": ORDER + "[allowed]\n\nbase/a.cpp  top/t.h\n"}, 1,
     ['scripts/layers.txt:7: allowed "base/a.cpp  top/t.h" no longer occurs'], []),
    ("allowed entry of a removed file fails",
     {"mid1/gone.cpp": None, "scripts/layers.txt": ORDER + "[allowed]\nmid1/gone.cpp  top/t.h\n"}, 1,
     ['allowed "mid1/gone.cpp  top/t.h" no longer occurs'], []),
    ("same-layer and lower-layer includes pass",
     {"mid2/n.cpp": '#include "mid1/m.h"\n#include "mid2/n.h"\n#include "base/sub/deep.h"\n',
      "top/u.cpp": '#include "top/t.h"\n#include "mid2/n.h"\n#include "base/a.h"\n'}, 0,
     ["0 found"], ["includes \""]),
    ("commented-out wrong-way includes pass",
     {"base/c.cpp": ('// #include "top/t.h"\n'
                     '/* #include "top/t.h" */\n'
                     '/*\n#include "top/t.h"\n */\n'
                     '  /* note */ // #include "mid1/m.h"\n'
                     'const char *s = "// not a comment";\n'
                     '#include "base/a.h" // #include "top/t.h"\n'
                     "const char q = '\"'; /*\n"
                     '#include "top/t.h"\n'
                     '*/\n')}, 0,
     ["0 found"], ["includes \""]),
    ("an include after a comment closes on its line still counts",
     {"base/c.cpp": '/* one\n two */ #include "top/t.h"\n'}, 1,
     ['base/c.cpp:2: includes "top/t.h" of layer 3 from layer 1'], []),
    ("comment markers inside string and raw string literals and a digit separator do not hide includes",
     {"base/c.cpp": ('const char *a = "/*";\n'
                     'const char *c = R"x(/* ")x";\n'
                     'const int d = 1\'000;\n'
                     + WRONG)}, 1,
     ['base/c.cpp:4: includes "top/t.h" of layer 3 from layer 1'], []),
    ("a raw string over several lines hides what looks like an include in it",
     {"base/c.cpp": 'const char *s = R"(\n#include "top/t.h"\n)";\n'}, 0, ["0 found"], []),
    (".inc and .hpp files are read, other files are not",
     {"base/x.inc": WRONG, "base/y.hpp": WRONG, "base/z.glsl": WRONG, "base/notes.txt": WRONG}, 1,
     ['base/x.inc:1: includes "top/t.h"', 'base/y.hpp:1: includes "top/t.h"'], ["z.glsl", "notes.txt"]),
    ("malformed allowed line fails",
     {"scripts/layers.txt": ORDER + "[allowed]\nbase/a.cpp top/t.h top/u.h\n"}, 1,
     ["scripts/layers.txt:6: cannot parse allowed line"], []),
    ("malformed layer line fails",
     {"scripts/layers.txt": "[order]\nbase\nmid1 mid2/n.h\ntop\n[allowed]\n"}, 1,
     ["scripts/layers.txt:3: cannot parse layer line"], []),
    ("line outside the sections fails",
     {"scripts/layers.txt": "base\n" + ORDER + "[allowed]\n"}, 1,
     ["scripts/layers.txt:1: cannot parse line outside [order] and [allowed]"], []),
    ("allowed entry that is not wrong-way fails",
     {"scripts/layers.txt": ORDER + "[allowed]\nmid1/m.cpp  mid2/n.h\n"}, 1,
     ['scripts/layers.txt:6: "mid1/m.cpp  mid2/n.h" is not a wrong-way include'], []),
    ("folder of the order that does not exist fails",
     {"scripts/layers.txt": "[order]\nbase\nmid1 mid2 mid3\ntop\n[allowed]\n"}, 1,
     ['scripts/layers.txt:3: folder "mid3" does not exist'], []),
]


def make_tree(root, changes):
    files = dict(TREE)
    files.update(changes)
    for rel, text in files.items():
        if text is None:
            continue
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    script = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="layer-check-")
    passed = failed = 0
    try:
        for number, (name, changes, status, want, refuse) in enumerate(CASES):
            root = os.path.join(work, f"case{number}")
            make_tree(root, changes)
            run = subprocess.run([sys.executable, script, "--root", root],
                                 capture_output=True, text=True)
            out = run.stdout + run.stderr
            faults = []
            if run.returncode != status:
                faults.append(f"exit status {run.returncode}, want {status}")
            faults += [f"missing: {w}" for w in want if w not in out]
            faults += [f"unexpected: {r}" for r in refuse if r in out]
            if faults:
                failed += 1
                print(f"FAIL {name}")
                for f in faults:
                    print("  " + f)
                print("  output:\n    " + "\n    ".join(out.splitlines()))
            else:
                passed += 1
                print(f"ok   {name}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
