// Interpreted guest instructions per second through the interpreted dispatch,
// on a tight integer loop: with every optional hook off, then with the
// instruction cache model on. Arguments: iterations, then "off" to skip the
// cache-model run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_bios.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"

namespace {

constexpr uint32_t kCode = 0x80100000u;

// loop: addiu r5,r5,1; addu r6,r6,r5; xor r7,r7,r6; sll r8,r7,3; bne r5,r9,loop; subu r10,r8,r6
const uint32_t kLoop[] = {0x24A50001u, 0x00C53021u, 0x00E63826u, 0x000740C0u, 0x14A9FFFBu, 0x01065023u};

double run(CPUState &cpu, uint64_t iterations) {
  cpu.gpr[5] = 0;
  cpu.gpr[9] = static_cast<uint32_t>(iterations);
  cpu.pc = kCode;
  const uint64_t insns0 = g_dirty_ram_insns_run;
  const auto start = std::chrono::steady_clock::now();
  while (cpu.pc != kCode + sizeof kLoop) {
    const uint32_t pc = cpu.pc;
    if (!dirty_ram_dispatch(&cpu, pc, kCode + sizeof kLoop)) break;
    if (cpu.pc == 0) break;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return double(g_dirty_ram_insns_run - insns0) / secs;
}

}  // namespace

int main(int argc, char **argv) {
  bench_memory_init_zero_bios();
  psx_cycles_reset_for_boot();
  interrupts_init();
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  memory_attach_cpu_bus(&cpu);
  cpu.pending_load_reg = 32;
  cpu.last_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  for (size_t i = 0; i < sizeof kLoop / 4; ++i) psx_host_write_word(kCode + 4 * i, kLoop[i]);
  dirty_ram_mark_executable_range(kCode & 0x1FFFFFFFu, sizeof kLoop);

  const uint64_t kIterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000'000;
  psx_icache_reset();
  g_psx_icache_active = 0;
  run(cpu, kIterations / 20);  // warm-up
  const double off = run(cpu, kIterations);
  std::printf("interp: %.1f M guest instructions/s (hooks off, cache model off)\n", off / 1e6);
  // A second argument "off" measures the hooks-off loop alone (for
  // instruction counts under callgrind).
  if (argc <= 2 || std::strcmp(argv[2], "off") != 0) {
    g_psx_icache_active = 1;
    const double on = run(cpu, kIterations);
    std::printf("interp: %.1f M guest instructions/s (cache model on)\n", on / 1e6);
  }
  std::printf("interp: target 100 M/s: %s\n", off >= 100e6 ? "met" : "NOT met");
  return 0;
}
