// Native dispatch costs: an exact dispatch of a registered function (hash
// probe, page-generation check, call), a cached miss, and the same overlay
// kernel run interpreted and natively.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/hash.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_loader_internal.h"

namespace {

constexpr uint32_t kKernel = 0x800A0000u;
constexpr uint32_t kEmpty = 0x800A1000u;
// loop: addu v0,v0,a0 ; addiu a0,a0,-1 ; bne a0,zero,loop ; nop ; jr ra ; nop
constexpr uint32_t kKernelCode[] = {0x00441021u, 0x2484FFFFu, 0x1480FFFDu, 0u, 0x03E00008u, 0u};
constexpr uint32_t kEmptyCode[] = {0x03E00008u, 0u};

void native_kernel(CPUState *cpu) {
  uint32_t v0 = cpu->gpr[2], a0 = cpu->gpr[4];
  do {
    v0 += a0;
    --a0;
  } while (a0);
  cpu->gpr[2] = v0;
  cpu->gpr[4] = 0;
  cpu->pc = 0;
}

void native_empty(CPUState *cpu) { cpu->pc = 0; }

template <size_t N>
void place(uint32_t at, const uint32_t (&words)[N], ovl::CompiledFn fn) {
  for (size_t i = 0; i < N; ++i) psx_host_write_word(at + 4 * uint32_t(i), words[i]);
  OverlayManifestEntry e{};
  e.entry = at;
  e.present = 1;
  e.range_count = 1;
  e.range_start[0] = at;
  e.range_len[0] = uint32_t(sizeof words);
  e.crc = crc32_compute(memory_get_ram_ptr() + (at & 0x1FFFFFu), sizeof words);
  ovl::register_candidate(e, fn, 0, 2);
}

template <class F>
double per_call_ns(uint64_t calls, F &&f) {
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < calls; ++i) f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / double(calls);
}

}  // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_modules_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bios = (dir / "bios.bin").string();
  {
    FILE *f = std::fopen(bios.c_str(), "wb");
    static uint8_t zeros[524288];
    std::fwrite(zeros, 1, sizeof zeros, f);
    std::fclose(f);
  }
  memory_init(bios.c_str());
  psx_cycles_reset_for_boot();
  interrupts_init();
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  // The kernel makes no loads or stores: the bus slots stay empty.
  cpu.pending_load_reg = 32;
  cpu.last_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);

  overlay_loader_init(dir.c_str(), "bench", 0);
  place(kKernel, kKernelCode, native_kernel);
  place(kEmpty, kEmptyCode, native_empty);

  const uint64_t calls = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000'000;
  per_call_ns(calls / 10, [&] { overlay_loader_dispatch(&cpu, kEmpty); });
  const double exact = per_call_ns(calls, [&] { overlay_loader_dispatch(&cpu, kEmpty); });
  overlay_loader_dispatch(&cpu, 0x800B0000u);
  const double miss = per_call_ns(calls, [&] { overlay_loader_dispatch(&cpu, 0x800B0000u); });
  std::printf("modules: exact native dispatch %.1f ns/call, cached miss %.1f ns/call\n", exact, miss);

  constexpr uint32_t kLoops = 1000;
  const uint64_t runs = calls / 500 + 1;
  uint32_t native_result = 0;
  const double native_ns = per_call_ns(runs, [&] {
    cpu.gpr[2] = 0;
    cpu.gpr[4] = kLoops;
    overlay_loader_dispatch(&cpu, kKernel);
    native_result = cpu.gpr[2];
  });
  overlay_loader_set_native_exec(0);
  dirty_ram_mark_executable_range(kKernel & 0x1FFFFFu, sizeof kKernelCode);
  uint32_t interp_result = 0;
  const double interp_ns = per_call_ns(runs, [&] {
    cpu.gpr[2] = 0;
    cpu.gpr[4] = kLoops;
    cpu.gpr[31] = 0;
    cpu.pc = kKernel;
    while (cpu.pc && dirty_ram_dispatch(&cpu, cpu.pc, 0)) {
    }
    interp_result = cpu.gpr[2];
  });
  std::printf("modules: overlay kernel (%u loops) interpreted %.0f ns, native %.0f ns (x%.1f)%s\n", kLoops, interp_ns,
              native_ns, interp_ns / native_ns, interp_result == native_result ? "" : " RESULTS DIFFER");
  fs::remove_all(dir);
  return 0;
}
