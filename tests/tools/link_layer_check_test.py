#!/usr/bin/env python3
"""Tests scripts/check-link-layers.py on small archives compiled here.

Usage: link_layer_check_test.py <check-link-layers.py>

Every case compiles a few one-line C files into libkv_<folder>.a archives of
a four-layer order (base < mid1 mid2 < top < app) under $TMPDIR, runs the
check on them with the bottom two layers checked, and compares the exit
status and the lines it prints.
"""
import os
import shutil
import subprocess
import sys
import tempfile

TABLE = "# layers\n[order]\nbase\nmid1 mid2\ntop\napp\n\n[allowed]\nbase/x.cpp  top/t.h\n"

# The clean set: base defines what mid1 and mid2 take, mid1 and mid2 take from
# each other, top takes from everything below, and every archive takes a
# symbol of the C library that no archive defines.
CLEAN = {
    "base": {"b.c": "int puts(const char *); int base_fn(void) { return puts(\"b\"); }\nint base_var;\n"},
    "mid1": {"m1.c": "int base_fn(void); int mid2_fn(void);\nint mid1_fn(void) { return base_fn() + mid2_fn(); }\n"},
    "mid2": {"m2.c": "int mid1_fn(void); extern int base_var;\nint mid2_fn(void) { return base_var; }\n"
                     "int mid2_calls_mid1(void) { return mid1_fn(); }\n"},
    "top": {"t.c": "int mid1_fn(void); int base_fn(void);\nint top_fn(void) { return mid1_fn() + base_fn(); }\n"
                   "int top_var;\n"},
    "app": {"a.c": "int top_fn(void);\nint app_fn(void) { return top_fn(); }\n"},
}

# name, {folder: {file: source or None}} over the clean set (a folder mapped
# to None has no archive), extra arguments, expected status, lines the output
# must contain, texts it must not contain.
CASES = [
    ("clean archives pass", {}, [], 0,
     ["link layer check: 3 machine libraries, 0 symbols taken from higher layers"], ["takes "]),
    ("bottom layer taking from the layer above fails with object and symbol",
     {"base": {"b2.c": "int mid2_fn(void);\nint base_up(void) { return mid2_fn(); }\n"}}, [], 1,
     ["libkv_base.a(b2.c.o): takes mid2_fn from mid2 (layer 2) in layer 1",
      "1 symbols taken from higher layers"], []),
    ("a machine layer taking a variable from a higher layer fails",
     {"mid2": {"m3.c": "extern int top_var;\nint mid2_up(void) { return top_var; }\n"}}, [], 1,
     ["libkv_mid2.a(m3.c.o): takes top_var from top (layer 3) in layer 2"], []),
    ("every object and every symbol is named",
     {"mid1": {"m4.c": "int app_fn(void); int top_fn(void);\nint m4(void) { return app_fn() + top_fn(); }\n",
               "m5.c": "int top_fn(void);\nint m5(void) { return top_fn(); }\n"}}, [], 1,
     ["libkv_mid1.a(m4.c.o): takes app_fn from app (layer 4) in layer 2",
      "libkv_mid1.a(m4.c.o): takes top_fn from top (layer 3) in layer 2",
      "libkv_mid1.a(m5.c.o): takes top_fn from top (layer 3) in layer 2",
      "3 symbols taken from higher layers"], []),
    ("a symbol a lower layer defines too (weakly) passes",
     {"top": {"t2.c": "int shared_fn(void) { return 2; }\n"},
      "base": {"b3.c": "__attribute__((weak)) int shared_fn(void) { return 1; }\n"},
      "mid1": {"m7.c": "int shared_fn(void);\nint m7(void) { return shared_fn(); }\n"}},
     [], 0, ["0 symbols taken"], ["takes "]),
    ("a symbol only a peer of the same layer and a higher one define passes",
     {"top": {"t5.c": "int peer_fn(void) { return 2; }\n"},
      "mid2": {"m8.c": "int peer_fn(void) { return 1; }\n"},
      "mid1": {"m9.c": "int peer_fn(void);\nint m9(void) { return peer_fn(); }\n"}},
     [], 0, ["0 symbols taken"], ["takes "]),
    ("a symbol an outside archive defines too passes",
     {"top": {"t6.c": "int dep_fn(void) { return 2; }\n"},
      "mid1": {"m10.c": "int dep_fn(void);\nint m10(void) { return dep_fn(); }\n"},
      "dep": {"d.c": "int dep_fn(void) { return 3; }\n"}},
     ["--outside", "libkv_dep.a"], 0, ["0 symbols taken"], ["takes "]),
    ("without the outside archive the same symbol is taken from the higher layer",
     {"top": {"t6.c": "int dep_fn(void) { return 2; }\n"},
      "mid1": {"m10.c": "int dep_fn(void);\nint m10(void) { return dep_fn(); }\n"},
      "dep": {"d.c": "int dep_fn(void) { return 3; }\n"}},
     [], 1, ["libkv_mid1.a(m10.c.o): takes dep_fn from top (layer 3) in layer 2"], []),
    ("an outside archive nm cannot read fails", {}, ["--outside", "missing.a"], 1, ["nm failed"], []),
    ("higher layers may take from anywhere: only the checked layers count",
     {"top": {"t3.c": "int app_fn(void);\nint t3(void) { return app_fn(); }\n"}}, [], 0,
     ["0 symbols taken"], ["takes "]),
    ("a folder without an archive is passed over",
     {"mid2": None, "mid1": {"m1.c": "int base_fn(void);\nint mid1_fn(void) { return base_fn(); }\n"}}, [], 0,
     ["link layer check: 2 machine libraries, 0 symbols"], []),
    ("checking one layer lets the second take from the third",
     {"mid1": {"m6.c": "int top_fn(void);\nint m6(void) { return top_fn(); }\n"}}, ["--layers", "1"], 0,
     ["link layer check: 1 machine libraries, 0 symbols"], ["takes "]),
    ("checking three layers catches the third taking from the fourth",
     {"top": {"t4.c": "int app_fn(void);\nint t4(void) { return app_fn(); }\n"}}, ["--layers", "3"], 1,
     ["libkv_top.a(t4.c.o): takes app_fn from app (layer 4) in layer 3"], []),
    ("no archive of the checked layers fails", {"base": None, "mid1": None, "mid2": None}, [], 1,
     ["no archive of the bottom 2 layers"], []),
    ("an archive nm cannot read fails", {"mid1": "not an archive"}, [], 1, ["nm failed"], []),
    ("more layers asked than the order has fails", {}, ["--layers", "5"], 1,
     ["the order has 4 layers, fewer than 5"], []),
    ("a missing table fails", {}, ["--table", "/nonexistent/layers.txt"], 1, ["cannot read the table"], []),
]


