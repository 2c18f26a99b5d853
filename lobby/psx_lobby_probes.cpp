// How far the others are: the direct UDP round-trip probe between a room's
// host and guests, the ICE round-trip probe to another member (which also
// reports the connection path to the lobby server), the list probe that
// pings every listed room's LAN and public endpoints, and the LAN beacon
// listener that finds rooms on the local network.
//
// Sending a signal can fail a write, and a failed write disconnects, which
// closes these probes. So nothing is sent from inside a probe's call: the
// ICE probe's signals wait in an outbox that is emptied after the call
// returns, and every send is followed by a check that the probe still lives.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lobby/psx_lobby_wire.h"
#include "net/ice_rtt.h"
#include "net/lan_beacon.h"
#include "net/os.h"
#include "net/rtt_probe.h"
#include "net/stun.h"

namespace {

constexpr uint64_t kPrDirectPingEveryMs = 2500;
constexpr uint64_t kPrIceLogEveryMs = 3000;
constexpr uint64_t kPrPathReportAgainMs = 10000;
constexpr uint64_t kPrListDeadlineMs = 1500;
constexpr int kPrListPings = 160;
constexpr int kPrListCandidates = 5;
constexpr int kPrIceOutbox = 64;
constexpr uint64_t kPrTurnRetryMs = 30000;  // a refused TURN request is not repeated sooner
constexpr int kPrStunFallbackPort = 3478;
constexpr int kPrDefaultStunPort = 19302;

tnet_rtt_probe *g_rtt_probe = nullptr;
char g_rtt_peer[64] = "";

tnet_ice_rtt *g_ice_rtt = nullptr;
char g_ice_rtt_peer_id[40] = "";
int g_ice_rtt_force_relay = 0;
uint64_t g_ice_rtt_last_log_ms = 0;
char g_ice_path_reported[16] = "";
uint64_t g_ice_path_report_ms = 0;
int g_ice_rtt_last_sent = -1;  // the round trip a guest last reported from the ICE probe
tnet_ice_signal g_ice_outbox[kPrIceOutbox];
int g_ice_outbox_count = 0;

uint64_t g_turn_retry_ms = 0;  // no TURN request before this time

tnet_rtt_probe *g_list_rtt_probe = nullptr;
int g_list_rtt_active = 0;
int g_list_rtt_pend_count = 0;
int g_list_rtt_pend_active[kPrListPings];
uint64_t g_list_rtt_sent_ts[kPrListPings];
int g_list_rtt_lobby_idx[kPrListPings];
uint64_t g_list_rtt_deadline_ms = 0;
int g_list_rtt_on_next_list = 0;

tnet_lan_beacon *g_lan_beacon_listen = nullptr;

uint64_t pr_now_ms() {
  const int64_t t = tnet_os_monotonic_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

bool pr_connected() { return g_lc.connected && g_lc.fd >= 0; }

// The first member that is not the local player (with no local id, the
// first member with an id); null when none.
const PsxLobbyMember *pr_other_member() {
  for (int i = 0; i < g_lc.member_count && i < PSX_LOBBY_MAX_MEMBERS; ++i) {
    const PsxLobbyMember &m = g_lc.members[i];
    if (m.player_id[0] && (!g_lc.player_id[0] || std::strcmp(m.player_id, g_lc.player_id) != 0)) return &m;
  }
  return nullptr;
}

// A member's latency entry keeps the largest round trip measured.
void pr_note_latency(const char *player_id, int rtt) {
  if (rtt < 0) return;
  const int idx = lobby_latency_index(member_slot_for_player(player_id));
  if (idx < 0) return;
  if (g_lc.latency_ms[idx] < 0 || g_lc.latency_ms[idx] < rtt) g_lc.latency_ms[idx] = rtt;
}

void pr_send_rtt_signal(int rtt) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", rtt);
  psx_lobby_send_signal(102, 0, text);
}

// ---- direct probe -------------------------------------------------------------

void pr_direct_close() {
  tnet_rtt_probe_close(&g_rtt_probe);
  g_rtt_peer[0] = '\0';
}

const char *pr_direct_peer() {
  const PsxLobbyJoinInfo &j = g_lc.join;
  if (lobby_endpoint_port(j.peer)) return j.peer;
  if (!g_lc.is_host && lobby_endpoint_port(j.host_endpoint)) return j.host_endpoint;
  return "";
}

// Opens or closes the direct probe as the room asks; false when none runs.
bool pr_direct_ensure() {
  if (!g_lc.in_lobby || g_lc.launch_pending || g_lc.in_match || using_server_input_relay()) {
    pr_direct_close();
    return false;
  }
  if (!g_rtt_probe) {
    const bool own_bind = (g_lc.is_host || g_lc.join.max_slots <= 2) && g_lc.local_bind[0];
    if (tnet_rtt_probe_open(&g_rtt_probe, own_bind ? g_lc.local_bind : nullptr) != 0) return false;
    g_rtt_peer[0] = '\0';
  }
  const char *peer = pr_direct_peer();
  if (peer[0] && std::strcmp(peer, g_rtt_peer) != 0 && tnet_rtt_probe_set_peer(g_rtt_probe, peer) == 0)
    lobby_copy(g_rtt_peer, peer);
  return true;
}

void pr_direct_step() {
  if (!pr_direct_ensure()) return;
  uint32_t rtt = 0;
  uint64_t echoed = 0;
  while (g_rtt_probe && tnet_rtt_probe_pump_ex(g_rtt_probe, &rtt, &echoed) == 1) {
    const PsxLobbyMember *other = pr_other_member();
    if (!other) continue;
    pr_note_latency(other->player_id, static_cast<int>(rtt));
    if (!g_lc.is_host) pr_send_rtt_signal(static_cast<int>(rtt));
  }
  if (!g_rtt_probe) return;
  const uint64_t now = pr_now_ms();
  if (now >= g_lc.next_rtt_ping_ms && tnet_rtt_probe_peer_known(g_rtt_probe)) {
    tnet_rtt_probe_ping(g_rtt_probe);
    g_lc.next_rtt_ping_ms = now + kPrDirectPingEveryMs;
  }
}

// ---- ICE probe ------------------------------------------------------------------

void pr_ice_emit(const tnet_ice_signal *sig, void *) {
  if (sig && g_ice_outbox_count < kPrIceOutbox) g_ice_outbox[g_ice_outbox_count++] = *sig;
}

// Sends what the probe produced during its last call.
void pr_ice_flush_outbox() {
  const int n = g_ice_outbox_count;
  g_ice_outbox_count = 0;
  for (int i = 0; i < n && pr_connected(); ++i)
    psx_lobby_send_signal(static_cast<int>(g_ice_outbox[i].type), g_ice_outbox[i].flag, g_ice_outbox[i].text);
}

void pr_ice_close_probe() {
  tnet_ice_rtt_close(&g_ice_rtt);
  g_ice_outbox_count = 0;
}

void pr_ice_forget() {
  pr_ice_close_probe();
  g_ice_rtt_peer_id[0] = '\0';
  g_ice_rtt_force_relay = 0;
  g_ice_rtt_last_log_ms = 0;
  g_ice_path_reported[0] = '\0';
  g_ice_path_report_ms = 0;
  g_ice_rtt_last_sent = -1;
}

bool pr_ice_wanted() {
  const PsxLobbyMatchCaps &caps = g_lc.caps;
  return g_lc.in_lobby && g_lc.member_count >= 2 && !g_lc.launch_pending && !g_lc.in_match &&
         !(caps.valid && caps.relay_host && caps.relay_via_ice);
}

bool pr_ice_open(const PsxLobbyTurnCredentials &turn, int force) {
  TNetIceConfig cfg{};
  if (turn.stun_host[0]) {
    cfg.stun_host = turn.stun_host;
    cfg.stun_port = static_cast<uint32_t>(turn.stun_port > 0 ? turn.stun_port : kPrStunFallbackPort);
  } else {
    cfg.stun_host = tnet_stun_default_server();
    cfg.stun_port = kPrDefaultStunPort;
  }
  if (turn.turn_host[0] && turn.username[0] && turn.password[0]) {
    cfg.turn_host = turn.turn_host;
    cfg.turn_port = static_cast<uint32_t>(turn.turn_port > 0 ? turn.turn_port : kPrStunFallbackPort);
    cfg.turn_user = turn.username;
    cfg.turn_pass = turn.password;
  } else if (force) {
    return false;
  }
  cfg.controlling = g_lc.is_host ? 1 : 0;
  cfg.force_relay = force ? 1 : 0;
  tnet_ipv4_row rows[8];
  const int n = tnet_ipv4_enumerate(rows, 8);
  if (n > 0) cfg.bind_address = rows[0].addr;
  cfg.local_port = 0;
  if (tnet_ice_rtt_open(&g_ice_rtt, &cfg, pr_ice_emit, nullptr) != 0) return false;
  std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", cfg.controlling,
               cfg.force_relay);
  return true;
}

