// Netplay, least form until sessions are built: never active, nothing to pump.
#include "netplay/netplay.h"

extern "C" {

int psx_netplay_active(void) { return 0; }
void psx_netplay_pump(void) {}
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

}  // extern "C"
