// The session's entry points that programs standing in for netplay define
// themselves (tests/support/netplay_active_standin.h): this file defines
// exactly those and nothing else, so a program with its own never takes it.
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_start_internal.h"
#include "netplay/netplay_view.h"

extern "C" {

int psx_netplay_built(void) { return 1; }
int psx_netplay_start(PsxNetplayConfig *cfg) { return np_netplay_start(cfg); }
void psx_netplay_shutdown(void) { np_netplay_shutdown(); }
int psx_netplay_active(void) { return g_np && g_np_enabled ? 1 : 0; }
void psx_netplay_pump(void) {
  if (!psx_netplay_active()) return;
  np_pump_session();
  psx_netplay_diag_tick();
}
// The rollback core is not part of this build: nothing replays.
int psx_netplay_is_resimulating(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return psx_netplay_active() ? tnet_session_sim_tick(g_np) : 0; }
int psx_netplay_input_player(void) { return psx_netplay_active() ? g_np_input_player : 0; }
int psx_netplay_is_host(void) { return psx_netplay_active() && g_np_local_slot == 0 ? 1 : 0; }
int psx_netplay_local_port(void) {
  if (!psx_netplay_active() || g_np_spectator || g_np_local_slot > 2) return -1;
  if (g_np_port_map_valid) return g_np_port_of_slot[g_np_local_slot];
  return g_np_host_spectates ? g_np_local_slot - 1 : g_np_local_slot;
}
int psx_netplay_catchup_budget(void) { return np_view_catchup_budget(); }
void psx_netplay_catchup_consume_frame(void) {
  if (g_starv.catchup_budget > 0) --g_starv.catchup_budget;
}

}  // extern "C"
