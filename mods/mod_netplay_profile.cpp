#include "mods/mod_netplay_profile.h"

extern "C" {

int psx_mod_netplay_savestates_supported(void) { return 1; }
int psx_mod_netplay_has_state_digest(void) { return 0; }
uint64_t psx_mod_netplay_state_digest(void) { return 0; }

}  // extern "C"
