// What the session layer reaches in higher layers: the title's netplay
// profile (mods/), the software-GPU switch (host/) and the lobby client
// (lobby/). The higher layers fill the table before a match starts
// (`netplay_upcalls` is one table, empty at first). An empty entry answers as
// if that part were absent: no title profile, no renderer switch, the lobby
// not connected.
#pragma once

#include <cstddef>
#include <cstdint>

struct tnet_ice_agent;

extern "C" {

// What a start reads of the lobby's joined room.
struct NpLobbyJoin {
  int32_t valid;
  int32_t transport_ice;      // the launch named the transport "ice"
  int32_t relay_via_ice_hub;  // the host relays over the lobby's ICE connections
  char lobby_id[40];
};

// The lobby's TURN and STUN credentials.
struct NpLobbyTurn {
  int32_t valid;
  char stun_host[128];
  int32_t stun_port;
  char turn_host[128];
  int32_t turn_port;
  char username[192];
  char password[128];
};

// One connected ICE agent the lobby hands over (host side: per guest).
struct NpLobbyIceSeat {
  int32_t slot;  // the guest's lobby seat
  tnet_ice_agent *agent;
};

struct NpUpcalls {
  // Title netplay profile.
  int (*profile_present)(void);
  int (*profile_committed)(void);
  int (*rollback_supported)(void);
  uint32_t (*session_id)(uint32_t base);
  int (*content_identity)(const char *base, char out[65]);  // 1 written, 0 refused
  // Renderer: CPU-authoritative VRAM for the match.
  int (*force_sw_gpu)(void);
  // Lobby client.
  int (*lobby_connected)(void);
  int (*lobby_in_lobby)(void);
  int (*lobby_is_host)(void);
  int (*lobby_launch_pending)(void);
  void (*lobby_pump)(void);
  int (*lobby_join)(NpLobbyJoin *out);   // 1 with a join record
  int (*lobby_endpoint)(char *out, size_t size);
  int (*lobby_poll_signal)(int *type, int *flag, char *text, size_t size);  // 1 popped
  int (*lobby_send_signal)(int type, int flag, const char *text);
  int (*lobby_turn)(NpLobbyTurn *out);  // 1 with credentials
  int (*lobby_request_turn)(void);
  int (*lobby_ice_take_hub)(NpLobbyIceSeat *out, int capacity);  // count, or -1
  tnet_ice_agent *(*lobby_ice_take_guest_agent)(void);
  const char *(*lobby_ice_launch_error)(void);
  void (*lobby_ice_destroy_agent)(tnet_ice_agent *agent);
  void (*lobby_set_last_error)(const char *text);
  // Title netplay profile: save states may be used during the match.
  int (*savestates_supported)(void);
};

extern NpUpcalls netplay_upcalls;

}  // extern "C"

// The answers the session layer uses, each the empty entry's when unset.
namespace np_up {
inline int profile_present() { return netplay_upcalls.profile_present ? netplay_upcalls.profile_present() : 0; }
inline int profile_committed() {
  return netplay_upcalls.profile_committed ? netplay_upcalls.profile_committed() : 0;
}
inline int rollback_supported() {
  return netplay_upcalls.rollback_supported ? netplay_upcalls.rollback_supported() : 1;
}
inline uint32_t session_id(uint32_t base) {
  return netplay_upcalls.session_id ? netplay_upcalls.session_id(base) : base;
}
inline int savestates_supported() {
  return netplay_upcalls.savestates_supported ? netplay_upcalls.savestates_supported() : 1;
}
inline int lobby_connected() { return netplay_upcalls.lobby_connected ? netplay_upcalls.lobby_connected() : 0; }
inline int lobby_in_lobby() { return netplay_upcalls.lobby_in_lobby ? netplay_upcalls.lobby_in_lobby() : 0; }
inline void lobby_pump() {
  if (netplay_upcalls.lobby_pump) netplay_upcalls.lobby_pump();
}
inline void lobby_set_last_error(const char *text) {
  if (netplay_upcalls.lobby_set_last_error) netplay_upcalls.lobby_set_last_error(text);
}
inline void lobby_ice_destroy_agent(tnet_ice_agent *agent) {
  if (agent && netplay_upcalls.lobby_ice_destroy_agent) netplay_upcalls.lobby_ice_destroy_agent(agent);
}
}  // namespace np_up
