// Netplay, least form until sessions are built: never active, never
// resimulating, no self-check, nothing to pump or serve at the safe point.
#include "netplay/netplay.h"

extern "C" {

int psx_netplay_active(void) { return 0; }
void psx_netplay_pump(void) {}
int psx_netplay_is_resimulating(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
// No session, so no bisect window.
int psx_netplay_cd_bisect_active(void) { return 0; }
// Without a session the local player sits on port 0 as input player 0.
int psx_netplay_local_port(void) { return 0; }
int psx_netplay_input_player(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_selfcheck_enabled(void) { return 0; }
void psx_netplay_poll_snap(CPUState *, uint32_t) {}
void psx_selfcheck_poll(CPUState *, uint32_t) {}
// Only a scheduler running from a restored PC asks; none ever does here.
int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }
// No session: nothing replaces a top-level dispatch that returned.
uint32_t psx_netplay_scheduler_resume_pc(CPUState *) { return 0; }
// No session: no host, and no coordinated state request is taken.
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
// No session: no local view, nothing to re-simulate, hold or catch up.
int psx_netplay_local_view(int, int, unsigned *, unsigned *, unsigned *, unsigned *) { return 0; }
uint32_t psx_netplay_rb_confirmed_remaining(void) { return 0; }
uint32_t psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_tip_holding(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
void psx_netplay_catchup_consume_frame(void) {}
// The session is not part of this build: every start is refused.
int psx_netplay_start(PsxNetplayConfig *) { return -1; }
void psx_netplay_shutdown(void) {}
int psx_netplay_built(void) { return 0; }

}  // extern "C"