def build(root, folders):
    cc = shutil.which("cc") or shutil.which("gcc")
    for folder, files in folders.items():
        archive = os.path.join(root, f"libkv_{folder}.a")
        if files is None:
            continue
        if isinstance(files, str):
            with open(archive, "w") as f:
                f.write(files)
            continue
        objects = []
        for name, source in files.items():
            src = os.path.join(root, folder, name)
            os.makedirs(os.path.dirname(src), exist_ok=True)
            with open(src, "w") as f:
                f.write(source)
            obj = os.path.join(root, folder, name + ".o")
            subprocess.run([cc, "-c", "-O0", "-o", obj, src], check=True)
            objects.append(obj)
        subprocess.run(["ar", "rcs", archive, *objects], check=True)


def main():
    script = sys.argv[1]
    failures = 0
    for name, change, extra, status, want, refuse in CASES:
        root = tempfile.mkdtemp(prefix="link-layers-", dir=os.environ.get("TMPDIR"))
        try:
            folders = {k: dict(v) for k, v in CLEAN.items()}
            for folder, files in change.items():
                if files is None or isinstance(files, str):
                    folders[folder] = files
                else:
                    folders[folder] = {**folders.get(folder, {}), **files}
            build(root, folders)
            table = os.path.join(root, "layers.txt")
            with open(table, "w") as f:
                f.write(TABLE)
            args = [sys.executable, script, "--build", root, "--table", table]
            if "--table" in extra:
                args = args[:-2]
            extra = [os.path.join(root, e) if e.endswith(".a") else e for e in extra]
            run = subprocess.run(args + extra, capture_output=True, text=True)
            out = run.stdout + run.stderr
            problems = []
            if run.returncode != status:
                problems.append(f"exit status {run.returncode}, expected {status}")
            problems += [f"missing line: {w}" for w in want if w not in out]
            problems += [f"unexpected text: {r}" for r in refuse if r in out]
            if problems:
                failures += 1
                print(f"FAIL {name}:\n  " + "\n  ".join(problems) + "\n  output:\n    " +
                      "\n    ".join(out.splitlines()))
            else:
                print(f"ok   {name}")
        finally:
            shutil.rmtree(root, ignore_errors=True)
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
