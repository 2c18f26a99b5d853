#!/usr/bin/env python3
"""Builds a BIOS module: the backend of one BIOS image as a shared library.

    bios_module_build.py --dump BIOS --toolchain DIR --stem ID --out MODULE
                         --flavor 0 --arch-abi TAG --compiler gcc|tcc
                         [--gcc PATH | --tcc PATH]

Progress goes to standard output, one line per step, each beginning with
its step name ("dump:", "emit:", "compile:", "self-check:"); the last line
is "PSX_BIOS_MODULE_PUBLISHED <module>". The module is compiled and checked
under a temporary name beside MODULE and then renamed into place.

The image's description comes from the image itself (size, CRC-32, word sum,
SHA-256) and from its profile, "bios_profiles/<ID>.json" in the toolchain
folder when present: the kernel window copied from ROM to RAM
(kbless_ram_lo, kbless_ram_hi, kbless_rom_off), the anchors
(shell_entry_phys, deliver_event_ret), the kernel bodies
([[entry, start, end], ...]), the patch ranges ([[start, end], ...]), the
ROM's own functions (rom_functions: [entry, ...]), the vector stubs the
kernel copies from its code to low RAM (vector_stubs: [[vector, stub], ...]
with vectors 0x80, 0xA0, 0xB0, 0xC0) and the kernel's character output
function (tty_function; recorded only: its characters reach the runtime's TTY
through the bus like any other store to the output port).

The module's dispatch calls the runtime's kernel-call hook at the A0, B0 and
C0 vectors and at the shell entry, and runs its own functions: ROM code
always, kernel bodies only while the runtime blesses them, vector stubs only
while RAM still holds the words they were built from. An exception may
return into the middle of a function, so every instruction of a translated
function is an entry. Every other PC goes to the runtime's interpreter
entry. Functions are translated by the MIPS translator (mips_translate.py
beside this script, headers in the toolchain's "include" folder) when it is
there; a function it cannot translate is left to the interpreter.
"""
import argparse
import ctypes
import hashlib
import json
import os
import struct
import subprocess
import sys
import zlib

ABI_VERSION = 2
CODEGEN_HASH = 0x976CEF21
# This builder's own output stamp: raised whenever the code it emits changes,
# so that modules an older builder left in the cache are rebuilt (2: RAM
# loads step aside to the bus while the read watch is armed).
BUILDER_STAMP = 2
IMAGE_SIZE = 524288
ROM_BASE = 0xBFC00000
# Low-RAM vectors whose four-word stubs the kernel copies from its own code.
VECTORS = (0x80, 0xA0, 0xB0, 0xC0)
STUB_WORDS = 4

