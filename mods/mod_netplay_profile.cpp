#include "mods/mod_netplay_profile.h"

extern "C" {

int psx_mod_netplay_savestates_supported(void) { return 1; }

}  // extern "C"
