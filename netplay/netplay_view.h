// The local seat's own view of a split-screen game and the catch-up budget
// of presentation (netplay_view.cpp).
#pragma once

#include <cstdint>

// PSX_NET_CATCHUP_CAP: a whole decimal number 0..64, else 0 (no frames).
int np_view_catchup_cap(const char *text);
// The frames presentation may skip: the larger of the recovery burst left,
// the remote lead over the input delay and 0, never above the cap.
int np_view_catchup(int burst_left, int32_t lead, int32_t delay, int cap);
// One check of the own view's shedding: shed while this machine lags by 4
// ticks or more beyond the input delay, held at least 60 ticks; restored
// once the lag is 1 or less and the hold has passed.
struct NpShedStep {
  bool shedding;
  uint32_t hold_end;
};
NpShedStep np_view_shed_step(bool shedding, uint32_t hold_end, uint32_t tick, int32_t lead, int32_t delay);
// The session's side of the queries (an enabled session needed).
int np_view_local_view(int display_w, int display_h, unsigned *x, unsigned *y, unsigned *w, unsigned *h);
int np_view_catchup_budget();
// Forgets the declared view (start, shutdown, cold reset).
void np_view_reset();

extern "C" {
// The game's code declares the local seat's VRAM rectangle for this tick:
// the tick it was recorded for; 1 without netplay, 0 with a session that is
// not running.
int64_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void psx_netplay_local_view_clear(void);
// Whether the own view is shed while this machine lags.
int psx_netplay_local_view_shed(void);
// Newest remote tick minus the local tick (0 without a session).
int32_t psx_netplay_remote_lead(void);
}