// The path a selected pair type reports: "direct", "relay", "fail" or none.
const char *pr_path_report_of(const char *path) {
  if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "direct";
  if (!std::strcmp(path, "relay")) return "relay";
  if (!std::strcmp(path, "failed")) return "fail";
  return nullptr;
}

void pr_ice_step() {
  if (!pr_ice_wanted()) {
    pr_ice_forget();
    // A launched match takes its own signals through the same queue.
    if (!g_lc.launch_pending && !g_lc.in_match) g_lc.ice_signal_accept = 0;
    return;
  }
  const PsxLobbyTurnCredentials &turn = *psx_lobby_turn_credentials();
  if (!turn.valid) {
    if (pr_connected() && !g_lc.turn.requested && pr_now_ms() >= g_turn_retry_ms) psx_lobby_request_turn_credentials();
    return;
  }
  const PsxLobbyMember *peer = pr_other_member();
  if (!peer) {
    pr_ice_forget();
    return;
  }
  g_lc.ice_signal_accept = 1;
  const int force = g_lc.caps.valid && g_lc.caps.force_turn ? 1 : 0;
  if (g_ice_rtt && (std::strcmp(peer->player_id, g_ice_rtt_peer_id) != 0 || force != g_ice_rtt_force_relay)) {
    pr_ice_close_probe();
    psx_lobby_clear_signals();
  }
  char peer_id[40];
  lobby_copy(peer_id, peer->player_id);
  if (!g_ice_rtt) {
    if (!pr_ice_open(turn, force)) return;
    lobby_copy(g_ice_rtt_peer_id, peer_id);
    g_ice_rtt_force_relay = force;
    pr_ice_flush_outbox();
    if (!g_ice_rtt) return;
  }
  int type = 0, flag = 0;
  tnet_ice_signal sig{};
  while (g_ice_rtt && psx_lobby_poll_signal(&type, &flag, sig.text, sizeof sig.text)) {
    sig.type = static_cast<uint32_t>(type == TNET_ICE_SIG_LOCAL_DESC   ? TNET_ICE_SIG_REMOTE_DESC
                                     : type == TNET_ICE_SIG_LOCAL_CAND ? TNET_ICE_SIG_REMOTE_CAND
                                                                       : type);
    sig.flag = static_cast<uint8_t>(flag);
    sig.seat = 255;
    tnet_ice_rtt_push_signal(g_ice_rtt, &sig);
  }
  if (!g_ice_rtt) return;
  tnet_ice_rtt_pump(g_ice_rtt);
  const int rtt = g_ice_rtt ? tnet_ice_rtt_ms(g_ice_rtt) : -1;
  char path[TNET_ICE_RTT_PATH_MAX + 1] = "";
  tnet_ice_rtt_selected_path(g_ice_rtt, path, sizeof path);
  const uint32_t state = tnet_ice_rtt_state(g_ice_rtt);
  pr_ice_flush_outbox();
  if (!pr_connected()) return;
  if (rtt >= 0) {
    pr_note_latency(peer_id, rtt);
    if (!g_lc.is_host && rtt != g_ice_rtt_last_sent) {
      g_ice_rtt_last_sent = rtt;
      pr_send_rtt_signal(rtt);
    }
  }
  const uint64_t now = pr_now_ms();
  if (!g_ice_rtt_last_log_ms || now - g_ice_rtt_last_log_ms >= kPrIceLogEveryMs) {
    g_ice_rtt_last_log_ms = now ? now : 1;
    std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n", tnet_ice_state_name(state), path, rtt);
  }
  const char *report = pr_path_report_of(path);
  if (report && g_lc.member_count == 2 &&
      (std::strcmp(report, g_ice_path_reported) != 0 || now - g_ice_path_report_ms >= kPrPathReportAgainMs)) {
    if (lobby_queue_path_report(report) == 0) {
      lobby_copy(g_ice_path_reported, report);
      g_ice_path_report_ms = now;
      std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", report);
    }
  }
}

