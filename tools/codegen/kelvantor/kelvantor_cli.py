#!/usr/bin/env python3
"""Stand-in code generator driven by the setup host (Python 3 stdlib only).

Commands:
  generate     reads SYSTEM.CNF's boot program from the disc's ISO 9660 track,
               checks its serial against the title's, translates the PS-X EXE
               from its entry point and the functions it calls (mips_translate;
               functions it cannot translate are left to the interpreter and
               logged) into the game source named by --gen-marker under
               generated/ and, with --bios, writes the BIOS module source of
               bios_module_build as <STEM>_full.c and the dispatch naming its
               backend, <STEM>_psx_bios_backend, as <STEM>_dispatch.c under
               kelvantor/generated/. The translators are found beside this
               script or one folder up.
  rebuild      configures and builds the product with CMake and Ninja, into
               --build-dir or, with --diagnostic-only, into --diagnostic-dir.
               The PGO options are accepted; the product is built without
               profiling.
  diagnostics  prints a JSON report of the project tree.

With --json-progress every message is one JSON object a line on standard
output: {"event": "phase"|"log"|"error"|"result", ...}. Exit status 0 is
success, 2 bad input (an unreadable or malformed disc image among them), 3 a
disc whose boot serial is not the title's, anything else a failure.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

RETAIL_BIOS_SIZE = 524288
# Bounds of what is read from a disc image.
CUE_LIMIT = 64 * 1024
CNF_LIMIT = 64 * 1024
DIR_LIMIT = 1024 * 1024
EXE_LIMIT = 0x800 + 0x800000
MAX_GAME_FUNCTIONS = 8192
BOOT_PATH = re.compile(rb"BOOT\s*=\s*cdrom0?:\\*([^\s;]+(?:;\d+)?)")
SERIAL = re.compile(r"([A-Za-z]{4}[_-]\d{3}\.?\d{2})$")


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
        text = f.read(CUE_LIMIT + 1)
    if len(text) > CUE_LIMIT:
        raise DiscError("cue sheet is larger than %d bytes" % CUE_LIMIT)
    for line in text.splitlines():
        m = re.match(r'\s*FILE\s+"([^"]+)"', line) or re.match(r"\s*FILE\s+(\S+)", line)
        if m:
            name = m.group(1)
            return name if os.path.isabs(name) else os.path.join(os.path.dirname(disc), name)
    raise DiscError("cue sheet names no FILE")


class DiscError(ValueError):
    pass


class IsoReader:
    """Files of the ISO 9660 data track of a cooked (2048-byte) or raw
    (2352-byte, Mode 1 or Mode 2 Form 1) sector image. Every read is bounded by
    the image's size and every length by the limits above."""

    # (sector size, offset of the user data in a sector)
    LAYOUTS = ((2048, 0), (2352, 24), (2352, 16))

    def __init__(self, f):
        self.f = f
        f.seek(0, os.SEEK_END)
        self.size = f.tell()
        for sector, offset in self.LAYOUTS:
            self.sector, self.offset = sector, offset
            try:
                pvd = self.read_sector(16)
            except DiscError:
                continue
            if pvd[0] == 1 and pvd[1:6] == b"CD001":
                self.root = self.dir_record(pvd, 156)
                return
        raise DiscError("no ISO 9660 volume descriptor at sector 16")

    def read_sector(self, lba):
        at = lba * self.sector + self.offset
        if lba < 0 or at + 2048 > self.size:
            raise DiscError("sector %d lies past the end of the image" % lba)
        self.f.seek(at)
        return self.f.read(2048)

    def read_extent(self, lba, length, limit, what):
        if length > limit:
            raise DiscError("%s is %d bytes, more than %d" % (what, length, limit))
        out = bytearray()
        for i in range((length + 2047) // 2048):
            out += self.read_sector(lba + i)
        return bytes(out[:length])

    @staticmethod
    def dir_record(block, at):
        if at + 34 > len(block):
            raise DiscError("directory record runs past its block")
        n = block[at]
        name_len = block[at + 32]
        if n < 34 or at + n > len(block) or 33 + name_len > n:
            raise DiscError("malformed directory record")
        lba, length = struct.unpack_from("<I", block, at + 2)[0], struct.unpack_from("<I", block, at + 10)[0]
        name = block[at + 33:at + 33 + name_len].decode("latin-1")
        return {"lba": lba, "length": length, "dir": bool(block[at + 25] & 2), "name": name}

    def entries(self, folder):
        data = self.read_extent(folder["lba"], folder["length"], DIR_LIMIT, "a directory")
        at = 0
        while at < len(data):
            if data[at] == 0:  # records never cross a sector: go on at the next one
                at = (at // 2048 + 1) * 2048
                continue
            rec = self.dir_record(data, at)
            at += data[at]
            if rec["name"] not in ("\x00", "\x01"):
                yield rec

    def find(self, path):
        """The directory record of a path like "DIR\\FILE.EXE;1"."""
        folder = self.root
        parts = [p for p in re.split(r"[\\/]", path) if p]
        if not parts or len(parts) > 8:
            raise DiscError("bad path on the disc: %s" % path)
        for i, part in enumerate(parts):
            want = part.upper().split(";")[0]
            for rec in self.entries(folder):
                if rec["name"].upper().split(";")[0] == want:
                    folder = rec
                    break
            else:
                raise DiscError("%s not found on the disc" % path)
            if i + 1 < len(parts) and not folder["dir"]:
                raise DiscError("%s is not a folder on the disc" % part)
        return folder

    def read_file(self, path, limit):
        rec = self.find(path)
        if rec["dir"]:
            raise DiscError("%s is a folder on the disc" % path)
        return self.read_extent(rec["lba"], rec["length"], limit, path)


def boot_serial_and_exe(disc, want_exe):
    with open(disc_data_file(disc), "rb") as f:
        iso = IsoReader(f)
        cnf = iso.read_file("SYSTEM.CNF", CNF_LIMIT)
        m = BOOT_PATH.search(cnf)
        if not m:
            raise DiscError("SYSTEM.CNF has no BOOT line")
        path = m.group(1).decode("latin-1")
        name = re.split(r"[\\/]", path)[-1].split(";")[0]
        s = SERIAL.match(name)
        serial = normal_serial(s.group(1)) if s else None
        exe = iso.read_file(path, EXE_LIMIT) if want_exe else None
        return serial, path, exe


def normal_serial(text):
    s = text.upper().replace("-", "_")
    m = re.match(r"([A-Z]{4})_(\d{3})\.?(\d{2})$", s)
    return "%s_%s.%s" % m.groups() if m else s


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def translators():
    """The MIPS translator and the BIOS module builder: beside this script (a
    project's kelvantor/ folder) or one folder up (the source tree)."""
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (here, os.path.dirname(here)):
        if os.path.isfile(os.path.join(folder, "mips_translate.py")) and \
                os.path.isfile(os.path.join(folder, "bios_module_build.py")):
            if folder not in sys.path:
                sys.path.insert(0, folder)
            sys.dont_write_bytecode = True
            import mips_translate  # noqa: E402
            import bios_module_build  # noqa: E402
            return folder, mips_translate, bios_module_build
    raise DiscError("the translators mips_translate.py and bios_module_build.py are not beside %s" % here)


def call_targets(mt, image, fn):
    """Entries of the functions `fn` calls (jal) that lie in the image."""
    out = []
    for pc, w in sorted(fn.words.items()):
        if pc in fn.normal and w >> 26 == 3:
            t = ((pc + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2)
            if image.contains(t):
                out.append(t)
    return out


def translate_game(mt, exe, rep):
    """C source of the functions reached from the EXE's entry point."""
    image, entry = mt.load_psx_exe(exe)
    functions, todo, seen, failed = [], [entry], {entry}, 0
    while todo and len(seen) <= MAX_GAME_FUNCTIONS:
        seed = todo.pop(0)
        try:
            fn = mt.discover(image, seed)
        except mt.TranslateError as e:
            failed += 1
            rep.log("0x%08X left to the interpreter [%s] %s" % (seed, e.kind, e))
            continue
        functions.append(fn)
        for t in call_targets(mt, image, fn):
            if t not in seen:
                seen.add(t)
                todo.append(t)
    if todo:
        rep.log("%d more functions left to the interpreter (at most %d are translated)" %
                (len(todo), MAX_GAME_FUNCTIONS))
    functions.sort(key=lambda fn: fn.entry)
    rep.log("%d functions translated from entry 0x%08X, %d left to the interpreter" %
            (len(functions), entry, failed))
    return mt.emit_module(functions), entry, len(functions)


def bios_sources(bmb, toolchain, image, stem):
    """(<stem>_full.c, <stem>_dispatch.c) texts: the module source the BIOS
    builder emits, and the dispatch file naming its backend table."""
    profile = bmb.load_profile(toolchain, stem)
    source, count = bmb.emit(toolchain, image, stem, profile)
    full = source + ("\n/* The backend table for %s_dispatch.c. */\n"
                     "const void *%s_bios_backend_table(void) { return &kv_backend; }\n" % (stem, stem))
    dispatch = ("/* BIOS dispatch of %s: the backend of %s_full.c. */\n"
                "extern const void *%s_bios_backend_table(void);\n"
                "const void *%s_psx_bios_backend(void) { return %s_bios_backend_table(); }\n"
                % (stem, stem, stem, stem, stem))
    return full, dispatch, count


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
    stem = args.bios_stem or "BIOS"
    if args.bios and not re.match(r"[A-Za-z_][A-Za-z0-9_]{0,127}$", stem):
        rep.error("BIOS stem is not a C name: %s" % stem)
        return 2
    expected = normal_serial(marker[: -len("_dispatch.c")])
    rep.phase("verify", "Verifying disc", 10)
    try:
        serial, boot_path, _ = boot_serial_and_exe(args.disc, False)
    except (OSError, ValueError) as e:
        rep.error("disc image unreadable: %s" % e)
        return 2
    if serial != expected:
        rep.error("disc boots %s, this title needs %s" % (serial or "nothing", expected), refused_given_disc=True)
        return 3
    try:
        toolchain, mt, bmb = translators()
    except DiscError as e:
        rep.error(str(e))
        return 2
    bios_texts = None
    if args.bios:
        if not os.path.isfile(args.bios) or os.path.getsize(args.bios) != RETAIL_BIOS_SIZE:
            rep.error("BIOS image is not a 512 KB dump: %s" % args.bios)
            return 2
        rep.phase("bios", "Generating BIOS sources", 40)
        with open(args.bios, "rb") as f:
            image = f.read(RETAIL_BIOS_SIZE + 1)
        if len(image) != RETAIL_BIOS_SIZE:
            rep.error("BIOS image is not a 512 KB dump: %s" % args.bios)
            return 2
        try:
            full, dispatch, count = bios_sources(bmb, toolchain, image, stem)
        except (ValueError, TypeError, bmb.BuildError) as e:
            rep.error("BIOS sources failed: %s" % e)
            return 2
        rep.log("BIOS %s: %d functions translated" % (stem, count))
        bios_texts = (full, dispatch)
    else:
        rep.log("no BIOS given: the game runs on OpenBIOS")
    rep.phase("game", "Generating game sources", 70)
    try:
        _, _, exe = boot_serial_and_exe(args.disc, True)
        source, entry, count = translate_game(mt, exe, rep)
    except (OSError, ValueError) as e:
        rep.error("boot program %s unreadable: %s" % (boot_path, e))
        return 2
    source += ("\n/* The boot program this source was translated from. */\n"
               "const char *kelvantor_generated_serial(void) { return %s; }\n"
               "unsigned kelvantor_generated_entry(void) { return 0x%08Xu; }\n" % (c_string(serial), entry))
    # Written only once everything was generated: a failure leaves the
    # previous sources as they were.
    if bios_texts:
        bios_dir = os.path.join(root, "kelvantor", "generated")
        write_atomic(os.path.join(bios_dir, stem + "_full.c"), bios_texts[0])
        write_atomic(os.path.join(bios_dir, stem + "_dispatch.c"), bios_texts[1])
    write_atomic(os.path.join(root, "generated", marker), source)
    rep.emit("result", ok=True, serial=serial, entry="0x%08X" % entry, functions=count)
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