GLUE = r"""
#include <stddef.h>
#include <stdint.h>
%(functions)s
#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

%(cpu_type)s
typedef struct {
  uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret, size, crc32,
      image_wordsum;
  const char *sha256;
  const char *image_id;
  uint32_t builtin;
} KvImage;
typedef struct {
  const KvImage *image;
  void (*dispatch)(KvCpu *cpu, uint32_t pc);
  uint32_t (*call)(KvCpu *cpu, uint32_t pc, uint32_t ret);
  const uint32_t (*bodies)[3];
  uint32_t body_count;
  const uint32_t (*patches)[2];
  uint32_t patch_count;
  int (*is_entry)(KvCpu *cpu, uint32_t pc);
} KvBackend;
typedef struct {
  uint64_t size;
  void *arith_overflow, *break_trap, *unaligned_access, *rfe_escape_check;
  int (*dirty_ram_dispatch)(KvCpu *cpu, uint32_t pc, uint32_t ret);
  void *dirty_ram_is_dirty, *dirty_ram_text_native_ok;
  int (*kernel_bless_dispatchable)(uint32_t entry);
  void *game_address_in_text, *fntrace_is_game_started, *fntrace_record, *trace_dispatch, *log_probe;
  void *segment_miss_record_kind;
  int (**bios_hle_hook)(KvCpu *cpu, uint32_t vector);
  int32_t *dispatch_depth;
  void *rest[7];
} KvHost;

static const KvHost *kv_host;
/* Recorders the running program exports by name. They are bound weakly: the
 * builder's self-check loads the module where they are absent. */
extern void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                uint32_t a2, uint32_t a3, uint32_t ra) __attribute__((weak));
extern int debug_server_dirty_break_maybe_pause(uint32_t target, KvCpu *cpu) __attribute__((weak));
%(flush_decl)s
typedef void (*KvFn)(KvCpu *);
/* Every PC a translated function can be entered at, with the function that
 * holds it (its entry names the function for the blessing verdict). */
typedef struct { uint32_t pc, owner; KvFn fn; } KvEntry;
/* A low-RAM vector stub and the words it was translated from. */
typedef struct { uint32_t pc; uint32_t words[4]; } KvStub;

static const KvEntry kv_entries[] = {
%(entries)s
  {0xFFFFFFFFu, 0, NULL}};
static const uint32_t kv_entry_count = %(entry_count)d;
static const KvStub kv_stubs[] = {
%(stubs)s
  {0, {0, 0, 0, 0}}};
static const uint32_t kv_stub_count = %(stub_count)du;
static const uint32_t kv_bodies[][3] = {
%(bodies)s
  {0, 0, 0}};
static const uint32_t kv_patches[][2] = {
%(patches)s
  {0, 0}};
static const KvImage kv_image = {
  0x%(kbless_ram_lo)08Xu, 0x%(kbless_ram_hi)08Xu, 0x%(kbless_rom_off)08Xu, 0x%(shell_entry_phys)08Xu,
  0x%(deliver_event_ret)08Xu, %(size)du, 0x%(crc32)08Xu, 0x%(wordsum)08Xu, "%(sha256)s", "%(stem)s", 0};

/* Vector PCs are taken in KSEG0 form whatever segment the call came through. */
static uint32_t kv_canonical(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  return phys < 0x200u ? (0x80000000u | phys) : pc;
}

static const KvEntry *kv_lookup(uint32_t pc) {
  uint32_t lo = 0, hi = kv_entry_count;
  pc = kv_canonical(pc);
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (kv_entries[mid].pc < pc) lo = mid + 1; else hi = mid;
  }
  return (lo < kv_entry_count && kv_entries[lo].pc == pc) ? &kv_entries[lo] : NULL;
}

/* A stub runs natively only while RAM still holds the words it was
 * translated from (a program may install its own vectors). */
static int kv_stub_intact(KvCpu *cpu, uint32_t owner) {
  for (uint32_t i = 0; i < kv_stub_count; ++i) {
    if (kv_stubs[i].pc != owner) continue;
    for (uint32_t w = 0; w < 4; ++w)
      if (cpu->read_word(owner + 4 * w) != kv_stubs[i].words[w]) return 0;
    return 1;
  }
  return 1;
}

static int kv_is_body(uint32_t pc) {
  uint32_t lo = 0, hi = %(body_count)du;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (kv_bodies[mid][0] < pc) lo = mid + 1; else hi = mid;
  }
  return lo < %(body_count)du && kv_bodies[lo][0] == pc;
}

/* Runs guest code from pc until it returns (PC field 0) or reaches stop. */
static void kv_run(KvCpu *cpu, uint32_t pc, uint32_t stop) {
  const uint32_t first = pc;
  while (pc != 0 && pc != stop) {
    const uint32_t vector = pc & 0x1FFFFFFFu;
    /* Every dispatch the backend is asked for goes through the function
     * trace and the dirty break; kernel calls are recorded with the
     * function number from t1. */
    if (kv_host->fntrace_record) ((void (*)(KvCpu *, uint32_t))kv_host->fntrace_record)(cpu, pc);
    if (debug_server_dirty_break_maybe_pause) debug_server_dirty_break_maybe_pause(pc, cpu);
    if ((vector == 0xA0u || vector == 0xB0u || vector == 0xC0u) && psx_bioscall_record)
      psx_bioscall_record(vector, cpu->gpr[9], pc, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[31]);
    if ((vector == 0xA0u || vector == 0xB0u || vector == 0xC0u ||
         (kv_image.shell_entry_phys && vector == kv_image.shell_entry_phys)) &&
        kv_host->bios_hle_hook && *kv_host->bios_hle_hook && (*kv_host->bios_hle_hook)(cpu, vector)) {
      /* Answered natively: the call returns to its caller. */
      if (pc == first) {
        cpu->pc = 0;
        return;
      }
      pc = cpu->gpr[31];
      continue;
    }
    const KvEntry *e = kv_lookup(pc);
    if (e && (!kv_is_body(e->owner) || kv_host->kernel_bless_dispatchable(e->owner)) &&
        kv_stub_intact(cpu, e->owner)) {
      cpu->pc = pc;
      e->fn(cpu);
      kv_flush_pending();
    } else if (!kv_host->dirty_ram_dispatch(cpu, pc, stop)) {
      cpu->pc = 0;
      return;
    }
    pc = cpu->pc;
  }
}

static void kv_dispatch(KvCpu *cpu, uint32_t pc) { kv_run(cpu, pc, 0); }
static uint32_t kv_call(KvCpu *cpu, uint32_t pc, uint32_t ret) {
  kv_run(cpu, pc, ret);
  if (cpu->pc == ret) cpu->pc = 0;
  return cpu->gpr[2];
}
static int kv_is_entry(KvCpu *cpu, uint32_t pc) {
  (void)cpu;
  return kv_lookup(pc) != NULL;
}

static const KvBackend kv_backend = {&kv_image, kv_dispatch, kv_call, kv_bodies, %(body_count)du, kv_patches,
                                     %(patch_count)du, kv_is_entry};

KV_EXPORT uint32_t psx_bios_module_abi(void) { return %(abi)du; }
KV_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return 0x%(hash)08Xu; }
KV_EXPORT uint32_t psx_bios_module_builder_stamp(void) { return %(stamp)du; }
KV_EXPORT int psx_bios_module_init(const void *callbacks, const KvHost *host) {
  if (!host || host->size < sizeof(KvHost) || !host->dirty_ram_dispatch || !host->kernel_bless_dispatchable)
    return 0;
  %(init_callbacks)s
  kv_host = host;
  return 1;
}
KV_EXPORT const KvBackend *psx_bios_module_backend(void) { return &kv_backend; }
"""