// ---- list probe ------------------------------------------------------------------

void pr_list_clear() {
  tnet_rtt_probe_close(&g_list_rtt_probe);
  g_list_rtt_active = 0;
  g_list_rtt_pend_count = 0;
  g_list_rtt_deadline_ms = 0;
}

// a.b.c.d of a private IPv4 endpoint with a port, in host order; 0 otherwise.
uint32_t pr_private_addr(const char *endpoint) {
  if (!tnet_lan_beacon_endpoint_ok(endpoint)) return 0;
  unsigned o[4] = {0, 0, 0, 0};
  if (std::sscanf(endpoint, "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]) != 4) return 0;
  return (o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3];
}

// Only a unicast IPv4 literal with a port is pinged: a listing that names a
// multicast, broadcast or 0.0.0.0/8 address (or a name to resolve) must not
// turn every browsing client into a sender toward it.
bool pr_unicast_endpoint(const char *endpoint) {
  unsigned o[4];
  int used = 0;
  if (std::sscanf(endpoint, "%3u.%3u.%3u.%3u:%n", &o[0], &o[1], &o[2], &o[3], &used) != 4 || used == 0) return false;
  for (unsigned v : o)
    if (v > 255) return false;
  if (!lobby_endpoint_port(endpoint)) return false;
  return o[0] != 0 && o[0] < 224;
}

struct PrCandidates {
  const char *ep[kPrListCandidates];
  int n = 0;
  void add(const char *e) {
    if (n >= kPrListCandidates || !e || !e[0] || !pr_unicast_endpoint(e)) return;
    for (int i = 0; i < n; ++i)
      if (!std::strcmp(ep[i], e)) return;
    ep[n++] = e;
  }
};

// This machine's private IPv4 addresses (host order), up to 8.
int pr_local_private(uint32_t *out) {
  tnet_ipv4_row rows[16];
  const int n = tnet_ipv4_enumerate(rows, 16);
  int count = 0;
  for (int i = 0; i < n && i < 16 && count < 8; ++i) {
    char text[80];
    std::snprintf(text, sizeof text, "%.40s:1", rows[i].addr);
    const uint32_t a = pr_private_addr(text);
    if (a) out[count++] = a;
  }
  return count;
}

void pr_list_candidates(const PsxLobbyListEntry &room, const uint32_t *local, int local_count, char *beacon_ep,
                        PrCandidates &c) {
  if (g_lan_beacon_listen && tnet_lan_beacon_lookup(g_lan_beacon_listen, room.lobby_id, beacon_ep, 64) &&
      lobby_endpoint_port(beacon_ep))
    c.add(beacon_ep);
  const int lan = room.lan_endpoint_count < PSX_LOBBY_MAX_LAN_ENDPOINTS ? room.lan_endpoint_count
                                                                         : PSX_LOBBY_MAX_LAN_ENDPOINTS;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < lan; ++i) {
      const uint32_t a = pr_private_addr(room.lan_endpoints[i]);
      if (!a) continue;
      bool same_net = false;
      for (int k = 0; k < local_count; ++k) same_net = same_net || (a >> 8) == (local[k] >> 8);
      if (same_net == (pass == 0)) c.add(room.lan_endpoints[i]);
    }
  }
  if (lobby_endpoint_port(room.host_endpoint)) c.add(room.host_endpoint);
}

