// Netplay services whose parts are not built yet, in their least form: no
// rollback episodes (nothing replays or holds).
#include "netplay/netplay.h"
#include "netplay/netplay_cd_bisect.h"
#include "netplay/netplay_view.h"
#include "netplay/netplay_xfer.h"

extern "C" {

// The CD bisect window (netplay_cd_bisect.cpp).
int psx_netplay_cd_bisect_active(void) { return np_cd_bisect_active_now() ? 1 : 0; }
// The host's coordinated save and load of a state slot (netplay_xfer.cpp).
int psx_netplay_request_save(int slot) { return np_xfer_request_save(slot); }
int psx_netplay_request_load(int slot) { return np_xfer_request_load(slot); }
// The local seat's own view (netplay_view.cpp); nothing to re-simulate or
// hold.
int psx_netplay_local_view(int display_w, int display_h, unsigned *x, unsigned *y, unsigned *w, unsigned *h) {
  return np_view_local_view(display_w, display_h, x, y, w, h);
}
uint32_t psx_netplay_rb_confirmed_remaining(void) { return 0; }
uint32_t psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_tip_holding(void) { return 0; }
uint32_t psx_netplay_rb_take_replay_ticks(void) { return 0; }

}  // extern "C"
