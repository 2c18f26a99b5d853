// The PS1 port's side of the netplay lobby as the launcher sees it: the local
// disc fingerprint the lobby client sends with join and ready messages, and
// the netplay callback table of the launcher's game information. This build
// has no lobby client: the table answers "not in a lobby" and refuses launch
// records, so the lobby pages stay inactive.
#pragma once

#include <cstdint>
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

// The bridge's routing state that the LAN lobby reads and sets (one thread:
// the one that pumps the lobby).
namespace KelvantorV4 {
extern bool g_lnch_hosting_lan;   // this process hosts the room of the state file
extern bool g_lnch_joined_lan;    // this process joined a LAN room
extern bool g_lnch_remote_lan;    // ... on another machine (room copy, not the file)
extern int g_lnch_lan_my_slot;    // the local seat, -1 none
extern std::string g_lnch_lan_endpoint;  // the joined host's "address:port"
extern int g_lnch_lobby_input_delay;       // initial 6
extern int g_lnch_lobby_input_prediction;  // initial 10
extern int g_lnch_rollback;                // initial 1
extern int g_lnch_guest_memcard;           // initial 1
extern bool g_netplay_content_negotiation;
extern std::string g_lnch_netplay_game_name;  // the title's netplay game name
extern char g_lnch_session_bios[16];
extern uint32_t g_lnch_session_bios_crc;
// Only "openbios" and "scph1001" are kept; the CRC only for "scph1001".
void ae_np_set_session_bios_token(const char *token, uint32_t crc);
}  // namespace KelvantorV4
