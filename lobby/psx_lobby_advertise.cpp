// Where a room's host tells others to reach it: the host endpoint it
// advertises to the lobby server (found with STUN unless the server already
// names a loopback address) and the LAN beacon that announces the room to
// the local network when the host binds a private address.
#include <cstdio>
#include <cstring>

#include "lobby/psx_lobby_wire.h"
#include "net/lan_beacon.h"
#include "net/os.h"
#include "net/stun.h"

namespace {

constexpr uint64_t kAdvWaitMs = 500;
constexpr int kAdvStunPort = 3478;
constexpr int kAdvBindPort = 7777;

int g_host_adv_state = 0;  // 0 idle, 1 pending, 2 done
uint64_t g_host_adv_deadline_ms = 0;
tnet_lan_beacon *g_lan_beacon_pub = nullptr;

uint64_t adv_now_ms() {
  const int64_t t = tnet_os_monotonic_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

bool adv_host_of_room() { return g_lc.in_lobby && g_lc.is_host; }

// Exactly a.b.c.d:port: four numbers of at most three digits below 256 and a
// port of 1..65535 with nothing after it. The octets go to `oct`.
bool adv_parse_ipv4_endpoint(const char *text, unsigned oct[4]) {
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) v = v * 10 + static_cast<unsigned>(*p++ - '0'), ++digits;
    if (digits == 0 || digits > 3 || v > 255 || *p++ != (i < 3 ? '.' : ':')) return false;
    oct[i] = v;
  }
  unsigned long port = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 6) port = port * 10 + static_cast<unsigned long>(*p++ - '0'), ++digits;
  return digits > 0 && *p == '\0' && port >= 1 && port <= 65535;
}

bool adv_loopback_endpoint(const char *ep) {
  if (!std::strcmp(ep, "::1") || !std::strncmp(ep, "::1:", 4) || !std::strncmp(ep, "127.", 4)) return true;
  return !std::strcmp(ep, "localhost") || !std::strncmp(ep, "localhost:", 10);
}

}  // namespace

bool endpoint_is_public_ipv4(const char *text) {
  unsigned o[4];
  if (!text || !adv_parse_ipv4_endpoint(text, o)) return false;
  if (o[0] < 1 || o[0] > 223 || o[0] == 127 || o[0] == 10) return false;
  if (o[0] == 169 && o[1] == 254) return false;
  if (o[0] == 172 && o[1] >= 16 && o[1] <= 31) return false;
  return !(o[0] == 192 && o[1] == 168);
}

int lobby_host_stun_public(char *out, size_t size) {
  const int port = lobby_endpoint_port(g_lc.local_bind);
  char wildcard[24];
  std::snprintf(wildcard, sizeof wildcard, "0.0.0.0:%d", port ? port : kAdvBindPort);
  const char *bind = g_lc.local_bind[0] ? g_lc.local_bind : wildcard;
  const PsxLobbyTurnCredentials *turn = psx_lobby_turn_credentials();
  const bool own = turn->valid && turn->stun_host[0];
  const char *own_host = own ? turn->stun_host : nullptr;
  const uint16_t own_port = static_cast<uint16_t>(own ? (turn->stun_port > 0 ? turn->stun_port : kAdvStunPort) : 0);
  struct Attempt {
    const char *host;
    uint16_t port;
    const char *bind;
  };
  const Attempt attempts[4] = {
      {own_host, own_port, bind}, {own_host, own_port, wildcard}, {nullptr, 0, bind}, {nullptr, 0, wildcard}};
  int last = -1;
  for (const Attempt &a : attempts) {
    tnet_external_ipv4_config cfg;
    tnet_external_ipv4_config_init(&cfg);
    cfg.stun_host = a.host;
    cfg.stun_port = a.port;
    char mapped[64] = "";
    const int rc = tnet_external_udp_endpoint_discover(&cfg, a.bind, mapped, sizeof mapped);
    if (rc != 0) {
      last = rc;
      continue;
    }
    if (endpoint_is_public_ipv4(mapped)) {
      lobby_copy(out, size < 64 ? size : 64, mapped);
      return 0;
    }
    std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) \xe2\x80\x94 retrying\n", mapped, a.bind,
                 a.host ? a.host : "(default)");
  }
  return last ? last : -1;
}

// Announces the hosted room on the LAN while the host binds a private
// address; otherwise the publisher is closed.
void lobby_lan_beacon_publish() {
  if (g_lobby_side_traffic_off) return;
  if (!adv_host_of_room() || !g_lc.join.lobby_id[0] || g_lc.launch_pending) return;
  if (!tnet_lan_beacon_endpoint_ok(g_lc.local_bind)) {
    tnet_lan_beacon_close(&g_lan_beacon_pub);
    return;
  }
  if (!g_lan_beacon_pub && tnet_lan_beacon_publish_open(&g_lan_beacon_pub, 0) != 0) return;
  if (tnet_lan_beacon_publish_set(g_lan_beacon_pub, g_lc.join.lobby_id, g_lc.local_bind, g_lc.game_name) == 0)
    std::fprintf(stderr, "psx_lobby: LAN beacon publish %s \xe2\x86\x92 %s\n", g_lc.join.lobby_id, g_lc.local_bind);
}

void lobby_lan_beacon_close_publisher() { tnet_lan_beacon_close(&g_lan_beacon_pub); }

void lobby_host_adv_start() {
  g_host_adv_state = 1;
  g_host_adv_deadline_ms = adv_now_ms() + kAdvWaitMs;
}

void lobby_host_adv_stop() {
  g_host_adv_state = 0;
  g_host_adv_deadline_ms = 0;
}

int lobby_host_adv_state() { return g_host_adv_state; }

// Pump step: advertises the host's endpoint once per room.
void lobby_host_adv_pump() {
  if (g_host_adv_state != 1) return;
  if (!adv_host_of_room() || g_lc.launch_pending) return lobby_host_adv_stop();
  if (using_server_input_relay()) {
    g_host_adv_state = 2;
    return;
  }
  if (!psx_lobby_turn_credentials()->valid && adv_now_ms() < g_host_adv_deadline_ms) return;
  if (!g_lc.local_bind[0]) {
    g_host_adv_state = 2;
    return;
  }
  PsxLobbyJoinInfo &j = g_lc.join;
  if (!adv_loopback_endpoint(j.host_endpoint)) {
    lobby_rtt_direct_close();
    char found[64];
    const int rc = lobby_host_stun_public(found, sizeof found);
    if (rc == 0) {
      lobby_copy(j.host_endpoint, found);
    } else {
      std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) \xe2\x80\x94 keeping %s%s\n", rc,
                   j.host_endpoint[0] ? j.host_endpoint : "(none)",
                   endpoint_is_public_ipv4(j.host_endpoint) ? "" : " (use LAN beacon for local list RTT)");
    }
    lobby_rtt_direct_reopen();
  }
  lobby_lan_beacon_publish();
  g_host_adv_state = 2;
  if (j.host_endpoint[0]) {
    lobby_send_host_endpoint(j.host_endpoint);
    std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", j.host_endpoint);
  }
}

// Pump step: the host keeps announcing its room; anybody else closes the
// publisher.
void lobby_lan_beacon_pump() {
  if (adv_host_of_room() && !g_lc.launch_pending) {
    if (!g_lan_beacon_pub) lobby_lan_beacon_publish();
    if (g_lan_beacon_pub) tnet_lan_beacon_publish_tick(g_lan_beacon_pub);
  } else {
    lobby_lan_beacon_close_publisher();
  }
}
