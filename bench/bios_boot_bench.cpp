// Wall time of a boot of the open BIOS through its compiled module: from the
// reset vector, with the kernel-services test program placed for the BIOS to
// start, until the kernel parks after the program's _exit (the program's own
// run is its kernel calls and TTY lines; the boot is the kernel copy, its
// tables and the start of the program). Once with kernel blessing on, once
// with it off.
//
//   kelvantor_bench_bios_boot [BUILD_DIR [SOURCE_DIR]]
//
// BUILD_DIR (default ".") holds the open BIOS image, its symbol map and the
// guest programs; SOURCE_DIR (default BUILD_DIR/..) the builder and the
// translator. The module is built once into a temporary cache first.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/ps1_exe.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Layout {
  std::string image, program;
  uint32_t halt_loop = 0;
};

uint32_t s_halt_loop = 0;
int parked(void *cpu) { return static_cast<CPUState *>(cpu)->pc == s_halt_loop; }

// The toolchain folder beside a made-up executable folder, with the profile
// of the open BIOS taken from its symbol map.
bool stage_toolchain(const fs::path &exe_dir, const fs::path &source, const nlohmann::json &syms) {
  const fs::path tc = exe_dir / "overlay_toolchain";
  std::error_code ec;
  for (const char *d : {"python/bin", "include/core", "include/modules", "bios_profiles"})
    fs::create_directories(tc / d, ec);
  fs::create_symlink("/usr/bin/python3", tc / "python" / "bin" / "python3", ec);
  for (const char *script : {"bios_module_build.py", "mips_translate.py"})
    fs::copy_file(source / "tools" / "codegen" / script, tc / script, ec);
  for (const char *header : {"core/cpu_state.h", "modules/overlay_abi.h", "modules/overlay_codegen_hash.h"})
    fs::copy_file(source / header, tc / "include" / header, ec);
  if (ec) {
    std::fprintf(stderr, "cannot stage the toolchain: %s\n", ec.message().c_str());
    return false;
  }
  std::ofstream(tc / "kelvantor-bios") << "";
  const uint32_t lo = syms.at("__kernel_start").get<uint32_t>();
  const uint32_t rom_off = syms.at("__kernel_rom").get<uint32_t>() - 0xBFC00000u;
  const uint32_t hi = syms.at("__kernel_end").get<uint32_t>();
  std::set<uint32_t> starts;
  nlohmann::json rom = nlohmann::json::array();
  for (const auto &[name, value] : syms.items()) {
    const uint32_t a = value.get<uint32_t>();
    if (a >= 0xBFC00000u && a < 0xBFC00000u + rom_off) rom.push_back(a);
  }
  for (const auto &[name, value] : syms.items()) {
    const uint32_t a = value.get<uint32_t>();
    if (a >= lo && a < hi) starts.insert(a);
  }
  nlohmann::json bodies = nlohmann::json::array();
  for (auto it = starts.begin(); it != starts.end(); ++it) {
    const auto next = std::next(it);
    bodies.push_back({*it, *it, next == starts.end() ? hi : *next});
  }
  std::ofstream(tc / "bios_profiles" / "openbios.json")
      << nlohmann::json{{"kbless_ram_lo", lo},
                        {"kbless_ram_hi", hi},
                        {"kbless_rom_off", rom_off},
                        {"deliver_event_ret", syms.at("kv_event_return")},
                        {"kernel_bodies", bodies},
                        {"rom_functions", rom},
                        {"vector_stubs",
                         {{0x80, syms.at("kv_stub_exception")}, {0xA0, syms.at("kv_stub_a0")},
                          {0xB0, syms.at("kv_stub_b0")}, {0xC0, syms.at("kv_stub_c0")}}},
                        {"tty_function", syms.at("kv_tty_out")}}
             .dump();
  return true;
}

