// What the launcher's binding operations of the different consoles share.
#pragma once

#include <string>

#include "launcher/launcher_players.h"

namespace launcher_pads {

// Player p's pad GUID as the settings hold it.
inline const char *guid_of(const LauncherModel *m, int p) { return m->settings.pad_guid[p]; }
// Whether player p plays on a gamepad.
inline bool gamepad_player(const LauncherModel *m, int p) { return m->settings.source[p] == LAUNCHER_SOURCE_GAMEPAD; }

// An empty shown pad name, or SDL's placeholder "Gamepad".
bool empty_or_gamepad(const char *s);
// "Controller" with the GUID (its last 8 characters when longer).
std::string fallback_name(const char *guid);

}  // namespace launcher_pads
