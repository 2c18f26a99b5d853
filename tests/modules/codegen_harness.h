// Test harness of translated modules: runs the translator and outside tools
// from argument vectors, loads a module with dlopen, and runs one guest
// function natively and in the interpreter from the same start state.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/ps1_exe.h"
#include "modules/overlay_abi.h"

extern char **environ;

namespace codegen_test {

struct Spawned {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output and error together
};

// Runs argv[0] (searched in PATH) and collects its output.
inline Spawned spawn_capture(const std::vector<std::string> &argv) {
  Spawned r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  }
  close(fds[0]);
  return r;
}

inline std::string temp_dir() {
  const char *t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/";
}

inline std::string source_dir() { return KELVANTOR_SOURCE_DIR; }
inline std::string binary_dir() { return KELVANTOR_BINARY_DIR; }
inline std::string translator() { return source_dir() + "/tools/codegen/kelvantor-game"; }
inline std::string kernels_exe() { return binary_dir() + "/guest/codegen_kernels.exe"; }
inline std::string kernels_elf() { return binary_dir() + "/guest/codegen_kernels.elf"; }

// Temp paths this test process made; removed when it exits (only by the
// process that made them, so a forked child's exit leaves them alone).
inline void remove_at_exit(const std::string &path) {
  static std::vector<std::string> *paths = nullptr;
  static pid_t owner = 0;
  if (!paths) {
    paths = new std::vector<std::string>();
    owner = getpid();
    std::atexit([] {
      if (getpid() != owner) return;
      for (const std::string &p : *paths) spawn_capture({"rm", "-rf", p});
    });
  }
  paths->push_back(path);
}

inline std::string fresh_dir(const std::string &name) {
  std::string dir = temp_dir() + "kv_codegen_" + name + "_" + std::to_string(getpid());
  spawn_capture({"rm", "-rf", dir});
  spawn_capture({"mkdir", "-p", dir});
  remove_at_exit(dir);
  return dir;
}

