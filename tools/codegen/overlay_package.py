"""Module packaging: manifest text, compilation into a shared library and
publication into the module cache under temporary names."""

import os
import subprocess
import tempfile

CODEGEN_VER = 19
CODEGEN_HASH = 0x976CEF21
ABI_TAG = 37
ARCH_ABI = "linux-x64"

TIER_RANK = {"gcc": 2, "tcc": 1}


SEGMENT_FOLDER = {0x00000000: "seg-kuseg", 0x80000000: None, 0xA0000000: "seg-kseg1"}


def tag_dir(cache_root, game_id, tier, config_hash, segment=0x80000000):
    """The module folder of one cache tag (KUSEG and KSEG1 modules in their
    own sub-folders)."""
    name = "cg%d_%08x_gc%08x_f%u" % (CODEGEN_VER, CODEGEN_HASH, config_hash & 0xFFFFFFFF, 0)
    folder = os.path.join(cache_root, game_id, tier, ARCH_ABI, name)
    sub = SEGMENT_FOLDER[segment]
    return os.path.join(folder, sub) if sub else folder


def module_name(region_base, second):
    """"<region>_<second>.so": physical, page-aligned region base first."""
    return "%08x_%08x.so" % (region_base & 0x1FFFF000, second & 0xFFFFFFFF)


def manifest_text(functions, pair_id=None, crc_xor=0):
    lines = ["# kelvantor module manifest: F entry crc, R start length"]
    segments = {fn.segment for fn in functions}
    if len(segments) != 1:
        raise ValueError("one module holds functions of one segment")
    segment = segments.pop()
    if segment != 0x80000000:
        lines.append("S %08X" % segment)
    if pair_id is not None:
        lines.append("P %016X" % pair_id)
    for fn in functions:
        lines.append("F %08X %08X" % (fn.entry, fn.crc ^ crc_xor))
        for start, length in fn.ranges:
            lines.append("R %08X %X" % (start, length))
    return "\n".join(lines) + "\n"


class CompileError(Exception):
    def __init__(self, message, output):
        super().__init__(message)
        self.output = output


def compile_module(c_source, so_path, include_dirs, compiler="gcc"):
    """Compiles `c_source` into `so_path` (written directly; callers pass a
    temporary name). Raises CompileError with the compiler's output."""
    with tempfile.TemporaryDirectory(prefix="kv-cg-") as tmp:
        c_path = os.path.join(tmp, "module.c")
        with open(c_path, "w") as f:
            f.write(c_source)
        if "tcc" in os.path.basename(compiler):
            argv = [compiler, "-shared", "-fPIC"]
        else:
            argv = [compiler, "-O2", "-std=gnu11", "-Wall", "-Wextra", "-fPIC", "-shared", "-fvisibility=hidden"]
        for inc in include_dirs:
            argv += ["-I", inc]
        argv += ["-o", so_path, c_path]
        try:
            proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        except OSError as e:
            raise CompileError("cannot run %s: %s" % (compiler, e), "")
        if proc.returncode != 0:
            raise CompileError("%s exited with %d" % (compiler, proc.returncode), proc.stdout)
        if proc.stdout.strip():
            # Generated code must compile warning-free; a warning is a fault.
            raise CompileError("%s warned" % compiler, proc.stdout)


def _write_synced(path, data):
    with open(path, "w") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def publish(folder, name, c_source, manifest, include_dirs, compiler="gcc"):
    """Compiles and places `name` and its ".ranges" in `folder`; nothing under
    a final name exists until both files are complete. Returns the module path."""
    os.makedirs(folder, exist_ok=True)
    stem = name[:-3]
    tag = ".tmp-%d-" % os.getpid()
    tmp_so = os.path.join(folder, tag + stem + ".so.part")
    tmp_ranges = os.path.join(folder, tag + stem + ".ranges.part")
    try:
        compile_module(c_source, tmp_so, include_dirs, compiler)
        _write_synced(tmp_ranges, manifest)
        # The manifest lands first so that a module never appears without one.
        os.replace(tmp_ranges, os.path.join(folder, stem + ".ranges"))
        os.replace(tmp_so, os.path.join(folder, name))
    finally:
        for p in (tmp_so, tmp_ranges):
            if os.path.exists(p):
                os.unlink(p)
    return os.path.join(folder, name)