class BuildError(Exception):
    pass


def say(step, text):
    print("%s %s" % (step, text), flush=True)


def load_profile(toolchain, stem):
    path = os.path.join(toolchain, "bios_profiles", stem + ".json")
    profile = {"kbless_ram_lo": 0, "kbless_ram_hi": 0, "kbless_rom_off": 0, "shell_entry_phys": 0,
               "deliver_event_ret": 0, "kernel_bodies": [], "patch_ranges": [], "rom_functions": [],
               "vector_stubs": [], "tty_function": 0}
    if os.path.isfile(path):
        with open(path) as f:
            given = json.load(f)
        for key in profile:
            if key in given:
                profile[key] = given[key]
    bodies = sorted(tuple(int(v) & 0xFFFFFFFF for v in row) for row in profile["kernel_bodies"])
    if any(len(row) != 3 for row in bodies) or len(bodies) > 16384:
        raise BuildError("profile %s: kernel bodies must be at most 16384 rows of [entry, start, end]" % path)
    patches = sorted(tuple(int(v) & 0xFFFFFFFF for v in row) for row in profile["patch_ranges"])
    if any(len(row) != 2 for row in patches):
        raise BuildError("profile %s: patch ranges must be rows of [start, end]" % path)
    profile["kernel_bodies"], profile["patch_ranges"] = bodies, patches
    profile["rom_functions"] = sorted(set(int(v) & 0xFFFFFFFF for v in profile["rom_functions"]))
    stubs = sorted(tuple(int(v) & 0xFFFFFFFF for v in row) for row in profile["vector_stubs"])
    if any(len(row) != 2 or row[0] & 0x1FFFFFFF not in VECTORS for row in stubs):
        raise BuildError("profile %s: vector stubs must be rows of [vector, stub] with a vector among %s" %
                         (path, ", ".join("0x%X" % v for v in VECTORS)))
    profile["vector_stubs"] = stubs
    profile["tty_function"] = int(profile["tty_function"]) & 0xFFFFFFFF
    return profile


