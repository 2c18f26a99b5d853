// For a test program whose netplay answers "active": defines the runtime's
// netplay entry points in its place (include it in exactly one source of the
// program, which links with ENABLE_EXPORTS so the runtime binds to these).
#pragma once

#include <cstdint>

#include "netplay/netplay.h"

extern "C" {
int psx_netplay_active(void) { return 1; }
void psx_netplay_pump(void) {}
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_local_port(void) { return 0; }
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
}
