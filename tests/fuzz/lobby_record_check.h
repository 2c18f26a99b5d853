// The lobby client record's bounds, checked after every input of the lobby
// fuzz targets: counts inside their tables and text fields terminated.
#pragma once

#include <cstdlib>
#include <cstring>

#include "lobby/psx_lobby_client_internal.h"

namespace lobby_fuzz {

template <size_t N> inline void check_text(const char (&field)[N]) {
  if (!std::memchr(field, '\0', N)) std::abort();
}

inline void check_record() {
  const PsxLobbyClient &c = g_lc;
  if (c.lobby_count < 0 || c.lobby_count > PSX_LOBBY_MAX_LIST) std::abort();
  if (c.online_count < 0 || c.online_count > PSX_LOBBY_MAX_ONLINE) std::abort();
  if (c.member_count < 0 || c.member_count > PSX_LOBBY_MAX_MEMBERS) std::abort();
  if (c.sig_count < 0 || c.sig_count > PSX_LOBBY_SIGNALS) std::abort();
  if (c.chat.count < 0 || c.chat.count > PSX_LOBBY_CHAT_LINES) std::abort();
  if (c.server_chat.count < 0 || c.server_chat.count > PSX_LOBBY_CHAT_LINES) std::abort();
  if (c.need_mods_count < 0 || c.need_mods_count > PSX_LOBBY_MAX_MOD_PKGS) std::abort();
  if (c.caps.mod_count < 0 || c.caps.mod_count > PSX_LOBBY_MAX_MOD_PKGS) std::abort();
  if (c.caps.valid && (c.caps.input_delay < 0 || c.caps.input_delay > 20)) std::abort();
  for (int i = 0; i < c.lobby_count; ++i) {
    const PsxLobbyListEntry &e = c.lobbies[i];
    check_text(e.lobby_id);
    check_text(e.name);
    check_text(e.host_endpoint);
    check_text(e.game_version);
    if (e.lan_endpoint_count < 0 || e.lan_endpoint_count > PSX_LOBBY_MAX_LAN_ENDPOINTS) std::abort();
  }
  for (int i = 0; i < c.member_count; ++i) {
    check_text(c.members[i].player_id);
    check_text(c.members[i].display_name);
    check_text(c.members[i].path);
  }
  check_text(c.join.lobby_id);
  check_text(c.join.bind);
  check_text(c.join.peer);
  check_text(c.join.last_error);
  check_text(c.host_player_id);
  check_text(c.player_id);
  check_text(c.turn.password);
}

}  // namespace lobby_fuzz
