// The controller's polling paths: games read the status register in tight
// loops, and the device service calls cdrom_advance on every service point
// even when the drive is idle. Targets: 100 ns per status read and 50 ns per
// idle advance, or less; one event-trace record (which every register access
// writes) 50 ns or less.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "core/cycles.h"

namespace {

template <typename F>
double ns_per_call(uint64_t n, F &&f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < n; ++i) f(i);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s * 1e9 / double(n);
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000000ull;
  cdrom_init("");
  uint32_t sink = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const double status = ns_per_call(n, [&](uint64_t) { sink += cdrom_read(0x1F801800u); });
    const double advance = ns_per_call(n, [&](uint64_t) {
      psx_cycle_count += 64;
      cdrom_advance(64);
    });
    const double deadline = ns_per_call(n, [&](uint64_t) { sink += cdrom_cycles_to_irq(0x4u); });
    const double record =
        ns_per_call(n, [&](uint64_t i) { cdrom_internal::trace('W', 0x1F801802u, uint32_t(i), 1); });
    std::printf("pass %d: status read %.2f ns, idle advance %.2f ns, deadline query %.2f ns, trace record %.2f ns "
                "(%llu calls each)\n",
                pass, status, advance, deadline, record, static_cast<unsigned long long>(n));
  }
  return sink == 0xFFFFFFFFu ? 1 : 0;
}
