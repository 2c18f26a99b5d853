// BIOS modules. A BIOS image that the player supplies is identified by size
// and CRC-32, built once by the builder script beside the executable into a
// shared library in the cache, then checked (exports, ABI, code-generation
// hash, backend descriptor), handed the runtime's callback tables and
// registered as a BIOS backend. The builder is started from an argument
// vector; its progress lines are passed on to the launcher.
#include "core/bios_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios_hle.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/frame_counter.h"
#include "core/hash.h"
#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/outside_file.h"
#include "core/services.h"
#include "core/site_tables.h"
#include "core/trace_hooks.h"
#include "core/traps.h"
#include "kelvantor_openbios.h"

extern char **environ;

// Dispatch counters of the interpreted dispatch, handed to BIOS modules.
extern "C" {
__attribute__((weak)) uint64_t g_dispatch_static_hits = 0;
__attribute__((weak)) int32_t g_psx_bail_flattened = 0;
}

namespace {

constexpr uint32_t kImageSize = 524288u;
constexpr long kMaxBiosFile = 8L * 1024 * 1024;
constexpr size_t kToolPathMax = 1099;
constexpr size_t kCachePathMax = 1399;
constexpr size_t kCommandMax = 6143;
constexpr size_t kDirPathMax = 1200;

// The open BIOS built with this tree.
const PsxKnownBiosImage kOpenBiosIdentity = {KV_OPENBIOS_IMAGE_ID, "Kelvantor open BIOS", KV_OPENBIOS_CRC32,
                                             KV_OPENBIOS_SIZE};

char s_last_message[512] = "";
PsxBiosModuleProgressFn s_progress = nullptr;
void *s_progress_ctx = nullptr;

void note(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
  va_end(ap);
  std::printf("psx_bios_module: %s\n", s_last_message);
  std::fflush(stdout);
}

void progress(float fraction, const char *text) {
  if (s_progress) s_progress(s_progress_ctx, fraction, text);
}

// Copies the message into the caller's buffer (truncated) and answers null.
const BiosBackend *fail_message(char *message, size_t size, const std::string &text) {
  if (message && size) std::snprintf(message, size, "%s", text.c_str());
  return nullptr;
}

bool is_regular_file(const char *path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool format_path(char *out, size_t cap, const char *fmt, const char *a, const char *b = nullptr) {
  const int n = b ? std::snprintf(out, cap, fmt, a, b) : std::snprintf(out, cap, fmt, a);
  return n > 0 && size_t(n) <= kToolPathMax && size_t(n) < cap;
}

// An executable named `name` in one of the PATH folders.
bool on_search_path(const char *name) {
  const char *path = std::getenv("PATH");
  if (!path) return false;
  std::string all(path);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (is_regular_file(candidate.c_str()) && ::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct Identity {
  bool readable = false;
  uint32_t size = 0;
  uint32_t crc = 0;
  const PsxKnownBiosImage *known = nullptr;
};

Identity identify(const char *bios_path) {
  Identity id;
  std::vector<uint8_t> data;
  if (!bios_path || !KelvantorV4::read_outside_file(bios_path, kMaxBiosFile, data, nullptr) || data.empty()) return id;
  const size_t n = data.size();
  id.readable = true;
  id.size = static_cast<uint32_t>(n);
  id.crc = crc32_compute(data.data(), data.size());
  id.known = psx_bios_module_identity(id.crc, id.size);
  return id;
}

// Creates every parent folder of `path` (mode 0755).
bool make_parent_dirs(const char *path) {
  const size_t len = std::strlen(path);
  if (len >= kDirPathMax) return false;
  std::string prefix;
  for (size_t i = 0; i < len; ++i) {
    if ((path[i] == '/' || path[i] == '\\') && i > 0) {
      prefix.assign(path, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Runs the builder with an argument vector (no shell), reports its lines
// and answers its exit status (-1 when it did not exit normally).
int run_builder(const std::vector<std::string> &args) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  FILE *out = ::fdopen(fds[0], "r");
  std::string line;
  auto report = [&line]() {
    std::printf("%s\n", line.c_str());
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.find("opcode 0x2F") != std::string::npos) return;
    std::string text = line.substr(0, 199);
    struct Prefix {
      const char *prefix;
      float fraction;
      const char *text;  // null: the line itself
    } const prefixes[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\u2026"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
        {"self-check:", 0.90f, "Checking the built backend\u2026"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    for (const Prefix &p : prefixes) {
      if (text.rfind(p.prefix, 0) == 0) {
        progress(p.fraction, p.text ? p.text : text.c_str());
        return;
      }
    }
    progress(-1.0f, text.c_str());
  };
  if (out) {
    int c;
    while ((c = std::fgetc(out)) != EOF) {
      if (c == '\n') {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        report();
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    if (!line.empty()) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      report();
    }
    std::fclose(out);
  } else {
    ::close(fds[0]);
  }
  std::fflush(stdout);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Shows an argument as it would be quoted on a command line (for the log).
std::string log_quoted(const std::string &s) { return "\"" + s + "\""; }

// Builds the module into cache_path; false with the reason in the buffer.
bool build(const Identity &id, const char *bios_path, const BiosToolchainProbe &probe, const char *cache_path,
           char *message, size_t size) {
  const char *compiler = probe.use_gcc ? "gcc" : "tcc";
  std::vector<std::string> args = {
      probe.python, probe.script, "--dump",   bios_path,  "--toolchain", probe.toolchain, "--stem",
      id.known->id, "--out",      cache_path, "--flavor", "0",           "--arch-abi",    PSX_BIOS_MODULE_ARCH_ABI,
      "--compiler", compiler};
  if (!probe.use_gcc) {
    args.push_back("--tcc");
    args.push_back(probe.tcc);
  } else if (probe.compiler[0]) {
    args.push_back("--gcc");
    args.push_back(probe.compiler);
  }
  std::string shown = log_quoted(probe.python) + " " + log_quoted(probe.script);
  for (size_t i = 2; i < args.size(); i += 2) {
    const bool plain =
        args[i] == "--stem" || args[i] == "--flavor" || args[i] == "--arch-abi" || args[i] == "--compiler";
    shown += " " + args[i] + " " + (plain ? args[i + 1] : log_quoted(args[i + 1]));
  }
  if (shown.size() > kCommandMax) return fail_message(message, size, "build command too long") != nullptr;

  note("building %s backend from %s with %s (one-time; this can take a while)", id.known->id, bios_path, compiler);
  progress(0.02f, "Starting the BIOS build\u2026");
  std::printf("psx_bios_module: %s\n", shown.c_str());
  std::fflush(stdout);
  const int status = run_builder(args);
  if (status != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", status);
    return fail_message(message, size, text) != nullptr;
  }
  if (!is_regular_file(cache_path))
    return fail_message(message, size, "builder reported success but wrote no module") != nullptr;
  return true;
}

}  // namespace

extern "C" {

const PsxKnownBiosImage *psx_bios_module_identity(uint32_t crc32, uint32_t size) {
  if (const PsxKnownBiosImage *k = psx_bios_module_known_id(crc32, size)) return k;
  if (size == kOpenBiosIdentity.size && crc32 == kOpenBiosIdentity.crc32) return &kOpenBiosIdentity;
  return nullptr;
}

void psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void *context) {
  s_progress = callback;
  s_progress_ctx = context;
}

const char *psx_bios_module_last_message(void) { return s_last_message; }

int psx_bios_module_probe_toolchain(const char *exe_dir, BiosToolchainProbe *p) {
  if (!exe_dir || !p) return 0;
  *p = BiosToolchainProbe{};
  if (!format_path(p->toolchain, sizeof p->toolchain, "%s/overlay_toolchain", exe_dir) ||
      !format_path(p->python, sizeof p->python, "%s/python/bin/python3", p->toolchain) ||
      !format_path(p->script, sizeof p->script, "%s/bios_module_build.py", p->toolchain) ||
      !format_path(p->marker, sizeof p->marker, "%s/kelvantor-bios", p->toolchain) ||
      !format_path(p->tcc, sizeof p->tcc, "%s/tcc/tcc", p->toolchain))
    return 0;
  if (!is_regular_file(p->python) || !is_regular_file(p->script) || !is_regular_file(p->marker)) return 0;
  p->has_tcc = is_regular_file(p->tcc) ? 1 : 0;
  char txt[1100];
  if (format_path(txt, sizeof txt, "%s/compiler.txt", p->toolchain)) {
    if (FILE *f = std::fopen(txt, "r")) {
      char line[1100] = "";
      if (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = '\0';
        if (n && is_regular_file(line)) std::snprintf(p->compiler, sizeof p->compiler, "%s", line);
      }
      std::fclose(f);
    }
  }
  if (p->compiler[0]) {
    p->use_gcc = 1;
    return 1;
  }
  p->use_gcc = (on_search_path("gcc") || on_search_path("cc") || on_search_path("clang")) ? 1 : 0;
  return (p->use_gcc || p->has_tcc) ? 1 : 0;
}

int psx_bios_module_supported(const char *exe_dir) {
  BiosToolchainProbe probe;
  return psx_bios_bundled() && psx_bios_module_probe_toolchain(exe_dir, &probe) ? 1 : 0;
}

int psx_bios_module_cache_path(const char *exe_dir, const char *image_id, uint32_t crc32, char *buffer, size_t size) {
  if (!exe_dir || !image_id || !buffer || size == 0) return 0;
  const int n = std::snprintf(buffer, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", exe_dir,
                              PSX_BIOS_MODULE_ARCH_ABI, static_cast<int>(PSX_BIOS_MODULE_ABI_VERSION),
                              PSX_BIOS_MODULE_CODEGEN_HASH, static_cast<int>(PSX_BIOS_MODULE_FLAVOR), image_id, crc32);
  return (n > 0 && size_t(n) < size) ? 1 : 0;
}

int psx_bios_module_is_cached(const char *bios_path, const char *exe_dir) {
  const Identity id = identify(bios_path);
  if (!id.known) return 0;
  char path[kCachePathMax + 1];
  return psx_bios_module_cache_path(exe_dir, id.known->id, id.crc, path, sizeof path) && is_regular_file(path) ? 1 : 0;
}

void psx_bios_module_fill_callbacks(BiosModuleHostTable *t) {
  std::memset(t, 0, sizeof *t);
  t->size = sizeof *t;
  t->arith_overflow = reinterpret_cast<void *>(&psx_arith_overflow);
  t->break_trap = reinterpret_cast<void *>(&psx_break);
  t->unaligned_access = reinterpret_cast<void *>(&psx_unaligned_access);
  t->rfe_escape_check = reinterpret_cast<void *>(&psx_rfe_escape_check);
  t->dirty_ram_dispatch = reinterpret_cast<void *>(&dirty_ram_dispatch);
  t->dirty_ram_is_dirty = reinterpret_cast<void *>(&dirty_ram_is_dirty);
  t->dirty_ram_text_native_ok = reinterpret_cast<void *>(&dirty_ram_text_native_ok);
  t->kernel_bless_dispatchable = reinterpret_cast<void *>(&psx_kernel_bless_dispatchable);
  t->game_address_in_text = reinterpret_cast<void *>(&psx_game_address_in_text);
  t->fntrace_is_game_started = reinterpret_cast<void *>(&fntrace_is_game_started);
  t->fntrace_record = reinterpret_cast<void *>(&fntrace_record);
  t->debug_server_trace_dispatch = reinterpret_cast<void *>(&debug_server_trace_dispatch);
  t->debug_server_log_probe = reinterpret_cast<void *>(&debug_server_log_probe);
  t->segment_miss_record_kind = reinterpret_cast<void *>(&psx_segment_miss_record_kind);
  t->bios_hle_hook = reinterpret_cast<void *>(&g_psx_bios_hle_hook);
  t->dispatch_depth = &g_psx_dispatch_depth;
  t->dispatch_static_hits = &g_dispatch_static_hits;
  t->debug_current_func_addr = &g_debug_current_func_addr;
  t->bail_flattened = &g_psx_bail_flattened;
  t->ram_mask = &g_psx_ram_mask;
  t->frame_count = &s_frame_count;
  t->mod_guest_functions = &g_psx_mod_guest_functions;
  t->mod_dispatch_guest_function = reinterpret_cast<void *>(&psx_svc_mod_dispatch_guest_function);
}

const BiosBackend *psx_bios_module_load(const char *module_path, char *message, size_t size) {
  if (!is_regular_file(module_path)) return fail_message(message, size, "module file missing");
  void *lib = ::dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *err = ::dlerror();
    return fail_message(message, size, err ? err : "dlopen failed");
  }
  auto refuse = [&](const std::string &why) {
    ::dlclose(lib);
    return fail_message(message, size, why);
  };
  using AbiFn = uint32_t (*)();
  using InitFn = int (*)(const PSXOverlayCallbacks *, BiosModuleHostTable *);
  using BackendFn = const BiosBackend *(*)();
  auto abi = reinterpret_cast<AbiFn>(::dlsym(lib, "psx_bios_module_abi"));
  auto hash = reinterpret_cast<AbiFn>(::dlsym(lib, "psx_bios_module_codegen_hash"));
  auto init = reinterpret_cast<InitFn>(::dlsym(lib, "psx_bios_module_init"));
  auto backend_fn = reinterpret_cast<BackendFn>(::dlsym(lib, "psx_bios_module_backend"));
  if (!abi || !hash || !init || !backend_fn) return refuse("not a BIOS module (exports missing)");
  char text[96];
  if (const uint32_t a = abi(); a != PSX_BIOS_MODULE_ABI_VERSION) {
    std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", a,
                  static_cast<uint32_t>(PSX_BIOS_MODULE_ABI_VERSION));
    return refuse(text);
  }
  if (const uint32_t h = hash(); h != PSX_BIOS_MODULE_CODEGEN_HASH) {
    std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", h, PSX_BIOS_MODULE_CODEGEN_HASH);
    return refuse(text);
  }
  auto stamp = reinterpret_cast<AbiFn>(::dlsym(lib, "psx_bios_module_builder_stamp"));
  if (const uint32_t st = stamp ? stamp() : 0; st != PSX_BIOS_MODULE_BUILDER_STAMP) {
    std::snprintf(text, sizeof text, "builder stamp %u != host %u", st, PSX_BIOS_MODULE_BUILDER_STAMP);
    return refuse(text);
  }
  // The table must outlive the call: the module keeps pointers into it.
  static BiosModuleHostTable host;
  psx_bios_module_fill_callbacks(&host);
  // Null while the module loader has not filled its table.
  const PSXOverlayCallbacks *callbacks = module_hook::callbacks();
  if (!init(callbacks, &host)) return refuse("module init refused the callback tables");
  const BiosBackend *b = backend_fn();
  if (!b || !b->image || !b->dispatch || !b->call) return refuse("module descriptor incomplete");
  if (!psx_bios_register(b)) return refuse("backend registry full");
  note("loaded %s (%s, CRC %08X)", module_path, b->image->image_id ? b->image->image_id : "?", b->image->crc32);
  return b;
}

const BiosBackend *psx_bios_module_acquire(const char *bios_path, const char *exe_dir, int build_allowed, char *message,
                                           size_t size) {
  if (!psx_bios_bundled()) return fail_message(message, size, "no bundled backend (setup host)");
  const Identity id = identify(bios_path);
  if (!id.readable) return fail_message(message, size, "cannot read the BIOS file");
  if (!id.known || id.size != kImageSize)
    return fail_message(message, size, "no shipped profile matches this image (size/CRC)");
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const BiosImageInfo *img = psx_bios_registry[i]->image;
    if (img->crc32 == id.crc && img->size == kImageSize) return psx_bios_registry[i];
  }
  char cache[kCachePathMax + 1];
  if (!exe_dir || !psx_bios_module_cache_path(exe_dir, id.known->id, id.crc, cache, sizeof cache))
    return fail_message(message, size, "cache path too long");
  char why[512];
  if (is_regular_file(cache)) {
    if (const BiosBackend *b = psx_bios_module_load(cache, why, sizeof why)) return b;
    note("cached module %s rejected: %s (rebuilding)", cache, why);
    std::remove(cache);
  }
  BiosToolchainProbe probe;
  if (!build_allowed || !psx_bios_module_probe_toolchain(exe_dir, &probe))
    return fail_message(
        message, size, build_allowed ? "no overlay toolchain beside the executable (or no compiler)" : "not built yet");
  if (!make_parent_dirs(cache)) return fail_message(message, size, "cannot create the cache folder");
  if (!build(id, bios_path, probe, cache, message, size)) return nullptr;
  if (const BiosBackend *b = psx_bios_module_load(cache, why, sizeof why)) return b;
  char text[600];
  std::snprintf(text, sizeof text, "freshly built module rejected: %s", why);
  return fail_message(message, size, text);
}

}  // extern "C"

// --- Bounded runs of the active backend ---

namespace {

struct BoundedRun {
  jmp_buf stop;
  uint64_t until = 0;
  int (*done)(void *) = nullptr;
  void *context = nullptr;
  int finished = 0;
};
BoundedRun *s_bounded = nullptr;

void bounded_sample(uint64_t cycle, uint32_t) {
  BoundedRun *r = s_bounded;
  if (!r) return;
  if (r->done && r->done(r->context)) {
    r->finished = 1;
    std::longjmp(r->stop, 1);
  }
  if (cycle >= r->until) std::longjmp(r->stop, 1);
}

}  // namespace

extern "C" int psx_bios_module_run_until(CPUState *cpu, uint32_t pc, uint64_t cycle_budget, int (*done)(void *context),
                                         void *context) {
  if (!cpu || s_bounded) return 0;
  BoundedRun run;
  run.until = psx_get_cycle_count() + cycle_budget;
  run.done = done;
  run.context = context;
  const PsxCycleSampleHook saved_hook = psx_cycle_sample_hook;
  const uint32_t saved_period = psx_cycle_sample_period;
  const int32_t saved_depth = g_psx_dispatch_depth;
  const int32_t saved_active = g_dirty_interp_active;
  const int32_t saved_phase = g_exec_phase;
  s_bounded = &run;
  psx_cycle_sample_hook = bounded_sample;
  psx_cycle_sample_period = 4096;
  if (setjmp(run.stop) == 0) {
    psx_dispatch(cpu, pc);
  } else {
    // Stopped inside a device service: leave the clock as a finished
    // service would and the dispatch bookkeeping as it was on entry.
    psx_in_device_service = 0;
    psx_devices_recompute_deadline();
    g_psx_dispatch_depth = saved_depth;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
  }
  s_bounded = nullptr;
  psx_cycle_sample_hook = saved_hook;
  psx_cycle_sample_period = saved_period;
  return run.finished;
}
