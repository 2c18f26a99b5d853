// Always-on recorders: calls per second of the unarmed function-entry hook,
// the event ring, the guest cycle profile and a host span below the floor;
// then an ALU-and-store guest loop in the interpreter with every always-on
// recorder live against the same loop with the recorder calls off (the cycle
// sample hook removed, the device and parity traces disarmed). Prints
// figures; ends by itself. Argument: loop iterations (default 10,000,000).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_bios.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/fntrace.h"
#include "debug/guest_cycle_profile.h"
#include "debug/host_span.h"
#include "debug/server_commands.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t kCode = 0x80100000u;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

template <typename F>
double rate(uint64_t n, F f) {
  const auto t0 = clock_type::now();
  for (uint64_t i = 0; i < n; ++i) f(i);
  return static_cast<double>(n) / seconds_since(t0);
}

// loop: addiu r5,r5,1; addu r6,r6,r5; sw r6,0(r11); xor r7,r7,r6; sll r8,r7,3;
//       bne r5,r9,loop; sw r8,4(r11)
const uint32_t kLoop[] = {0x24A50001u, 0x00C53021u, 0xAD660000u, 0x00E63826u,
                          0x000740C0u, 0x14A9FFFAu, 0xAD680004u};

double run(CPUState &cpu, uint64_t iterations) {
  cpu.gpr[5] = 0;
  cpu.gpr[9] = static_cast<uint32_t>(iterations);
  cpu.gpr[11] = 0x80180000u;
  cpu.pc = kCode;
  const uint64_t insns0 = g_dirty_ram_insns_run;
  const auto start = clock_type::now();
  while (cpu.pc != kCode + sizeof kLoop) {
    if (!dirty_ram_dispatch(&cpu, cpu.pc, kCode + sizeof kLoop)) break;
    if (cpu.pc == 0) break;
  }
  return static_cast<double>(g_dirty_ram_insns_run - insns0) / seconds_since(start);
}

}  // namespace

int main(int argc, char **argv) {
  bench_memory_init_zero_bios();
  psx_cycles_reset_for_boot();
  interrupts_init();
  static CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  memory_attach_cpu_bus(&cpu);
  cpu.pending_load_reg = 32;
  cpu.last_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  debug_server_set_cpu(&cpu);
  guest_cycle_profile_install();  // as a listening debug server does (period 4096)

  constexpr uint64_t kCalls = 50'000'000;
  cpu.gpr[29] = 0x801FFF00u;
  const double fn = rate(kCalls, [](uint64_t i) { fntrace_record(&cpu, 0x80010000u + ((i & 63) << 2)); });
  std::printf("fntrace_record, unarmed: %.1f M calls/s (target >= 30)\n", fn / 1e6);
  const double ev = rate(kCalls, [](uint64_t i) { event_ring_record(9, static_cast<uint32_t>(i & 31)); });
  std::printf("event_ring_record: %.1f M calls/s (target >= 50)\n", ev / 1e6);
  const double gcp = rate(kCalls, [](uint64_t i) { gcp_record(i << 12, 1); });
  std::printf("gcp_record: %.1f M calls/s (target >= 20)\n", gcp / 1e6);
  // A fresh start stamp every 512 calls keeps every span below the floor.
  static uint64_t start = 0;
  const double span = rate(kCalls, [](uint64_t i) {
    if ((i & 511) == 0) start = host_span_begin();
    host_span_end(16, start, 0);
  });
  std::printf("host_span_end below the 50 us floor: %.1f M calls/s (target >= 20)\n", span / 1e6);

  for (size_t i = 0; i < sizeof kLoop / 4; ++i) psx_host_write_word(kCode + 4 * i, kLoop[i]);
  dirty_ram_mark_executable_range(kCode & 0x1FFFFFFFu, sizeof kLoop);
  const uint64_t iterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
  const PsxCycleSampleHook hook = psx_cycle_sample_hook;
  const uint32_t period = psx_cycle_sample_period;
  run(cpu, iterations / 20);  // warm-up
  double live = 0, off = 0;
  // Alternate three rounds each and keep the best, against a busy machine.
  for (int round = 0; round < 3; ++round) {
    psx_cycle_sample_hook = hook;
    psx_cycle_sample_period = period;
    live = std::max(live, run(cpu, iterations));
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
    off = std::max(off, run(cpu, iterations));
  }
  std::printf("ALU-and-store loop: %.1f M insns/s with recorders live, %.1f M insns/s with them off: %.1f %% "
              "(target >= 97 %%)\n",
              live / 1e6, off / 1e6, off > 0 ? 100.0 * live / off : 0.0);
  std::printf("guest cycle samples taken: %llu\n", static_cast<unsigned long long>(guest_cycle_profile_total()));
  debug_server_set_cpu(nullptr);
  return 0;
}
