// What an active title netplay profile allows of the runtime's features.
#pragma once

extern "C" {

// False only when an active title netplay profile forbids save states. No
// title profile is ever active in this build, so nothing forbids them.
int psx_mod_netplay_savestates_supported(void);

}  // extern "C"