void pr_list_results() {
  if (!g_list_rtt_active) return;
  uint32_t rtt = 0;
  uint64_t stamp = 0;
  while (g_list_rtt_probe && tnet_rtt_probe_pump_ex(g_list_rtt_probe, &rtt, &stamp) == 1) {
    for (int i = 0; i < g_list_rtt_pend_count; ++i) {
      if (!g_list_rtt_pend_active[i] || g_list_rtt_sent_ts[i] != stamp) continue;
      const int idx = g_list_rtt_lobby_idx[i];
      if (idx >= 0 && idx < g_lc.lobby_count && g_lc.lobbies[idx].rtt_ms < 0)
        g_lc.lobbies[idx].rtt_ms = static_cast<int>(rtt);
      for (int k = 0; k < g_list_rtt_pend_count; ++k)
        if (g_list_rtt_lobby_idx[k] == idx) g_list_rtt_pend_active[k] = 0;
      break;
    }
  }
  bool any = false;
  for (int i = 0; i < g_list_rtt_pend_count; ++i) any = any || g_list_rtt_pend_active[i];
  if (!any || pr_now_ms() >= g_list_rtt_deadline_ms) pr_list_clear();
}

// ---- LAN beacon listener -------------------------------------------------------

void pr_listener_step() {
  if (g_lc.in_lobby && g_lc.is_host) return;
  if (!g_lan_beacon_listen && tnet_lan_beacon_listen_open(&g_lan_beacon_listen, 0) != 0) return;
  const int heard = tnet_lan_beacon_listen_pump(g_lan_beacon_listen);
  if (heard <= 0 || g_lc.lobby_count <= 0 || g_list_rtt_active) return;
  for (int i = 0; i < g_lc.lobby_count; ++i) {
    if (g_lc.lobbies[i].rtt_ms < 0) {
      lobby_list_rtt_start(0);
      return;
    }
  }
}

}  // namespace

