// Device inspection command figures: a full DMA trace dump (16,384 records),
// a full CD-ROM trace dump (65,536 records), and a guest store loop with the
// card data-write tracker armed against the same loop unarmed.
// Run from the build tree: kelvantor_bench_debug_devices [build dir].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_bios.h"
#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/server_commands.h"
#include "debug/sio_hooks.h"
#include "devices/dma.h"

using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double dumps_per_second(const std::string &line) {
  // One reply first: the reply storage is taken once and kept.
  size_t bytes = debug_server_run_line(line).size();
  int n = 0;
  const auto t0 = clock_type::now();
  while (seconds_since(t0) < 1.0) {
    bytes += debug_server_run_line(line).size();
    ++n;
  }
  std::printf("  (%zu bytes per reply)\n", bytes / size_t(n + 1));
  return n / seconds_since(t0);
}

double store_loop(bool armed) {
  constexpr int kStores = 20000000;
  // Armed with a byte the loop never stores, so every store pays the compare.
  if (armed) card_data_writes_arm(0xEE, 10, 0, 0);
  const auto t0 = clock_type::now();
  for (int i = 0; i < kStores; ++i) {
    psx_write_word(0x80010000u + ((i & 1023) << 2), uint32_t(i) & 0x7F);
  }
  return kStores / seconds_since(t0) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
  bench_memory_init_open_bios(argc, argv);

  dma_init();
  dma_write(0x1F8010F0u, 0x08000000u);
  for (int i = 0; i < 9000; ++i) {
    dma_write(0x1F8010E0u, 0x1000);
    dma_write(0x1F8010E4u, 4);
    dma_write(0x1F8010E8u, 0x11000002u);
    dma_advance(64);
  }
  std::printf("dma_trace_dump of 16384 records: %.1f /s (target >= 20 /s)\n",
              dumps_per_second("{\"cmd\":\"dma_trace_dump\",\"id\":1,\"count\":16384}"));

  cdrom_init(nullptr);
  for (int i = 0; i < 70000; ++i) cdrom_read(0x1F801800u);
  std::printf("cdrom_trace_dump of 65536 records: %.1f /s (target >= 5 /s)\n",
              dumps_per_second("{\"cmd\":\"cdrom_trace_dump\",\"id\":2,\"count\":65536}"));

  // Alternating rounds, the best of each: a busy machine slows single runs.
  double unarmed = 0, armed = 0;
  for (int round = 0; round < 5; ++round) {
    unarmed = std::max(unarmed, store_loop(false));
    armed = std::max(armed, store_loop(true));
    card_data_writes_reset();
  }
  std::printf("guest stores: unarmed %.1f M/s, tracker armed %.1f M/s (%.1f %%, target >= 97 %%)\n", unarmed, armed,
              100.0 * armed / unarmed);
  return 0;
}
