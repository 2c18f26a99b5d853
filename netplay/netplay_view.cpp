// What presentation asks of a match: the local seat's own view of a
// split-screen game (declared by the game's code through an exported entry
// point), dropped while this machine lags the others, and the frames
// presentation may skip to catch up. Main thread only.
#include "netplay/netplay_view.h"

#include <cstdio>
#include <cstdlib>

#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_xfer.h"

namespace {

constexpr uint32_t kVramW = 1024, kVramH = 512;
constexpr uint32_t kAheadTicks = 64;   // a recorded tick this far ahead survives a replay
constexpr uint32_t kBehindTicks = 9;   // a view declared this many ticks ago is stale
constexpr int32_t kShedLead = 4, kRestoreLead = 1;
constexpr uint32_t kShedHold = 60, kShedHoldFar = 120;

struct LocalView {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  uint32_t tick = 0;
  bool valid = false;
};
LocalView s_local_view;

struct Shed {
  bool shedding = false;
  uint32_t hold_end = 0;
  unsigned long long checks = 0;
};
Shed s_shed;

bool shed_enabled() {
  static const bool on = [] {
    const char *v = std::getenv("PSX_NET_LOCAL_VIEW_SHED");
    return !(v && v[0] == '0');
  }();
  return on;
}

uint32_t now_tick() { return tnet_session_sim_tick(g_np); }

}  // namespace

int np_view_catchup_cap(const char *text) {
  if (!text || !text[0]) return 0;
  int n = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
    if (n > 64) return 0;
  }
  return n;
}

int np_view_catchup(int burst_left, int32_t lead, int32_t delay, int cap) {
  int budget = burst_left;
  if (lead - delay > budget) budget = lead - delay;
  if (budget < 0) budget = 0;
  return budget < cap ? budget : cap;
}

NpShedStep np_view_shed_step(bool shedding, uint32_t hold_end, uint32_t tick, int32_t lead, int32_t delay) {
  NpShedStep out{shedding, hold_end};
  const int32_t over = lead - delay;
  if (over >= kShedLead) {
    out.shedding = true;
    out.hold_end = tick + kShedHold;
    return out;
  }
  if (!shedding) return out;
  const bool held = tick < hold_end;
  if (over > kRestoreLead || held) {
    if (!held || hold_end - tick > kShedHoldFar) out.hold_end = tick + kShedHold;
    return out;
  }
  out.shedding = false;
  return out;
}

void np_view_reset() { s_local_view = LocalView{}; }

extern "C" {

int64_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!psx_netplay_active()) return g_np_enabled ? 0 : 1;
  const uint32_t tick = now_tick();
  if (y >= kVramH || x >= kVramW || width == 0 || height == 0 || width > kVramW - x || height > kVramH - y)
    return tick;
  uint32_t view_tick = tick;
  if (s_local_view.valid && s_local_view.tick > tick && s_local_view.tick - tick <= kAheadTicks)
    view_tick = s_local_view.tick;
  s_local_view = LocalView{x, y, width, height, view_tick, true};
  return view_tick;
}

void psx_netplay_local_view_clear(void) { np_view_reset(); }

int psx_netplay_local_view_shed(void) {
  if (!psx_netplay_active() || !shed_enabled()) return 0;
  const uint32_t tick = now_tick();
  const int32_t lead = psx_netplay_remote_lead(), delay = psx_netplay_input_delay();
  const NpShedStep step = np_view_shed_step(s_shed.shedding, s_shed.hold_end, tick, lead, delay);
  if (step.shedding != s_shed.shedding) {
    if (step.shedding) s_shed.checks = 0;
    std::fprintf(stderr, "kelvantor: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                 step.shedding ? "SHED: this peer is behind, presenting the shared frame" : "restored: caught up",
                 tick, lead, delay, s_shed.checks);
  }
  s_shed.shedding = step.shedding;
  s_shed.hold_end = step.hold_end;
  if (s_shed.shedding) ++s_shed.checks;
  return s_shed.shedding ? 1 : 0;
}

int32_t psx_netplay_remote_lead(void) {
  if (!psx_netplay_active()) return 0;
  tnet_session_stats st{};
  tnet_session_get_stats(g_np, &st);
  return st.remote_lead;
}

}  // extern "C"

int np_view_local_view(int display_w, int display_h, unsigned *x, unsigned *y, unsigned *w, unsigned *h) {
  if (!psx_netplay_active() || !s_local_view.valid) return 0;
  const uint32_t tick = now_tick();
  const LocalView &v = s_local_view;
  const bool fresh = v.tick >= tick ? v.tick - tick <= kAheadTicks : tick - v.tick < kBehindTicks;
  if (!fresh || display_w < 0 || display_h < 0) return 0;
  if (static_cast<uint64_t>(display_w) < uint64_t(v.x) + v.w || static_cast<uint64_t>(display_h) < uint64_t(v.y) + v.h)
    return 0;
  if (psx_netplay_local_view_shed()) return 0;
  if (x) *x = v.x;
  if (y) *y = v.y;
  if (w) *w = v.w;
  if (h) *h = v.h;
  return 1;
}

int np_view_catchup_budget() {
  if (!psx_netplay_active()) return 0;
  static const bool off = [] {
    const char *v = std::getenv("PSX_START_BISECT_NO_CATCHUP");
    const bool on = v && v[0] == '1' && v[1] == '\0';
    if (on) std::fprintf(stderr, "kelvantor: start-bisect NO catch-up budget\n");
    return on;
  }();
  if (off) return 0;
  return np_view_catchup(g_starv.catchup_budget, psx_netplay_remote_lead(), psx_netplay_input_delay(),
                         np_view_catchup_cap(std::getenv("PSX_NET_CATCHUP_CAP")));
}
