// The room's current match settings as the lobby client agreed them. This
// build has no lobby client: the record's valid flag stays 0. The record's
// layout is the one the mod runtime reads (mods/mod_lobby_caps.h).
#pragma once

#include "mods/mod_lobby_caps.h"

extern "C" {
// The room's record; never null.
const PsxLobbyMatchCaps *psx_lobby_match_caps(void);
}

// Points the mod runtime's match-caps query at the lobby's record.
void lobby_fill_mod_hooks();
