#!/usr/bin/env python3
"""Stand-in code generator driven by the setup host (Python 3 stdlib only).

Commands:
  generate     checks the disc's boot serial against the title's, then writes
               the game source named by --gen-marker under generated/ and,
               with --bios, the BIOS sources <STEM>_full.c and
               <STEM>_dispatch.c under kelvantor/generated/.
  rebuild      configures and builds the product with CMake and Ninja, into
               --build-dir or, with --diagnostic-only, into --diagnostic-dir.
               The PGO options are accepted; the product is built without
               profiling.
  diagnostics  prints a JSON report of the project tree.

With --json-progress every message is one JSON object a line on standard
output: {"event": "phase"|"log"|"error"|"result", ...}. Exit status 0 is
success, 3 a disc whose boot serial is not the title's, anything else a
failure.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

RETAIL_BIOS_SIZE = 524288
# How much of a disc image is searched for SYSTEM.CNF's boot line.
DISC_SCAN_LIMIT = 64 * 1024 * 1024
BOOT_LINE = re.compile(rb"BOOT\s*=\s*cdrom:\\?\\?([A-Za-z]{4}[_-]\d{3}\.?\d{2})")


class Reporter:
    def __init__(self, json_lines):
        self.json_lines = json_lines

    def emit(self, event, **members):
        if self.json_lines:
            obj = {"event": event}
            obj.update(members)
            sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
        else:
            text = members.get("message") or members.get("phase") or ""
            if text:
                sys.stdout.write(("error: " if event == "error" else "") + text + "\n")
        sys.stdout.flush()

    def phase(self, phase, message, pct):
        self.emit("phase", phase=phase, message=message, pct=pct)

    def log(self, message):
        self.emit("log", message=message)

    def error(self, message, **extra):
        self.emit("error", message=message, **extra)


def write_atomic(path, text):
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def disc_data_file(disc):
    """The image file holding the disc's first track (a cue sheet's FILE)."""
    if not disc.lower().endswith(".cue"):
        return disc
    with open(disc, "r", errors="replace") as f:
        for line in f:
            m = re.match(r'\s*FILE\s+"([^"]+)"', line) or re.match(r"\s*FILE\s+(\S+)", line)
            if m:
                name = m.group(1)
                return name if os.path.isabs(name) else os.path.join(os.path.dirname(disc), name)
    raise ValueError("cue sheet names no FILE")


def boot_serial(disc):
    data_file = disc_data_file(disc)
    with open(data_file, "rb") as f:
        data = f.read(DISC_SCAN_LIMIT)
    m = BOOT_LINE.search(data)
    if not m:
        return None
    return m.group(1).decode("ascii").upper().replace("-", "_")


def normal_serial(text):
    s = text.upper().replace("-", "_")
    m = re.match(r"([A-Z]{4})_(\d{3})\.?(\d{2})$", s)
    return "%s_%s.%s" % m.groups() if m else s


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cmd_generate(args, rep):
    root = os.path.abspath(args.project_root)
    if not os.path.isfile(args.config):
        rep.error("configuration not found: %s" % args.config)
        return 2
    if not os.path.isfile(args.disc):
        rep.error("disc image not found: %s" % args.disc)
        return 2
    marker = os.path.basename(args.gen_marker)
    if not marker.endswith("_dispatch.c"):
        rep.error("generation marker must end in _dispatch.c: %s" % marker)
        return 2
    expected = normal_serial(marker[: -len("_dispatch.c")])
    rep.phase("verify", "Verifying disc", 10)
    try:
        serial = boot_serial(args.disc)
    except (OSError, ValueError) as e:
        rep.error("disc image unreadable: %s" % e)
        return 2
    if serial != expected:
        rep.error("disc boots %s, this title needs %s" % (serial or "nothing", expected), refused_given_disc=True)
        return 3
    if args.bios:
        if not os.path.isfile(args.bios) or os.path.getsize(args.bios) != RETAIL_BIOS_SIZE:
            rep.error("BIOS image is not a 512 KB dump: %s" % args.bios)
            return 2
        stem = args.bios_stem or "BIOS"
        rep.phase("bios", "Generating BIOS sources", 40)
        bios_dir = os.path.join(root, "kelvantor", "generated")
        write_atomic(os.path.join(bios_dir, stem + "_full.c"),
                     "/* BIOS body generated from %s */\nint %s_bios_body(void) { return 0; }\n"
                     % (os.path.basename(args.bios), stem))
        write_atomic(os.path.join(bios_dir, stem + "_dispatch.c"),
                     "/* BIOS dispatch */\nextern int %s_bios_body(void);\n"
                     "int %s_psx_bios_backend(void) { return %s_bios_body(); }\n" % (stem, stem, stem))
    else:
        rep.log("no BIOS given: the game runs on OpenBIOS")
    rep.phase("game", "Generating game sources", 70)
    write_atomic(os.path.join(root, "generated", marker),
                 "/* Game dispatch generated for %s */\n"
                 "const char *kelvantor_generated_serial(void) { return %s; }\n" % (serial, c_string(serial)))
    rep.emit("result", ok=True, serial=serial)
    return 0


def run_logged(cmd, rep, cwd=None):
    """Runs cmd, passing its output on as log lines; returns (status, last lines)."""
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    tail = []
    for raw in proc.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if not line:
            continue
        tail = (tail + [line])[-5:]
        rep.log(line)
    return proc.wait(), tail


def cmd_rebuild(args, rep):
    root = os.path.abspath(args.project_root)
    cmake = shutil.which("cmake")
    ninja = shutil.which("ninja")
    if not cmake or not ninja:
        rep.error("cmake and ninja are required on PATH")
        return 1
    build_dir = args.diagnostic_dir if args.diagnostic_only else args.build_dir
    if not build_dir:
        rep.error("no build folder given (--build-dir or --diagnostic-dir)")
        return 2
    build_dir = os.path.abspath(build_dir)
    if args.force_pgo:
        rep.log("profile-guided optimisation is not available here; building without profiling")
    build_type = "RelWithDebInfo" if args.diagnostic_only else "Release"
    rep.phase("configure", "Configuring (cmake)", 10)
    configure = [cmake, "-S", root, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=" + build_type]
    if args.diagnostic_only:
        configure.append("-DKELVANTOR_DIAGNOSTIC=ON")
    status, tail = run_logged(configure, rep)
    if status != 0:
        rep.error("CMake configure failed: %s" % (tail[-1] if tail else "no output"))
        return 1
    rep.phase("build", "Building %s" % args.target, 40)
    status, tail = run_logged([cmake, "--build", build_dir, "--target", args.target], rep)
    if status != 0:
        rep.error("build failed: %s" % (tail[-1] if tail else "no output"))
        return 1
    exe = os.path.join(build_dir, args.exe_basename)
    if args.prune_after:
        rep.log("keeping %s (nothing to prune in this generator)" % args.prune_after)
    rep.emit("result", ok=True, exe=exe, exe_present=os.path.isfile(exe))
    return 0


def cmd_diagnostics(args, rep):
    root = os.path.abspath(args.project_root)
    report = {
        "project_root": root,
        "game_toml": os.path.isfile(os.path.join(root, "game.toml")),
        "generated": sorted(os.listdir(os.path.join(root, "generated")))
        if os.path.isdir(os.path.join(root, "generated")) else [],
        "bios_generated": sorted(os.listdir(os.path.join(root, "kelvantor", "generated")))
        if os.path.isdir(os.path.join(root, "kelvantor", "generated")) else [],
        "python": sys.version.split()[0],
        "cmake": shutil.which("cmake") or "",
        "ninja": shutil.which("ninja") or "",
    }
    sys.stdout.write(json.dumps(report, indent=2) + "\n")
    return 0 if report["game_toml"] else 1


def main(argv):
    p = argparse.ArgumentParser(prog="kelvantor_cli.py", description="stand-in code generator")
    sub = p.add_subparsers(dest="command", required=True)

    g = sub.add_parser("generate")
    g.add_argument("--project-root", required=True)
    g.add_argument("--config", required=True)
    g.add_argument("--disc", required=True)
    g.add_argument("--bios")
    g.add_argument("--bios-stem")
    g.add_argument("--gen-marker", required=True)
    g.add_argument("--json-progress", action="store_true")

    r = sub.add_parser("rebuild")
    r.add_argument("--project-root", required=True)
    r.add_argument("--config", required=True)
    r.add_argument("--build-dir")
    r.add_argument("--target", required=True)
    r.add_argument("--exe-basename", required=True)
    r.add_argument("--disc")
    r.add_argument("--diagnostic-only", action="store_true")
    r.add_argument("--diagnostic-dir")
    r.add_argument("--force-pgo", action="store_true")
    r.add_argument("--pgo-video", action="store_true")
    r.add_argument("--no-pgo", action="store_true")
    r.add_argument("--prune-after")
    r.add_argument("--json-progress", action="store_true")

    d = sub.add_parser("diagnostics")
    d.add_argument("--project-root", required=True)
    d.add_argument("--json-progress", action="store_true")

    args = p.parse_args(argv)
    rep = Reporter(getattr(args, "json_progress", False))
    handlers = {"generate": cmd_generate, "rebuild": cmd_rebuild, "diagnostics": cmd_diagnostics}
    try:
        return handlers[args.command](args, rep)
    except OSError as e:
        rep.error("%s failed: %s" % (args.command, e))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