// A fresh machine on the image, the program's text in RAM and its header in
// the kernel's start block, the CPU at the reset vector.
bool place(CPUState &cpu, const Layout &l, uint32_t start_block) {
  psx_device_ops_set(nullptr);
  psx_mod_set_main_ram_8mb(0);
  memory_init(l.image.c_str());
  psx_cycles_reset_for_boot();
  interrupts_init();
  interp_reset_for_tests();
  dirty_ram_dispatch_reset_for_tests();
  psx_icache_reset();
  psx_kernel_bless_reset_for_tests();
  cpu = CPUState{};
  memory_attach_cpu_bus(&cpu);
  cpu.last_load_reg = 32;
  cpu.pending_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  std::string why;
  const auto exe = Kelvantor::PS1ExeParser::parse_file(l.program, why);
  if (!exe) {
    std::fprintf(stderr, "%s: %s\n", l.program.c_str(), why.c_str());
    return false;
  }
  const uint32_t load = exe->header.load_address;
  for (size_t i = 0; i < exe->program.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < exe->program.size(); ++k) w |= uint32_t(exe->program[i + k]) << (8 * k);
    psx_host_write_word(load + static_cast<uint32_t>(i), w);
  }
  dirty_ram_mark_executable_range(load & 0x1FFFFFu, static_cast<uint32_t>(exe->program.size()));
  std::ifstream in(l.program, std::ios::binary);
  std::vector<char> header(2048);
  in.read(header.data(), 2048);
  for (uint32_t i = 0; i < 2048; i += 4) {
    uint32_t w;
    std::memcpy(&w, header.data() + i, 4);
    psx_host_write_word(start_block + i, w);
  }
  cpu.cop0[12] = 0x00400000u;
  cpu.pc = 0xBFC00000u;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const fs::path build = fs::weakly_canonical(fs::absolute(argc > 1 ? argv[1] : "."));
  const fs::path source = argc > 2 ? fs::path(argv[2]) : build.parent_path();
  std::ifstream syms_in(build / "openbios" / "openbios.syms.json");
  if (!syms_in) {
    std::fprintf(stderr, "no open BIOS symbol map under %s (build the openbios_image target)\n", build.c_str());
    return 1;
  }
  const nlohmann::json syms = nlohmann::json::parse(syms_in, nullptr, false);
  if (syms.is_discarded()) return 1;
  Layout l{(build / "bios" / "openbios.bin").string(), (build / "guest" / "bios_services.exe").string(), 0};
  s_halt_loop = syms.value("kv_halt_loop", 0u);
  const fs::path exe_dir = fs::temp_directory_path() / ("kelvantor_bios_boot_bench_" + std::to_string(getpid()));
  if (!stage_toolchain(exe_dir, source, syms)) return 1;

  // A bundled backend stands for the title's compiled code.
  static const BiosImageInfo bundled_image = {0, 0, 0, 0, 0, 524288, 0x11111111u, 0, "", "bundled", 1};
  static const BiosBackend bundled = {&bundled_image, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  psx_bios_register(&bundled);
  char message[512] = "";
  const auto t_build = Clock::now();
  const BiosBackend *module = psx_bios_module_acquire(l.image.c_str(), exe_dir.c_str(), 1, message, sizeof message);
  const double build_s = std::chrono::duration<double>(Clock::now() - t_build).count();
  std::error_code ec;
  fs::remove_all(exe_dir, ec);
  if (!module) {
    std::fprintf(stderr, "module not built: %s\n", message);
    return 1;
  }
  std::printf("module build: %.2f s\n", build_s);

  const uint32_t start_block = syms.value("kv_start_block", 0x8000F800u);
  constexpr int kBoots = 50;
  for (const char *bless : {"1", "0"}) {
    setenv("PSX_KERNEL_BLESS", bless, 1);
    double total = 0;
    uint64_t cycles = 0;
    int finished = 0;
    for (int i = 0; i < kBoots; ++i) {
      CPUState cpu{};
      if (!place(cpu, l, start_block)) return 1;
      psx_bios_activate(module);
      const uint64_t c0 = psx_get_cycle_count();
      const auto t0 = Clock::now();
      finished += psx_bios_module_run_until(&cpu, cpu.pc, 50'000'000, parked, &cpu);
      total += std::chrono::duration<double>(Clock::now() - t0).count();
      cycles = psx_get_cycle_count() - c0;
      memory_set_sr_ptr(nullptr);
      psx_irq_set_cause_ptr(nullptr);
    }
    std::printf("boot, blessing %s: %.1f us per boot (%d of %d reached the end, %llu guest cycles)\n",
                bless[0] == '1' ? "on " : "off", total * 1e6 / kBoots, finished, kBoots,
                static_cast<unsigned long long>(cycles));
  }
  return 0;
}
