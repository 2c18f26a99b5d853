// What a match asks of the lobby, answered from the lobby client. The match
// runs on the thread that pumps the lobby, so every answer reads the client
// directly. A lobby counts as connected once the WebSocket is open.
#include "lobby/psx_lobby_netplay.h"

#include <cstdio>

#include "lobby/psx_lobby_client_internal.h"
#include "netplay/netplay_upcalls.h"

namespace {

int np_lobby_connected() { return psx_lobby_ws_open(); }

// The room's join record while it is valid; out is zeroed otherwise.
int np_lobby_join(NpLobbyJoin *out) {
  if (!out) return 0;
  *out = NpLobbyJoin{};
  const PsxLobbyJoinInfo *j = psx_lobby_join_info();
  if (!j || !j->valid) return 0;
  out->valid = 1;
  out->transport_ice = j->transport_ice ? 1 : 0;
  out->relay_via_ice_hub = j->relay_via_ice_hub ? 1 : 0;
  lobby_copy(out->lobby_id, j->lobby_id);
  return 1;
}

// The lobby server the client talks to, as its URL; empty (0) when the
// lobby is not connected.
int np_lobby_endpoint(char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!np_lobby_connected()) return 0;
  std::snprintf(out, size, "ws://%s:%d%s", g_lc.url_host, g_lc.url_port, g_lc.url_path[0] ? g_lc.url_path : "/");
  return 1;
}

// The TURN record while it is valid (an expired record is not); out is
// zeroed otherwise.
int np_lobby_turn(NpLobbyTurn *out) {
  if (!out) return 0;
  *out = NpLobbyTurn{};
  const PsxLobbyTurnCredentials *t = psx_lobby_turn_credentials();
  if (!t || !t->valid) return 0;
  out->valid = 1;
  lobby_copy(out->stun_host, t->stun_host);
  out->stun_port = t->stun_port;
  lobby_copy(out->turn_host, t->turn_host);
  out->turn_port = t->turn_port;
  lobby_copy(out->username, t->username);
  lobby_copy(out->password, t->password);
  return 1;
}

// The host's captured seats in the session layer's form: their count, or -1
// (the launch error then says why).
int np_lobby_ice_take_hub(NpLobbyIceSeat *out, int capacity) {
  PsxLobbyIceSeat seats[PSX_LOBBY_MAX_SEATS] = {};
  const int room = capacity < PSX_LOBBY_MAX_SEATS ? capacity : PSX_LOBBY_MAX_SEATS;
  const int n = psx_lobby_ice_take_hub(out ? seats : nullptr, room);
  if (n < 0 || n > room) return -1;
  for (int i = 0; i < n; ++i) out[i] = NpLobbyIceSeat{seats[i].slot, seats[i].agent};
  return n;
}

}  // namespace

void lobby_fill_netplay_upcalls() {
  NpUpcalls &t = netplay_upcalls;
  t.lobby_connected = np_lobby_connected;
  t.lobby_in_lobby = psx_lobby_in_lobby;
  t.lobby_is_host = psx_lobby_is_host;
  t.lobby_launch_pending = psx_lobby_launch_pending;
  t.lobby_pump = psx_lobby_pump;
  t.lobby_join = np_lobby_join;
  t.lobby_endpoint = np_lobby_endpoint;
  t.lobby_poll_signal = psx_lobby_poll_signal;
  t.lobby_send_signal = psx_lobby_send_signal;
  t.lobby_turn = np_lobby_turn;
  t.lobby_request_turn = psx_lobby_request_turn_credentials;
  t.lobby_ice_take_hub = np_lobby_ice_take_hub;
  t.lobby_ice_take_guest_agent = psx_lobby_ice_take_guest_agent;
  t.lobby_ice_launch_error = psx_lobby_ice_launch_error;
  t.lobby_ice_destroy_agent = psx_lobby_ice_destroy_agent;
  t.lobby_set_last_error = psx_lobby_set_last_error;
}