// The lines of `text` that begin with `prefix`, prefix removed.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Builds the kernels module with extra translator flags; the module path,
// or "" with the translator's output in `log`.
inline std::string build_kernels(const std::string &cache, const std::vector<std::string> &extra, std::string *log,
                                 const std::string &program = "codegen_kernels") {
  const std::string guest = binary_dir() + "/guest/" + program;
  std::vector<std::string> argv = {"python3",        translator(),    "build",       "--exe",     guest + ".exe",
                                   "--seed-symbols", guest + ".elf",  "--cache-dir", cache,       "--game-id",
                                   "SLUS_000.01",    "--config-hash", "0",           "--include", source_dir()};
  if (program == "codegen_kernels") {
    argv.insert(argv.end(), {"--symbol-prefix", "k_"});
  } else {
    argv.insert(argv.end(), {"--skip-symbol-prefix", "_"});  // not the start-up code and its park loop
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  Spawned r = spawn_capture(argv);
  if (log) *log = r.output;
  std::vector<std::string> modules = lines_with(r.output, "MODULE ");
  return modules.empty() ? std::string() : modules.front();
}

// Entry addresses of a ".ranges" manifest's F records.
inline std::vector<uint32_t> manifest_entries(const std::string &so_path) {
  std::vector<uint32_t> out;
  const std::string ranges = so_path.substr(0, so_path.size() - 3) + ".ranges";
  for (const std::string &rest : lines_with(read_file(ranges), "F ")) out.push_back(std::stoul(rest, nullptr, 16));
  return out;
}

// Function symbols of a guest program's ELF file, as the translator reads them.
inline std::map<std::string, uint32_t> elf_symbols(const std::string &elf) {
  Spawned r = spawn_capture({"python3", "-B", "-c",
                             "import sys; sys.path.insert(0, sys.argv[1]); import mips_translate as m\n"
                             "for k, v in sorted(m.elf_function_symbols(open(sys.argv[2], 'rb').read()).items()):\n"
                             "    print(k, v)\n",
                             source_dir() + "/tools/codegen", elf});
  std::map<std::string, uint32_t> out;
  std::istringstream in(r.output);
  std::string name;
  uint64_t value;
  while (in >> name >> value) out[name] = static_cast<uint32_t>(value);
  return out;
}

// Function symbols of the kernels program whose names begin with k_.
inline std::map<std::string, uint32_t> kernel_symbols() {
  std::map<std::string, uint32_t> out;
  for (const auto &[name, value] : elf_symbols(kernels_elf()))
    if (name.rfind("k_", 0) == 0) out[name] = value;
  return out;
}

inline std::string base64(const std::vector<uint8_t> &in) {
  static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    const uint32_t v = in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const uint32_t v = in[i] << 16 | in[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

inline std::string pc_list(const std::vector<uint32_t> &pcs) {
  std::string s = "[";
  for (size_t i = 0; i < pcs.size(); ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", pcs[i]);
    s += (i ? ", " : "") + std::string(b);
  }
  return s + "]";
}

// A capture file of one run: `bytes` at `load`, the last `guard` of them
// being the guard word, entered at `seeds` (KSEG0) and through the other
// segments at `kuseg` and `kseg1`.
inline std::string capture_json(uint32_t load, const std::vector<uint8_t> &bytes, uint32_t guard,
                                const std::vector<uint32_t> &seeds, const std::vector<uint32_t> &kuseg = {},
                                const std::vector<uint32_t> &kseg1 = {}) {
  char head[200];
  std::snprintf(head, sizeof head,
                "  {\n    \"schema\": \"kelvantor overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                "    \"size\": %zu,\n    \"guard_bytes\": %u,\n",
                load, bytes.size(), guard);
  return std::string("[\n") + head + "    \"bytes_b64\": \"" + base64(bytes) +
         "\",\n    \"executed_pcs\": " + pc_list(seeds) + ",\n    \"dispatch_entry_pcs\": " + pc_list(seeds) +
         ",\n    \"dispatch_entry_segments\": {\"kuseg\": " + pc_list(kuseg) + ", \"kseg0\": " + pc_list(seeds) +
         ", \"kseg1\": " + pc_list(kseg1) + "},\n    \"function_entry_pcs\": [],\n    \"seeds\": " + pc_list(seeds) +
         "\n  }\n]\n";
}

typedef void (*FuncFn)(CPUState *);

struct Module {
  void *handle = nullptr;
  void (*flush)(void) = nullptr;
  std::map<uint32_t, FuncFn> funcs;
  ~Module() {
    if (handle) dlclose(handle);
  }
};

constexpr uint32_t kSentinel = 0x80000F00u;  // return address no code lives at
constexpr uint32_t kBuffer = 0x80100000u;
constexpr uint32_t kStack = 0x801FFF00u;

// The module under test (slot 0 runs callees through it).
inline Module *&current_module() {
  static Module *m = nullptr;
  return m;
}

inline void native_call(Module &m, FuncFn fn, CPUState *cpu) {
  PsxOverlayFlushFn saved = g_overlay_flush_pending_cycles;
  if (saved) saved();
  g_overlay_flush_pending_cycles = m.flush;
  const int32_t phase = g_exec_phase;
  g_exec_phase = 2;
  fn(cpu);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = saved;
  g_exec_phase = phase;
}

// Steps left to the run, nested guest calls included.
inline uint64_t &steps_left() {
  static uint64_t n = 0;
  return n;
}

// Instructions the interpreter ran inside [lo, lo + size): the program's
// text in tests that measure how much of a run stays in compiled code.
struct TextCount {
  uint32_t lo = 0;
  uint32_t size = 0;
  uint64_t interpreted = 0;
};
inline TextCount &text_count() {
  static TextCount t;
  return t;
}

// Runs from cpu->pc until the PC equals `until`: compiled functions where a
// module has one, the interpreter elsewhere. False when the step budget ran
// out or the interpreter refused a word.
inline bool run_until(CPUState *cpu, uint32_t until) {
  Module *m = current_module();
  TextCount &text = text_count();
  for (; steps_left() > 0; --steps_left()) {
    const uint32_t pc = cpu->pc;
    if (pc == until) return true;
    if (m) {
      auto it = m->funcs.find(pc);
      if (it != m->funcs.end()) {
        native_call(*m, it->second, cpu);
        if (cpu->pc == 0) cpu->pc = cpu->gpr[31];
        continue;
      }
    }
    if (pc - text.lo < text.size) ++text.interpreted;
    g_unsupported_seen = 0;
    uint32_t next = 0;
    if (!exec_one(cpu, pc, &next)) cpu->pc = next;
    if (g_unsupported_seen) return false;
    // Every instruction boundary is a safe point, as in the session's loop:
    // an interrupt that may be delivered is taken there.
    if (cpu->pc && psx_interrupt_delivery_needed(cpu)) psx_check_interrupts_at(cpu, cpu->pc);
  }
  return false;
}

// Slot 0: a guest call made by compiled code runs to its return address.
inline void harness_dispatch_call(CPUState *cpu, uint32_t target, uint32_t return_address) {
  cpu->pc = target;
  run_until(cpu, return_address);
  cpu->pc = 0;
}

inline const PSXOverlayCallbacks *harness_callbacks() {
  static PSXOverlayCallbacks table;
  table = *overlay_loader_callbacks();
  table.dispatch_call = harness_dispatch_call;
  return &table;
}

inline bool open_module(const std::string &path, Module &m, std::string *why) {
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) {
    *why = dlerror();
    return false;
  }
  auto abi = reinterpret_cast<uint32_t (*)(void)>(dlsym(m.handle, "overlay_abi"));
  auto init = reinterpret_cast<void (*)(const PSXOverlayCallbacks *)>(dlsym(m.handle, "overlay_init"));
  m.flush = reinterpret_cast<void (*)(void)>(dlsym(m.handle, "overlay_flush_cycles"));
  if (!abi || abi() != PSX_OVERLAY_ABI_TAG || !init || !m.flush) {
    *why = "module exports do not follow the interface";
    return false;
  }
  for (uint32_t entry : manifest_entries(path)) {
    char name[32];
    std::snprintf(name, sizeof name, "func_%08X", entry);
    auto fn = reinterpret_cast<FuncFn>(dlsym(m.handle, name));
    if (!fn) {
      *why = std::string("missing ") + name;
      return false;
    }
    m.funcs[entry] = fn;
  }
  init(harness_callbacks());
  return true;
}

// A booted machine with the kernels program in RAM.
class Machine {
 public:
  bool boot(std::string *why, const std::string &exe_path = kernels_exe()) {
    static std::string bios;
    if (bios.empty()) {
      bios = temp_dir() + "kv_codegen_bios_" + std::to_string(getpid());
      std::vector<char> zeros(524288, 0);
      std::ofstream(bios, std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      remove_at_exit(bios);
    }
    memory_init(bios.c_str());
    std::string err;
    auto exe = Kelvantor::PS1ExeParser::parse_file(exe_path, err);
    if (!exe) {
      *why = err;
      return false;
    }
    gp_ = exe->header.initial_gp;
    const uint32_t load = exe->header.load_address;
    for (size_t i = 0; i + 4 <= exe->program.size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, &exe->program[i], 4);
      psx_host_write_word(load + static_cast<uint32_t>(i), w);
    }
    dirty_ram_mark_executable_range(load & 0x1FFFFFFFu, static_cast<uint32_t>(exe->program.size()));
    ram_.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    return true;
  }

  // The start state of a run: RAM as loaded plus a patterned buffer, a fresh
  // clock and cache, and the arguments.
  CPUState start(uint32_t entry, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a0 = kBuffer) {
    std::memcpy(memory_get_ram_ptr(), ram_.data(), ram_.size());
    for (uint32_t i = 0; i < 64; ++i) psx_host_write_word(kBuffer + 4 * i, i * 0x9E3779B9u ^ a1);
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_icache_reset();
    steps_left() = 5000000;
    CPUState cpu{};
    memory_attach_cpu_bus(&cpu);
    cpu.last_load_reg = 32;
    cpu.pending_load_reg = 32;
    cpu.cop0[12] = 0x40000000u;  // GTE usable, interrupts off
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[6] = a2;
    cpu.gpr[7] = a3;
    cpu.gpr[28] = gp_;
    cpu.gpr[29] = kStack;
    cpu.gpr[31] = kSentinel;
    cpu.pc = entry;
    return cpu;
  }

 private:
  std::vector<uint8_t> ram_;
  uint32_t gp_ = 0;
};

// Everything one run leaves behind.
struct Outcome {
  bool finished = false;
  CPUState cpu{};
  std::vector<uint8_t> ram;
  uint64_t cycles = 0;
};

inline Outcome capture(bool finished, const CPUState &cpu) {
  psx_cyc_batch_flush();  // batched cycles count as charged
  Outcome o;
  o.finished = finished;
  o.cpu = cpu;
  o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
  o.cycles = psx_cycle_count;
  return o;
}

// The first differences between two outcomes, by kind: "register", "hilo",
// "ram", "shadow", "load-delay", "cycles", "pc", "cop".
inline std::vector<std::string> differences(const Outcome &a, const Outcome &b) {
  std::vector<std::string> out;
  char line[200];
  char name[48];
  auto add = [&](const char *kind, const char *what, uint64_t x, uint64_t y) {
    std::snprintf(line, sizeof line, "%s: %s interpreter 0x%llX native 0x%llX", kind, what,
                  static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
    out.push_back(line);
  };
  if (a.finished != b.finished) add("finish", "run ended", a.finished, b.finished);
  for (int r = 0; r < 32; ++r) {
    if (a.cpu.gpr[r] != b.cpu.gpr[r]) {
      std::snprintf(name, sizeof name, "r%d", r);
      add("register", name, a.cpu.gpr[r], b.cpu.gpr[r]);
    }
  }
  if (a.cpu.pc != b.cpu.pc) add("pc", "pc", a.cpu.pc, b.cpu.pc);
  if (a.cpu.hi != b.cpu.hi) add("hilo", "hi", a.cpu.hi, b.cpu.hi);
  if (a.cpu.lo != b.cpu.lo) add("hilo", "lo", a.cpu.lo, b.cpu.lo);
  if (std::memcmp(a.cpu.cop0, b.cpu.cop0, sizeof a.cpu.cop0)) add("cop", "cop0", 0, 1);
  if (std::memcmp(a.cpu.cp2_data, b.cpu.cp2_data, sizeof a.cpu.cp2_data) ||
      std::memcmp(a.cpu.cp2_ctrl, b.cpu.cp2_ctrl, sizeof a.cpu.cp2_ctrl))
    add("cop", "cop2", 0, 1);
  if (a.cpu.muldiv_ready_cycle != b.cpu.muldiv_ready_cycle)
    add("cycles", "muldiv ready", a.cpu.muldiv_ready_cycle, b.cpu.muldiv_ready_cycle);
  if (a.cpu.gte_ready_cycle != b.cpu.gte_ready_cycle)
    add("cycles", "gte ready", a.cpu.gte_ready_cycle, b.cpu.gte_ready_cycle);
  for (int i = 0; i < 33; ++i) {
    if (a.cpu.load_shadow[i] != b.cpu.load_shadow[i]) {
      std::snprintf(name, sizeof name, "load_shadow[%d]", i);
      add("shadow", name, a.cpu.load_shadow[i], b.cpu.load_shadow[i]);
    }
  }
  if (a.cpu.shadow_reg != b.cpu.shadow_reg) add("shadow", "shadow_reg", a.cpu.shadow_reg, b.cpu.shadow_reg);
  if (a.cpu.last_load_reg != b.cpu.last_load_reg)
    add("shadow", "last_load_reg", a.cpu.last_load_reg, b.cpu.last_load_reg);
  if (a.cpu.pending_load_reg != b.cpu.pending_load_reg)
    add("shadow", "pending_load_reg", a.cpu.pending_load_reg, b.cpu.pending_load_reg);
  if (a.cpu.pending_load_delay != b.cpu.pending_load_delay)
    add("shadow", "pending_load_delay", a.cpu.pending_load_delay, b.cpu.pending_load_delay);
  if (a.cpu.load_delay_reg != b.cpu.load_delay_reg)
    add("load-delay", "reg", a.cpu.load_delay_reg, b.cpu.load_delay_reg);
  if (a.cpu.load_delay_value != b.cpu.load_delay_value)
    add("load-delay", "value", a.cpu.load_delay_value, b.cpu.load_delay_value);
  if (a.cpu.load_delay_age != b.cpu.load_delay_age)
    add("load-delay", "age", a.cpu.load_delay_age, b.cpu.load_delay_age);
  if (a.cycles != b.cycles) add("cycles", "guest cycles", a.cycles, b.cycles);
  if (a.ram.size() != b.ram.size()) {
    add("ram", "size", a.ram.size(), b.ram.size());
  } else {
    for (size_t i = 0; i < a.ram.size(); ++i) {
      if (a.ram[i] != b.ram[i]) {
        std::snprintf(name, sizeof name, "byte 0x%zX", i);
        add("ram", name, a.ram[i], b.ram[i]);
        break;
      }
    }
  }
  return out;
}

// Runs `entry` once in the interpreter and once through the module.
inline std::vector<std::string> compare(Machine &machine, Module &module, uint32_t entry, uint32_t a1, uint32_t a2,
                                        uint32_t a3, uint32_t a0 = kBuffer) {
  current_module() = nullptr;
  CPUState cpu = machine.start(entry, a1, a2, a3, a0);
  const bool ok_i = run_until(&cpu, kSentinel);
  const Outcome interp = capture(ok_i, cpu);

  current_module() = &module;
  cpu = machine.start(entry, a1, a2, a3, a0);
  const bool ok_n = run_until(&cpu, kSentinel);
  const Outcome native = capture(ok_n, cpu);
  current_module() = nullptr;
  std::vector<std::string> d = differences(interp, native);
  if (!ok_i) d.insert(d.begin(), "finish: the interpreter did not reach the return address");
  return d;
}

}  // namespace codegen_test
