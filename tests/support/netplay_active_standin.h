// For a test program whose netplay answers "active": defines the runtime's
// netplay entry points in its place (include it in exactly one source of the
// program, which links with ENABLE_EXPORTS so the runtime binds to these),
// and fills the machine's service table with them before any test runs.
#pragma once

#include <cstdint>

#include "netplay/netplay.h"
#include "netplay/netplay_selfcheck.h"

extern "C" {
int psx_netplay_active(void) { return 1; }
void psx_netplay_pump(void) {}
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_local_port(void);
int psx_netplay_input_player(void) { return 0; }
// The simulation tick and the CD command bisect window a test sets.
uint32_t g_netplay_standin_tick = 0;
int g_netplay_standin_cd_bisect = 0;
uint32_t psx_netplay_sim_tick(void) { return g_netplay_standin_tick; }
int psx_netplay_cd_bisect_active(void) { return g_netplay_standin_cd_bisect; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_selfcheck_enabled(void) { return 0; }
void psx_netplay_poll_snap(CPUState *, uint32_t) {}
void psx_selfcheck_poll(CPUState *, uint32_t) {}
// The self-check's host entry points: never on beside a match.
void psx_selfcheck_init(CPUState *, uint32_t, uint32_t) {}
void psx_selfcheck_finish_frame(int) {}
void psx_selfcheck_flush_load(void) {}
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
int psx_selfcheck_mash_override(uint16_t *) { return 0; }
int psx_selfcheck_resim_active(void) { return 0; }
int psx_selfcheck_input_locked(void) { return 0; }
int psx_selfcheck_replay_input(void) { return 0; }
int psx_selfcheck_defer_present(void) { return 0; }
int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }
uint32_t psx_netplay_scheduler_resume_pc(CPUState *) { return 0; }
// The peer's role (a test may make it a guest) and the last coordinated
// save and load slots asked of the host (-1 none).
int g_netplay_standin_host = 1;
int g_netplay_standin_save_slot = -1;
int g_netplay_standin_load_slot = -1;
int psx_netplay_is_host(void) { return g_netplay_standin_host; }
int psx_netplay_request_save(int slot) {
  g_netplay_standin_save_slot = slot;
  return 1;
}
int psx_netplay_request_load(int slot) {
  g_netplay_standin_load_slot = slot;
  return 1;
}
// Presentation answers a test sets: the local port (0 or 1, -1 spectator),
// the local view rectangle (w 0: none), rollback re-simulation with its
// confirmed ticks and tip hold, movie media during rollback, the catch-up
// budget and the frames consumed from it.
int g_netplay_standin_port = 0;
unsigned g_netplay_standin_view[4] = {0, 0, 0, 0};
uint32_t g_netplay_standin_confirmed = 0;
int g_netplay_standin_tip_holding = 0;
int g_netplay_standin_fmv_media = 0;
int g_netplay_standin_catchup = 0;
int g_netplay_standin_catchup_used = 0;
int psx_netplay_local_view(int, int, unsigned *x, unsigned *y, unsigned *w, unsigned *h) {
  if (g_netplay_standin_view[2] == 0) return 0;
  *x = g_netplay_standin_view[0], *y = g_netplay_standin_view[1];
  *w = g_netplay_standin_view[2], *h = g_netplay_standin_view[3];
  return 1;
}
uint32_t psx_netplay_rb_confirmed_remaining(void) { return g_netplay_standin_confirmed; }
uint32_t psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return g_netplay_standin_fmv_media; }
int psx_netplay_rb_tip_holding(void) { return g_netplay_standin_tip_holding; }
// Ticks rollback replayed since the last take (a test sets them).
uint32_t g_netplay_standin_replay_ticks = 0;
uint32_t psx_netplay_rb_take_replay_ticks(void) {
  const uint32_t n = g_netplay_standin_replay_ticks;
  g_netplay_standin_replay_ticks = 0;
  return n;
}
int psx_netplay_catchup_budget(void) { return g_netplay_standin_catchup; }
void psx_netplay_catchup_consume_frame(void) { ++g_netplay_standin_catchup_used; }
int psx_netplay_start(PsxNetplayConfig *) { return 0; }
void psx_netplay_shutdown(void) {}
int psx_netplay_built(void) { return 1; }
int psx_netplay_local_port(void) { return g_netplay_standin_port; }
}

// The table's netplay entries name the entry points above.
[[maybe_unused]] static const int g_netplay_standin_services = (psx_netplay_services_install(), 0);