def translate(toolchain, image, profile):
    """C text of the translated functions, the kernel bodies' rows [entry,
    start, end] covering every byte the translated code was built from, and
    the functions themselves. The kernel bodies come from the kernel window,
    the ROM functions from the image, the vector stubs from the kernel code
    the kernel copies to the low-RAM vectors. Nothing when the translator is
    absent."""
    here = os.path.dirname(os.path.abspath(__file__))
    if not os.path.isfile(os.path.join(here, "mips_translate.py")):
        return "", [], []
    sys.path.insert(0, here)
    import mips_translate  # noqa: E402 (the code generator's translator)
    lo, hi, rom_off = profile["kbless_ram_lo"], profile["kbless_ram_hi"], profile["kbless_rom_off"]
    have_window = lo < hi and rom_off + (hi - lo) <= len(image)
    window = mips_translate.Image(lo, image[rom_off:rom_off + (hi - lo)]) if have_window else None
    rom = mips_translate.Image(ROM_BASE, image)
    functions, rows, seen = [], [], set()

    def add(source, entry):
        if entry in seen:
            return None
        try:
            fn = mips_translate.discover(source, entry)
        except mips_translate.TranslateError as e:
            say("emit:", "0x%08X left to the interpreter (%s)" % (entry, e))
            return None
        seen.add(entry)
        functions.append(fn)
        return fn

    if window:
        for entry, _start, _end in profile["kernel_bodies"]:
            fn = add(window, entry)
            if fn:
                rows.append((entry, min(a for a, _n in fn.ranges), max(a + n for a, n in fn.ranges)))
    for entry in profile["rom_functions"]:
        if (entry & 0x1FFFFFFF) - (ROM_BASE & 0x1FFFFFFF) < len(image):
            add(rom, entry)
    if window:
        for vector, stub in profile["vector_stubs"]:
            if window.contains(stub, STUB_WORDS * 4):
                add(mips_translate.Image(vector, window.range_bytes(stub, STUB_WORDS * 4)), 0x80000000 | vector)
    if not functions:
        return "", [], []
    return mips_translate.emit_module(functions, cps=True), rows, functions


def entry_rows(functions):
    """(pc, owner entry) of every instruction a translated function can be
    entered at (an exception may return into the middle of one); a PC shared
    by several functions belongs to the one that starts there, else to the
    first."""
    owners = {}
    for fn in functions:
        for pc in fn.normal:
            if pc == fn.entry or pc not in owners:
                owners[pc] = fn.entry
    return sorted(owners.items())


