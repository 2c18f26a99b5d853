// Polling loops on device registers: host time per poll (4 guest cycles and
// one read) for each register family, with every read syncing all devices
// and with the reads the I/O window narrows, and how many reads of each run
// brought every device to now. Counter 0 interrupts on its target as a game's
// would, so the devices do get serviced.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bench/bench_machine.h"
#include "core/cycles.h"
#include "core/mmio.h"

namespace {

volatile uint32_t g_sink;

struct Family {
  const char *name;
  uint32_t address;
};

}  // namespace

int main() {
  constexpr uint32_t kPolls = 2'000'000;
  const Family families[] = {
      {"I_STAT", 0x1F801070u},          {"counter 0 value", 0x1F801100u}, {"counter 2 mode", 0x1F801124u},
      {"GPUSTAT (480i)", 0x1F801814u},  {"GPUREAD (latch)", 0x1F801810u}, {"CD-ROM status", 0x1F801800u},
  };
  std::printf("polling loops, %u polls of 4 guest cycles and one read each:\n", kPolls);
  for (const Family &f : families) {
    double ns[2] = {};
    uint64_t full[2] = {};
    for (int narrow = 0; narrow < 2; ++narrow) {
      bench_machine_init_varied();
      psx_cycles_reset_for_boot();
      mmio_write32(0x1F801814u, 0x08000024u);  // 480i: GPUSTAT's odd-line bit follows the clock
      mmio_write32(0x1F801108u, 20000);
      mmio_write32(0x1F801104u, 0x0058);  // counter 0: interrupt on target, repeated
      mmio_write32(0x1F801124u, 0x0200);
      mmio_write32(0x1F801074u, 0x10);
      g_device_read_full_sync = narrow ? 0 : 1;
      const uint64_t full_before = psx_device_reads_full_total();
      uint32_t sum = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (uint32_t i = 0; i < kPolls; ++i) {
        psx_cyc_charge(4);
        sum += mmio_read32(f.address);
        if ((i & 4095) == 4095) mmio_write32(0x1F801070u, 0);  // acknowledge now and then
      }
      ns[narrow] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kPolls;
      full[narrow] = psx_device_reads_full_total() - full_before;
      g_sink = sum;
    }
    std::printf("  %-16s full sync %7.1f ns/poll (%llu full) | narrowed %7.1f ns/poll (%llu full)\n", f.name, ns[0],
                static_cast<unsigned long long>(full[0]), ns[1], static_cast<unsigned long long>(full[1]));
  }
  g_device_read_full_sync = 0;
  return 0;
}
