// The PS1 port's side of the netplay lobby as the launcher sees it: the local
// disc fingerprint the lobby client sends with join and ready messages, and
// the netplay callback table of the launcher's game information. This build
// has no lobby client: the table answers "not in a lobby" and refuses launch
// records, so the lobby pages stay inactive.
#pragma once

#include <string>

#include "lobby/launcher_netplay.h"

extern "C" {
// Exactly 64 hex digits are stored lower-cased; any other text clears it.
void psx_lobby_set_disc_fp(const char *fingerprint);
}

namespace KelvantorV4 {
// The stored disc fingerprint (empty when none).
std::string psx_lobby_disc_fp();
// Fills the launcher's netplay table; the mod-transfer members only when the
// title negotiates content (none exist in this build).
void psx_lobby_fill_launcher_callbacks(TarvicLauncherCNetplayCallbacks *table, bool negotiates_content);
}  // namespace KelvantorV4