// Pump step 8: the host's advertisement and LAN beacon, then the probes.
void lobby_side_pump() {
  if (g_lobby_side_traffic_off) return;
  lobby_host_adv_pump();
  lobby_lan_beacon_pump();
  pr_listener_step();
  pr_direct_step();
  if (pr_connected()) pr_ice_step();
  pr_list_results();
}

void lobby_list_rtt_start(int all) {
  pr_list_clear();
  if (g_lc.lobby_count <= 0 || g_lobby_side_traffic_off) return;
  if (!g_lan_beacon_listen) tnet_lan_beacon_listen_open(&g_lan_beacon_listen, 0);
  if (g_lan_beacon_listen) tnet_lan_beacon_listen_pump(g_lan_beacon_listen);
  if (tnet_rtt_probe_open(&g_list_rtt_probe, nullptr) != 0) return;
  uint32_t local[8];
  const int local_count = pr_local_private(local);
  for (int r = 0; r < g_lc.lobby_count && r < PSX_LOBBY_MAX_LIST; ++r) {
    PsxLobbyListEntry &room = g_lc.lobbies[r];
    if (all)
      room.rtt_ms = -1;
    else if (room.rtt_ms >= 0)
      continue;
    char beacon_ep[64] = "";
    PrCandidates c;
    pr_list_candidates(room, local, local_count, beacon_ep, c);
    for (int i = 0; i < c.n && g_list_rtt_pend_count < kPrListPings; ++i) {
      uint64_t sent = 0;
      if (tnet_rtt_probe_set_peer(g_list_rtt_probe, c.ep[i]) != 0 ||
          tnet_rtt_probe_ping_ts(g_list_rtt_probe, &sent) != 0)
        continue;
      const int k = g_list_rtt_pend_count++;
      g_list_rtt_sent_ts[k] = sent;
      g_list_rtt_lobby_idx[k] = r;
      g_list_rtt_pend_active[k] = 1;
    }
  }
  if (g_list_rtt_pend_count == 0) {
    pr_list_clear();
    return;
  }
  g_list_rtt_active = 1;
  g_list_rtt_deadline_ms = pr_now_ms() + kPrListDeadlineMs;
}

int lobby_list_rtt_running() { return g_list_rtt_active; }

int lobby_probes_open(int *list_pending) {
  if (list_pending) *list_pending = g_list_rtt_active ? g_list_rtt_pend_count : 0;
  return (g_rtt_probe ? 1 : 0) | (g_ice_rtt ? 2 : 0) | (g_list_rtt_probe ? 4 : 0);
}

void lobby_turn_refused() { g_turn_retry_ms = pr_now_ms() + kPrTurnRetryMs; }

void lobby_list_rtt_close() {
  pr_list_clear();
  g_list_rtt_on_next_list = 0;
}

void lobby_list_rtt_ask_fresh() { g_list_rtt_on_next_list = 1; }

int lobby_list_rtt_take_fresh() {
  const int fresh = g_list_rtt_on_next_list;
  g_list_rtt_on_next_list = 0;
  return fresh;
}

void lobby_lan_beacon_close_all() {
  lobby_lan_beacon_close_publisher();
  tnet_lan_beacon_close(&g_lan_beacon_listen);
}

void lobby_rtt_direct_close() { pr_direct_close(); }

void lobby_rtt_direct_reopen() { pr_direct_ensure(); }

void lobby_room_probes_close(int keep_accept) {
  pr_ice_forget();
  pr_direct_close();
  if (!keep_accept) g_lc.ice_signal_accept = 0;
}

extern "C" {

// An expired record (the clock before its receive time, or its lifetime
// over) reads back cleared.
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials(void) {
  PsxLobbyTurnCredentials &t = g_lc.turn;
  if (t.valid && t.received_at > 0 && t.ttl_secs > 0) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now < t.received_at || now - t.received_at >= static_cast<int64_t>(t.ttl_secs)) t = PsxLobbyTurnCredentials{};
  }
  return &t;
}

}  // extern "C"
