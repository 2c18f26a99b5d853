// Netplay, least form until sessions are built: never active, nothing to pump.
#include "netplay/netplay.h"

extern "C" {

int psx_netplay_active(void) { return 0; }
void psx_netplay_pump(void) {}
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

// --- Safe-point polls: no session, no self-check, nothing to serve ---
int psx_selfcheck_enabled(void) { return 0; }
void psx_netplay_poll_snap(CPUState *, uint32_t) {}
void psx_selfcheck_poll(CPUState *, uint32_t) {}
int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }
uint32_t psx_netplay_scheduler_resume_pc(CPUState *) { return 0; }

}  // extern "C"
