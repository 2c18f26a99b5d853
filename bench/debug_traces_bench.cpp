// Trace and watch figures: the dispatch check compiled code calls with the
// cycle watch unarmed and armed in point mode, a guest load loop through the
// interpreter's inline load with the read watch unarmed against the same
// load without the watch's flag test, and `resident_events` over a full
// served-read ring.
// Run from the build tree: kelvantor_bench_debug_traces [build dir].
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_bios.h"
#include "cdrom/resident_pack.h"
#include "core/cpu_state.h"
#include "core/latency.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/server_commands.h"
#include "debug/watch_commands.h"

using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double hook_rate(CPUState *cpu) {
  constexpr uint32_t kCalls = 100000000;
  uint32_t sink = 0;
  const auto t0 = clock_type::now();
  for (uint32_t i = 0; i < kCalls; ++i) sink += debug_server_dirty_break_maybe_pause(0x80020000u + ((i & 4095) << 2), cpu);
  const double s = seconds_since(t0);
  if (sink) std::printf("  (%u captures)\n", sink);
  return kCalls / s / 1e6;
}

// The same load with the read watch's flag test left out.
inline uint32_t load_without_watch(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask) {
  if (!(addr < 0xC0000000u && !g_dma_cpu_read_wait && !g_ls_mode && (addr & 0x1FFFFFFFu) < 0x00800000u &&
        !g_ds_recording))
    return psx_cyc_load_word_slow(cpu, addr, rt, srcmask);
  if (g_psx_load_delay > 0 || (g_psx_load_delay < 0 && psx_load_delay_enabled()))
    psx_latency::fast_load_timing(cpu, rt, srcmask);
  return psx_latency::ram_read(addr, 4);
}

// Word loads per microsecond through `Load` (the interpreter's inline load
// as built, or the reference above).
template <uint32_t (*Load)(CPUState *, uint32_t, uint32_t, uint32_t)>
double load_loop(CPUState *cpu) {
  constexpr int kLoads = 50000000;
  uint32_t sum = 0;
  const auto t0 = clock_type::now();
  for (int i = 0; i < kLoads; ++i) sum += Load(cpu, 0x80010000u + ((i & 1023) << 2), 2, 0);
  const double s = seconds_since(t0);
  if (sum == 0x12345678u) std::printf(" ");
  return kLoads / s / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
  CPUState &cpu = *bench_memory_init_open_bios(argc, argv);
  cpu.pending_load_reg = 32;
  cpu.last_load_reg = 32;

  const double unarmed = hook_rate(&cpu);
  std::printf("dirty-break hook, cycle watch unarmed: %.1f M calls/s (target >= 200)\n", unarmed);
  debug_server_run_line("{\"cmd\":\"cyc_watch\",\"id\":1,\"pc\":\"80FF0000\",\"n\":1024}");
  const double armed = hook_rate(&cpu);
  std::printf("dirty-break hook, cycle watch armed (point mode): %.1f M calls/s (target >= 50)\n", armed);
  debug_server_run_line("{\"cmd\":\"cyc_watch_clear\",\"id\":2}");

  double built = 0, reference = 0;
  for (int round = 0; round < 3; ++round) {
    const double b = load_loop<psx_cyc_load_word>(&cpu), r = load_loop<load_without_watch>(&cpu);
    if (b > built) built = b;
    if (r > reference) reference = r;
  }
  std::printf("interpreted word loads: watch built in, unarmed %.1f M/s; without the watch %.1f M/s (%.1f %%, target "
              ">= 98 %%)\n",
              built, reference, 100.0 * built / reference);

  for (int i = 0; i < 8192; ++i) psx_resident_record("read", i & 63, 1000u + i, 2048, i & 1);
  int n = 0;
  size_t bytes = 0;
  const auto t0 = clock_type::now();
  while (seconds_since(t0) < 1.0) {
    bytes += debug_server_run_line("{\"cmd\":\"resident_events\",\"id\":3,\"count\":100000}").size();
    ++n;
  }
  std::printf("resident_events over a full ring (%zu bytes per reply): %.1f /s (target >= 20 /s)\n",
              n ? bytes / size_t(n) : 0, n / seconds_since(t0));
  return 0;
}
