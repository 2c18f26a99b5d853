// The in-game menu host's per-frame costs: the menu host service with a
// provider attached and nothing posted (two snapshot refreshes and the
// takes; at least 200,000 calls per second, under 5 us a frame), and the
// overlay draw the present path calls with no callback installed (under
// 100 ns).
#include <chrono>
#include <cstdio>

#include "host/host_frame.h"
#include "host/host_hud.h"
#include "host/host_pause.h"
#include "host/menu_host.h"
#include "host/overlay_host.h"

namespace {

using Clock = std::chrono::steady_clock;

int closed(void *) { return 0; }

template <class Body>
double best_ns_per_call(int calls, Body body) {
  double best = 1e18;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main() {
  // No window: the service's snapshot reads no window state.
  host_frame_configure(false, false);
  PsxMenuProvider provider{};
  provider.version = 1;
  provider.name = "bench";
  provider.is_open = closed;
  KelvantorV4::overlay_host_test::mark_attached(&provider);

  const double service_ns = best_ns_per_call(200000, [] { host_pause_service(); });
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
  const double draw_ns = best_ns_per_call(10000000, [] { psx_host_overlay_draw(1280, 960); });
  KelvantorV4::overlay_host_test::reset();

  const double per_second = 1e9 / service_ns;
  std::printf("[BENCH] menu host service, nothing posted: %.0f calls/s (%.2f us a frame)\n", per_second,
              service_ns / 1000.0);
  std::printf("[BENCH] overlay draw without a callback: %.1f ns\n", draw_ns);
  const bool ok = per_second >= 200000.0 && draw_ns < 100.0;
  std::printf("[BENCH] %s\n", ok ? "within budget" : "OVER BUDGET");
  return ok ? 0 : 1;
}
