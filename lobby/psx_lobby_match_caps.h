// The room's current match settings as the lobby client agreed them
// (lobby/psx_lobby_caps.cpp). The record's layout is the one the mod runtime
// reads (mods/mod_lobby_caps.h).
#pragma once

#include "mods/mod_lobby_caps.h"

extern "C" {
// The room's record; never null. Its valid flag is 0 outside a room with
// agreed settings.
const PsxLobbyMatchCaps *psx_lobby_match_caps(void);
}

// Points the mod runtime's match-caps query at the lobby's record.
void lobby_fill_mod_hooks();
