// How a room's host carries its guests: the host relay (router port opening
// and the guest's host probe), the ICE hub that connects host and guests
// while they wait, and the hand-over record through which the match takes
// the hub's connected agents when the room launches.
//
// The hub's callbacks (signals out, lobby ops out) can fail a write, and a
// failed write disconnects the client, which destroys the hub. The hub must
// not be destroyed from inside its own update, so a destroy asked for while
// the hub is busy waits until the call returns.
#include <cstdio>
#include <cstring>

#include "lobby/psx_lobby_wire.h"
#include "net/host_ice.h"
#include "net/host_relay.h"
#include "net/os.h"

int g_lobby_side_traffic_off = 0;

namespace {

constexpr uint64_t kRiHandoverLifeMs = 60000;
constexpr int kRiStunPort = 3478;

int g_relay_host_pref = 1;
int g_relay_via_ice_pref = 1;
tnet_host_relay *g_host_relay = nullptr;
tnet_host_ice *g_host_ice = nullptr;
int g_host_ice_busy = 0;            // inside a hub call whose callbacks may disconnect
int g_host_ice_destroy_pending = 0;  // a destroy waits for that call to return

struct PsxLobbyIceLaunch {
  int ready;
  int host_side;
  int seat_count;
  PsxLobbyIceSeat seats[PSX_LOBBY_MAX_SEATS];
  tnet_ice_agent *guest_agent;
  uint64_t captured_ms;
  char error[200];
};
PsxLobbyIceLaunch g_il{};

LobbyIceTakeFn g_take_for_test = nullptr;

uint64_t ri_now_ms() {
  const int64_t t = tnet_os_monotonic_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

bool ri_connected() { return g_lc.connected && g_lc.fd >= 0; }

bool ri_local_watcher() {
  if (g_lc.join.local_is_spectator) return true;
  for (int i = 0; i < g_lc.member_count; ++i)
    if (g_lc.player_id[0] && !std::strcmp(g_lc.members[i].player_id, g_lc.player_id))
      return g_lc.members[i].is_spectator != 0;
  return false;
}

// The hub's completed agent for a player, detached; the test seam stands in
// for the hub when it is set.
tnet_ice_agent *ri_take_completed(const char *player_id) {
  if (g_take_for_test) return g_take_for_test(player_id);
  return g_host_ice ? tnet_host_ice_take_completed(g_host_ice, player_id) : nullptr;
}

void ri_destroy_hub_now() {
  tnet_host_ice_destroy(&g_host_ice);
  g_host_ice_destroy_pending = 0;
}

// ---- hand-over record --------------------------------------------------------

// Destroys every agent the record holds and clears it; the error text stays
// unless `clear_error`.
void il_clear(int clear_error) {
  for (int i = 0; i < g_il.seat_count && i < PSX_LOBBY_MAX_SEATS; ++i)
    if (g_il.seats[i].agent) tnet_ice_agent_destroy(g_il.seats[i].agent);
  if (g_il.guest_agent) tnet_ice_agent_destroy(g_il.guest_agent);
  char error[sizeof g_il.error];
  lobby_copy(error, clear_error ? "" : g_il.error);
  g_il = PsxLobbyIceLaunch{};
  lobby_copy(g_il.error, error);
}

// Forgets the agents without destroying them: they belong to a taker now.
void il_forget_agents() {
  char error[sizeof g_il.error];
  lobby_copy(error, g_il.error);
  g_il = PsxLobbyIceLaunch{};
  lobby_copy(g_il.error, error);
}

void il_error_unless_set(const char *text) {
  if (!g_il.error[0]) lobby_copy(g_il.error, text);
}

const char *il_member_name(const PsxLobbyMember &m) { return m.display_name[0] ? m.display_name : m.player_id; }

// The host's seats: one completed agent per seated guest, in table order.
void il_capture_host(char *error, size_t size) {
  for (int i = 0; i < g_lc.member_count && i < PSX_LOBBY_MAX_MEMBERS; ++i) {
    const PsxLobbyMember &m = g_lc.members[i];
    if (!m.player_id[0] || !std::strcmp(m.player_id, g_lc.player_id)) continue;
    if (m.is_spectator) {
      std::snprintf(error, size, "\"%s\" is watching; watchers are not on the ICE host-relay path",
                    il_member_name(m));
      return;
    }
    if (g_il.seat_count >= PSX_LOBBY_MAX_SEATS) {
      lobby_copy(error, size, "too many guests for the ICE hub");
      return;
    }
    tnet_ice_agent *agent = ri_take_completed(m.player_id);
    if (!agent) {
      std::snprintf(error, size, "\"%s\" (seat %d) is not connected over ICE", il_member_name(m), m.slot);
      return;
    }
    PsxLobbyIceSeat &seat = g_il.seats[g_il.seat_count++];
    seat.slot = m.slot;
    lobby_copy(seat.player_id, m.player_id);
    seat.agent = agent;
  }
  if (g_il.seat_count == 0) lobby_copy(error, size, "no guest is seated");
}

// ---- lobby ops out -------------------------------------------------------------

// Queued for the pump's flush: a write failure here would disconnect, and
// with it destroy the object whose callback is running.
int ri_host_relay_send(const char *text) {
  if (!ri_connected() || !g_lc.in_lobby) return -1;
  queue_send(text);  // a full queue drops it; the sender still counts it as sent
  return 0;
}

int ri_relay_send_cb(const char *message, void *) { return ri_host_relay_send(message); }

void ri_hub_signal_cb(const char *peer_id, int32_t kind, uint32_t generation, const char *payload, void *) {
  host_ice_send_signal(peer_id, kind, static_cast<int>(generation), payload);
}

}  // namespace

// ---- pump steps ------------------------------------------------------------------

void lobby_host_relay_pump() {
  if (g_lobby_side_traffic_off) return;
  if (!g_host_relay) g_host_relay = tnet_host_relay_create();
  if (!g_host_relay) return;
  const PsxLobbyMatchCaps &caps = g_lc.caps;
  const int port = lobby_endpoint_port(g_lc.local_bind);
  tnet_host_relay_input in{};
  in.active = ri_connected() && g_lc.in_lobby && !g_lc.launch_pending && !ri_local_watcher() && caps.valid &&
              caps.relay_host && !caps.relay_via_ice;
  in.port_opening = g_lc.is_host ? 1 : 0;
  if (in.port_opening && port == 0) in.active = 0;
  in.room_port = static_cast<uint16_t>(port);
  in.probe_target = g_lc.join.host_endpoint;
  in.stun_server = nullptr;
  in.send = ri_relay_send_cb;
  tnet_host_relay_update(g_host_relay, &in);
}

void lobby_ice_hub_pump() {
  if (!g_host_ice) g_host_ice = tnet_host_ice_create();
  if (!g_host_ice) return;
  if (g_il.ready && ri_now_ms() - g_il.captured_ms > kRiHandoverLifeMs) il_clear(0);
  if (g_lobby_side_traffic_off) return;

  const int local_slot = member_slot_for_player(g_lc.player_id);
  const PsxLobbyMatchCaps &caps = g_lc.caps;
  tnet_host_ice_peer peers[PSX_LOBBY_MAX_SEATS];
  uint32_t peer_count = 0;
  bool enabled = local_slot >= 0 && ri_connected() && g_lc.in_lobby && !g_lc.launch_pending && !g_lc.in_match &&
                 !ri_local_watcher() && caps.valid && caps.relay_host && caps.relay_via_ice;
  if (enabled && g_lc.is_host) {
    for (int i = 0; i < g_lc.member_count && peer_count < PSX_LOBBY_MAX_SEATS; ++i) {
      const PsxLobbyMember &m = g_lc.members[i];
      if (m.is_spectator || !m.player_id[0] || !std::strcmp(m.player_id, g_lc.player_id)) continue;
      peers[peer_count++] = tnet_host_ice_peer{m.player_id, m.slot};
    }
  } else if (enabled) {
    const int host_slot = member_slot_for_player(g_lc.host_player_id);
    if (host_slot < 0)
      enabled = false;
    else
      peers[peer_count++] = tnet_host_ice_peer{g_lc.host_player_id, host_slot};
  }
  tnet_host_ice_config cfg{};
  cfg.enabled = enabled ? 1 : 0;
  cfg.joining = g_lc.is_host ? 0 : 1;
  cfg.local_seat = local_slot;
  cfg.peers = peer_count ? peers : nullptr;
  cfg.peer_count = enabled ? peer_count : 0;
  const PsxLobbyTurnCredentials *turn = psx_lobby_turn_credentials();
  if (turn->valid && turn->stun_host[0]) {
    cfg.stun_host = turn->stun_host;
    cfg.stun_port = static_cast<uint16_t>(turn->stun_port > 0 ? turn->stun_port : kRiStunPort);
  }
  cfg.send_signal = ri_hub_signal_cb;
  cfg.send_op = ri_relay_send_cb;
  g_host_ice_busy = 1;
  tnet_host_ice_update(g_host_ice, &cfg);
  g_host_ice_busy = 0;
  if (g_host_ice_destroy_pending) ri_destroy_hub_now();
}

void lobby_host_relay_leave() {
  if (g_host_relay) tnet_host_relay_leave(g_host_relay);
}

void lobby_ice_hub_destroy() {
  if (g_host_ice_busy)
    g_host_ice_destroy_pending = 1;
  else
    ri_destroy_hub_now();
}

void lobby_host_relay_release_port() {
  if (g_host_relay) tnet_host_relay_release_port(g_host_relay);
}

int lobby_ice_hub_hosting_available() { return tnet_host_ice_available(); }

int lobby_host_ice_deliver(const char *from_player_id, int slot, int type, int flag, const char *text) {
  if (!g_host_ice || g_host_ice_destroy_pending) return -1;
  g_host_ice_busy = 1;
  const int rc = tnet_host_ice_push_signal(g_host_ice, from_player_id, slot, type, static_cast<uint32_t>(flag), text);
  g_host_ice_busy = 0;
  if (g_host_ice_destroy_pending) ri_destroy_hub_now();
  return rc;
}

// ---- hand-over -------------------------------------------------------------------

void lobby_ice_handover_discard(int clear_error) { il_clear(clear_error); }

int lobby_ice_handover_capture(char *error, size_t size) {
  il_clear(1);
  g_il.host_side = g_lc.is_host ? 1 : 0;
  g_il.captured_ms = ri_now_ms();
  char why[sizeof g_il.error] = "";
  if (!g_host_ice && !g_take_for_test) {
    lobby_copy(why, "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
  } else if (g_il.host_side) {
    il_capture_host(why, sizeof why);
  } else {
    g_il.guest_agent = ri_take_completed(g_lc.host_player_id);
    if (!g_il.guest_agent) lobby_copy(why, "this client is not connected to the host over ICE");
  }
  if (why[0]) {
    il_clear(1);
    lobby_copy(g_il.error, why);
    if (error && size) lobby_copy(error, size, why);
    return -1;
  }
  g_il.ready = 1;
  return 0;
}

void lobby_ice_set_take_for_test(LobbyIceTakeFn fn) { g_take_for_test = fn; }

extern "C" {

int psx_lobby_set_relay_host_pref(int flag) {
  g_relay_host_pref = flag ? 1 : 0;
  return 0;
}
int psx_lobby_relay_host_pref(void) { return g_relay_host_pref; }
int psx_lobby_set_relay_via_ice_pref(int flag) {
  g_relay_via_ice_pref = flag ? 1 : 0;
  return 0;
}
int psx_lobby_relay_via_ice_pref(void) { return g_relay_via_ice_pref; }

int psx_lobby_host_relay_status(struct tnet_host_relay_status_rec *out) {
  if (!out) return 0;
  tnet_host_relay_status(g_host_relay, out);
  return out->mode != 0 ? 1 : 0;
}

void psx_lobby_host_relay_release_port(void) { lobby_host_relay_release_port(); }

int psx_lobby_ice_available(void) { return tnet_host_ice_available(); }

int psx_lobby_host_ice_status(struct tnet_host_ice_status_record *out) {
  if (!out) return 0;
  tnet_host_ice_status(g_host_ice, out);
  return out->role != 0 ? 1 : 0;
}

int psx_lobby_ice_take_hub(PsxLobbyIceSeat *out, int capacity) {
  if (!out || capacity <= 0) return -1;
  if (!g_il.ready || !g_il.host_side) {
    il_error_unless_set("no ICE hub handover is pending");
    return -1;
  }
  if (capacity < g_il.seat_count) {
    std::snprintf(g_il.error, sizeof g_il.error, "output array too small for %d seats", g_il.seat_count);
    return -1;
  }
  const int n = g_il.seat_count;
  for (int i = 0; i < n; ++i) out[i] = g_il.seats[i];
  il_forget_agents();
  return n;
}

struct tnet_ice_agent *psx_lobby_ice_take_guest_agent(void) {
  if (!g_il.ready || g_il.host_side || !g_il.guest_agent) {
    il_error_unless_set("no ICE guest handover is pending");
    return nullptr;
  }
  tnet_ice_agent *agent = g_il.guest_agent;
  il_forget_agents();
  return agent;
}

const char *psx_lobby_ice_launch_error(void) { return g_il.error; }

void psx_lobby_ice_discard(void) { il_clear(0); }

void psx_lobby_ice_destroy_agent(struct tnet_ice_agent *agent) {
  if (agent) tnet_ice_agent_destroy(agent);
}

}  // extern "C"