def emit(toolchain, image, stem, profile):
    words = struct.unpack("<%dI" % (len(image) // 4), image)
    functions, translated, fns = translate(toolchain, image, profile)
    rows = entry_rows(fns)
    if translated:
        # The verdicts cover every byte each translated body was built from.
        covered = {entry: (entry, start, end) for entry, start, end in translated}
        profile = dict(profile)
        profile["kernel_bodies"] = sorted(covered.get(row[0], row) for row in profile["kernel_bodies"])
    stub_words = []
    for vector, stub in profile["vector_stubs"]:
        lo, rom_off = profile["kbless_ram_lo"], profile["kbless_rom_off"]
        at = rom_off + (stub - lo)
        if any(fn.entry == 0x80000000 | vector for fn in fns) and 0 <= at and at + 16 <= len(image):
            stub_words.append((0x80000000 | vector,) + struct.unpack_from("<4I", image, at))
    fields = dict(profile)
    fields.update({
        "functions": functions,
        "cpu_type": "typedef CPUState KvCpu;" if functions else "typedef struct KvCpu { uint32_t gpr[32]; uint32_t pc; uint32_t (*read_word)(uint32_t); } KvCpu;",
        "flush_decl": "static void kv_flush_pending(void) { kv_flush(); }" if functions else
                      "static void kv_flush_pending(void) {}",
        "init_callbacks": "if (!callbacks) return 0; overlay_init((const PSXOverlayCallbacks *)callbacks);"
                          if functions else "(void)callbacks;",
        "entries": "\n".join("  {0x%08Xu, 0x%08Xu, (KvFn)func_%08X}," % (pc, owner, owner) for pc, owner in rows),
        "stubs": "\n".join("  {0x%08Xu, {0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu}}," % row for row in stub_words),
        "stub_count": len(stub_words),
        "entry_count": len(rows),
        "bodies": "\n".join("  {0x%08Xu, 0x%08Xu, 0x%08Xu}," % row for row in profile["kernel_bodies"]),
        "body_count": len(profile["kernel_bodies"]),
        "patches": "\n".join("  {0x%08Xu, 0x%08Xu}," % row for row in profile["patch_ranges"]),
        "patch_count": len(profile["patch_ranges"]),
        "size": len(image),
        "crc32": zlib.crc32(image) & 0xFFFFFFFF,
        "wordsum": sum(words) & 0xFFFFFFFF,
        "sha256": hashlib.sha256(image).hexdigest(),
        "stem": stem,
        "abi": ABI_VERSION,
        "hash": CODEGEN_HASH,
        "stamp": BUILDER_STAMP,
    })
    return GLUE % fields, len(fns)


def compile_module(args, source_path, module_path):
    if args.compiler == "tcc":
        cc = [args.tcc or "tcc"]
    else:
        cc = [args.gcc or "gcc"]
    include = os.path.join(args.toolchain, "include")
    command = cc + ["-shared", "-fPIC", "-O1", "-fvisibility=hidden", "-I", include, "-o", module_path, source_path]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise BuildError("compiler failed (%d):\n%s" % (done.returncode, done.stdout))


def self_check(module_path, crc):
    lib = ctypes.CDLL(os.path.abspath(module_path))
    for name in ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init",
                 "psx_bios_module_backend"):
        if not hasattr(lib, name):
            raise BuildError("the module does not export %s" % name)
    lib.psx_bios_module_abi.restype = ctypes.c_uint32
    lib.psx_bios_module_codegen_hash.restype = ctypes.c_uint32
    if lib.psx_bios_module_abi() != ABI_VERSION or lib.psx_bios_module_codegen_hash() != CODEGEN_HASH:
        raise BuildError("the module answers another ABI or code-generation hash")
    lib.psx_bios_module_backend.restype = ctypes.POINTER(ctypes.c_void_p)
    image = ctypes.cast(lib.psx_bios_module_backend()[0], ctypes.POINTER(ctypes.c_uint32))
    if image[6] != crc:
        raise BuildError("the module describes CRC %08X, the image is %08X" % (image[6], crc))


def main(argv):
    parser = argparse.ArgumentParser(description="Builds a BIOS module.")
    parser.add_argument("--dump", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--stem", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--flavor", default="0")
    parser.add_argument("--arch-abi", default="")
    parser.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    parser.add_argument("--gcc")
    parser.add_argument("--tcc")
    args = parser.parse_args(argv)

    tmp_source = args.out + ".build.c"
    tmp_module = args.out + ".build.so"
    try:
        with open(args.dump, "rb") as f:
            image = f.read(IMAGE_SIZE + 1)
        if len(image) != IMAGE_SIZE:
            raise BuildError("%s is %d bytes, not a %d-byte BIOS image" % (args.dump, len(image), IMAGE_SIZE))
        crc = zlib.crc32(image) & 0xFFFFFFFF
        say("dump:", "%s %s (%d bytes, CRC-32 %08X)" % (args.stem, args.dump, len(image), crc))
        profile = load_profile(args.toolchain, args.stem)
        source, count = emit(args.toolchain, image, args.stem, profile)
        say("emit:", "%d functions, %d kernel bodies, %d patch ranges" %
            (count, len(profile["kernel_bodies"]), len(profile["patch_ranges"])))
        with open(tmp_source, "w") as f:
            f.write(source)
        say("compile:", "%s %s" % (args.compiler, os.path.basename(args.out)))
        compile_module(args, tmp_source, tmp_module)
        say("self-check:", "exports, ABI %d, code-generation hash %08X, CRC %08X" % (ABI_VERSION, CODEGEN_HASH, crc))
        self_check(tmp_module, crc)
        os.replace(tmp_module, args.out)
    except (OSError, ValueError, TypeError, BuildError) as e:
        print("error: %s" % e, flush=True)
        return 1
    finally:
        for path in (tmp_source, tmp_module):
            if os.path.exists(path):
                os.remove(path)
    print("PSX_BIOS_MODULE_PUBLISHED %s" % args.out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
