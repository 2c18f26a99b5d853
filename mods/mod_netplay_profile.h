// What an active title netplay profile allows of the runtime's features.
#pragma once

#include <cstdint>

extern "C" {

// False only when an active title netplay profile forbids save states. No
// title profile is ever active in this build, so nothing forbids them.
int psx_mod_netplay_savestates_supported(void);
// Whether the active title profile keeps a state digest of its own, and that
// digest (netplay folds its low 32 bits into the core digest). No profile is
// active, so there is none.
int psx_mod_netplay_has_state_digest(void);
uint64_t psx_mod_netplay_state_digest(void);

}  // extern "C"
