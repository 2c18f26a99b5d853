// The title's netplay profile: the record a game plugin registers once, the
// selections made for the current session (active, aspect mode, loading
// choice, options identity) and the two identities peers compare: the
// session id mix and the content identity. The exported functions are
// declared in mods/kelvantor_plugin.h.
#pragma once

#include "mods/kelvantor_plugin.h"

namespace KelvantorV4 {

// Forgets the registered profile and every session selection (tests only:
// the program never unregisters a profile).
void mod_netplay_profile_reset_for_tests();

}  // namespace KelvantorV4
