// The lobby server's messages: one handler per "op", reading the members of
// each message from its own object (so that a text another player chose can
// never move a member between rooms or seats), and the hand-off records an
// outside front end passes to a fresh process. A message that is not one
// well-formed JSON object changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lobby/psx_lobby_client_internal.h"
#include "lobby/psx_lobby_wire.h"
#include "netplay/netplay_policy.h"

namespace {

constexpr size_t kMsgPlayerObject = 511;   // one online player
constexpr size_t kMsgRoomObject = 1535;    // one listed room
constexpr size_t kMsgSeatObject = 767;     // one seat
constexpr size_t kMsgOfferObject = 511;    // a member's BIOS offer
constexpr size_t kMsgCapsObject = 9614;    // a room's match_caps
constexpr int kMsgRttMax = 60000;          // a reported round trip above this is ignored

int g_msg_launch_accepts = 0;  // launches accepted so far (hand-off records count them)

// The previous room list, for keeping measured round trips.
struct MsgPrevRoom {
  char lobby_id[40];
  char host_endpoint[64];
  char lan[256];
  int rtt_ms;
};
MsgPrevRoom g_msg_prev[PSX_LOBBY_MAX_LIST];

// One object of the message: its span, and the text it was found in.
struct MsgObj {
  LobbyJsonSpan span;
};

bool msg_member(const MsgObj &o, const char *key, LobbyJsonSpan &v) {
  return o.span.p && lobby_json_member(o.span.p, o.span.n, key, v);
}

// A string member: missing empties out, a non-string leaves it; true read.
bool msg_str(const MsgObj &o, const char *key, char *out, size_t size) {
  LobbyJsonSpan v;
  if (!msg_member(o, key, v)) {
    out[0] = '\0';
    return false;
  }
  if (v.p[0] != '"') return false;
  return lobby_json_decode_string(v, out, size);
}
template <size_t N> bool msg_str(const MsgObj &o, const char *key, char (&out)[N]) { return msg_str(o, key, out, N); }

int msg_int(const MsgObj &o, const char *key, int def) {
  LobbyJsonSpan v;
  return msg_member(o, key, v) ? lobby_json_span_int(v) : def;
}

int msg_bool(const MsgObj &o, const char *key, int def) {
  LobbyJsonSpan v;
  return msg_member(o, key, v) ? lobby_json_span_bool(v, def) : def;
}

// A flag given as true/false or a number.
int msg_flag(LobbyJsonSpan v) { return lobby_json_span_bool(v, lobby_json_span_int(v) != 0); }

// The room's caps from a "match_caps" member (when present).
void msg_read_caps(const MsgObj &o) {
  LobbyJsonSpan v;
  if (!msg_member(o, "match_caps", v) || v.p[0] != '{') return;
  static char obj[kMsgCapsObject + 1];
  if (!lobby_json_copy_span(v, obj, sizeof obj)) return;
  parse_match_caps_object(obj, &g_lc.caps);
}

// ---- seats ---------------------------------------------------------------------

void msg_read_bios_offer(LobbyJsonSpan v, PsxLobbyMember &m) {
  if (v.p[0] != '{' || v.n > kMsgOfferObject) return;
  const MsgObj o{v};
  m.bios_offer_present = 1;
  char crc[16];
  msg_str(o, "retail_crc", crc);
  m.retail_crc = netplay_bios_parse_crc(crc);
  m.can_openbios = msg_bool(o, "can_openbios", 1);
  m.can_scph1001 = msg_bool(o, "can_scph1001", 0);
  char prefer[16];
  msg_str(o, "prefer", prefer);
  m.prefers_openbios = std::strcmp(prefer, "openbios") == 0;
}

void msg_read_seat(LobbyJsonSpan obj, int position, int spectator) {
  PsxLobbyMember &m = g_lc.members[g_lc.member_count];
  std::memset(&m, 0, sizeof m);
  m.slot = position;
  m.is_spectator = spectator;
  LobbyJsonSpan cur, k, v;
  lobby_json_members_begin(obj, cur);
  unsigned seen = 0;
  auto first = [&seen](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  while (lobby_json_members_next(cur, k, v) == 1) {
    const bool str = v.p[0] == '"';
    if (lobby_json_key_is(k, "slot")) {
      if (first(1)) m.slot = lobby_json_span_int(v);
    } else if (lobby_json_key_is(k, "player_id")) {
      if (first(2) && str) lobby_json_decode_string(v, m.player_id, sizeof m.player_id);
    } else if (lobby_json_key_is(k, "path")) {
      if (first(4) && str) lobby_json_decode_string(v, m.path, sizeof m.path);
    } else if (lobby_json_key_is(k, "path_fresh")) {
      if (first(8)) m.path_fresh = msg_flag(v);
    } else if (lobby_json_key_is(k, "display_name")) {
      if (first(16) && str) lobby_json_decode_string(v, m.display_name, sizeof m.display_name);
    } else if (lobby_json_key_is(k, "ready")) {
      if (first(32)) m.ready = lobby_json_span_bool(v, 0);
    } else if (lobby_json_key_is(k, "bios_offer")) {
      if (first(64)) msg_read_bios_offer(v, m);
    } else if (lobby_json_key_is(k, "country")) {
      if (first(128) && str) lobby_json_decode_string(v, m.country, sizeof m.country);
    } else if (lobby_json_key_is(k, "account")) {
      if (first(256) && str) lobby_json_decode_string(v, m.account, sizeof m.account);
    } else if (lobby_json_key_is(k, "memcard_offer")) {
      if (first(512) && v.p[0] == '{') {
        const MsgObj o{v};
        m.memcard_offer_present = 1;
        m.has_card = msg_bool(o, "has_card", 0);
        m.share = msg_bool(o, "share", 0);
      }
    }
  }
  if (g_lc.player_id[0] && !std::strcmp(m.player_id, g_lc.player_id)) {
    g_lc.local_ready = m.ready;
    g_lc.join.local_slot = m.slot;
    g_lc.join.local_is_spectator = spectator;
  }
  ++g_lc.member_count;
}

void msg_read_seat_array(const MsgObj &o, const char *key, int spectator) {
  LobbyJsonSpan arr, cur, el;
  if (!msg_member(o, key, arr) || !lobby_json_array_begin(arr, cur)) return;
  while (g_lc.member_count < PSX_LOBBY_MAX_MEMBERS && lobby_json_array_next(cur, el) == 1) {
    if (el.p[0] != '{' || el.n > kMsgSeatObject) continue;
    msg_read_seat(el, g_lc.member_count, spectator);
  }
}

void msg_read_seats(const MsgObj &o) {
  PsxLobbyJoinInfo &j = g_lc.join;
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  j.local_is_spectator = 0;
  j.allow_spectators = msg_bool(o, "allow_spectators", j.allow_spectators);
  j.max_spectators = msg_int(o, "max_spectators", j.max_spectators);
  j.spectator_count = msg_int(o, "spectator_count", j.spectator_count);
  j.spectator_relay_base = msg_int(o, "spectator_relay_base", j.spectator_relay_base);
  j.host_spectates = msg_bool(o, "host_spectates", 0);
  j.spectator_slot_base =
      msg_int(o, "spectator_slot_base", j.spectator_slot_base > 0 ? j.spectator_slot_base : PSX_LOBBY_SPECTATOR_BASE);
  msg_read_seat_array(o, "slots", 0);
  msg_read_seat_array(o, "spectators", 1);
}

// ---- room messages ---------------------------------------------------------------

void msg_chat_reset(PsxLobbyChatRing &ring) {
  ring.start = 0;
  ring.count = 0;
}

void msg_enter_room(int host) {
  msg_chat_reset(g_lc.chat);
  lobby_ice_handover_discard(0);
  g_lc.in_lobby = 1;
  g_lc.is_host = host;
  g_lc.join.valid = 1;
  g_lc.join.relay_via_ice_hub = 0;
  g_lc.all_ready = 0;
  g_lc.launch_pending = 0;
  lobby_reset_latencies();
}

void msg_host_player_id(const MsgObj &o) {
  char host[40];
  if (msg_str(o, "host_player_id", host) && host[0]) lobby_copy(g_lc.host_player_id, host);
}

// The join record's members of "created" and "joined".
void msg_read_join(const MsgObj &o, int default_slot) {
  PsxLobbyJoinInfo &j = g_lc.join;
  msg_str(o, "lobby_id", j.lobby_id);
  j.session_id = msg_int(o, "session_id", 1);
  j.local_slot = msg_int(o, "local_slot", default_slot);
  msg_str(o, "host_endpoint", j.host_endpoint);
  msg_str(o, "guest_endpoint", j.guest_endpoint);
}

void on_created(const MsgObj &o) {
  msg_enter_room(1);
  PsxLobbyJoinInfo &j = g_lc.join;
  msg_read_join(o, 0);
  j.player_count = 1;
  j.max_slots = msg_int(o, "max_slots", g_lobby_max_slots);
  j.last_error[0] = '\0';
  lobby_copy(g_lc.host_player_id, g_lc.player_id);
  msg_host_player_id(o);
  msg_read_caps(o);
  fill_peer_bind_from_join();
  msg_read_seats(o);
  if (g_lc.member_count == 0) {
    PsxLobbyMember &m = g_lc.members[0];
    std::memset(&m, 0, sizeof m);
    lobby_copy(m.player_id, g_lc.player_id);
    lobby_copy(m.display_name, g_lc.display_name);
    g_lc.member_count = 1;
  }
  lobby_host_adv_start();
  lobby_lan_beacon_publish();
}

void on_joined(const MsgObj &o) {
  msg_chat_reset(g_lc.chat);
  if (g_am.state == 2 || g_am.state == 3) g_am.room_from_automatch = 1;
  automatch_reset_idle();
  msg_enter_room(0);
  PsxLobbyJoinInfo &j = g_lc.join;
  msg_read_join(o, 1);
  j.player_count = msg_int(o, "player_count", 2);
  j.max_slots = msg_int(o, "max_slots", 2);
  j.last_error[0] = '\0';
  msg_host_player_id(o);
  msg_read_caps(o);
  fill_peer_bind_from_join();
  msg_read_seats(o);
}

void msg_read_room_counts(const MsgObj &o) {
  PsxLobbyJoinInfo &j = g_lc.join;
  j.player_count = msg_int(o, "player_count", j.player_count);
  j.max_slots = msg_int(o, "max_slots", j.max_slots);
  j.session_id = msg_int(o, "session_id", j.session_id);
}

void on_lobby_update(const MsgObj &o) {
  g_lc.in_lobby = 1;
  PsxLobbyJoinInfo &j = g_lc.join;
  msg_str(o, "host_endpoint", j.host_endpoint);
  msg_str(o, "guest_endpoint", j.guest_endpoint);
  msg_read_room_counts(o);
  g_lc.all_ready = msg_bool(o, "all_ready", 0);
  msg_host_player_id(o);
  if (g_lc.host_player_id[0] && g_lc.player_id[0]) g_lc.is_host = !std::strcmp(g_lc.host_player_id, g_lc.player_id);
  msg_read_caps(o);
  fill_peer_bind_from_join();
  msg_read_seats(o);
}

void msg_launch_fail(const char *code) {
  lobby_copy(g_lc.join.last_error, code);
  g_lc.launch_pending = 0;
}

void on_launch(const MsgObj &o) {
  PsxLobbyJoinInfo &j = g_lc.join;
  char relay_ep[64], transport[16], relay_via[12];
  msg_str(o, "host_endpoint", j.host_endpoint);
  msg_str(o, "guest_endpoint", j.guest_endpoint);
  msg_str(o, "relay_endpoint", relay_ep);
  msg_str(o, "transport", transport);
  j.transport_host = !std::strcmp(transport, "host");
  j.transport_ice = !std::strcmp(transport, "ice");
  lobby_host_relay_release_port();
  lobby_ice_handover_discard(1);
  msg_read_room_counts(o);
  msg_read_caps(o);
  msg_str(o, "relay_via", relay_via);
  const bool via_ice = !std::strcmp(relay_via, "ice");
  g_lc.caps.relay_via_ice = via_ice;
  if (via_ice) g_lc.caps.valid = 1;
  j.relay_via_ice_hub = j.transport_host && via_ice;
  if (!j.transport_ice && relay_ep[0] && lobby_endpoint_port(relay_ep)) {
    char before[64];
    lobby_copy(before, relay_ep);
    if (rewrite_relay_endpoint_to_lobby_host(relay_ep, sizeof relay_ep) == 1)
      std::fprintf(stderr, "psx_lobby: relay_endpoint %s \xe2\x86\x92 %s (WS peer/host)\n", before, relay_ep);
    lobby_copy(j.host_endpoint, relay_ep);
    lobby_copy(j.guest_endpoint, relay_ep);
    g_lc.caps.valid = 1;
    g_lc.caps.force_input_relay = 1;
  } else if (g_lc.caps.valid) {
    g_lc.caps.force_input_relay = 0;
  }
  fill_peer_bind_from_join();
  msg_read_seats(o);
  if (j.relay_via_ice_hub) {
    char err[200];
    if (lobby_ice_handover_capture(err, sizeof err) != 0) {
      msg_launch_fail("ice_not_connected");
      std::fprintf(stderr, "psx_lobby: launch refused - %s\n", err);
      return;
    }
  } else {
    const bool server_relay = !j.transport_host && using_server_input_relay();
    const int n = j.player_count < 2 ? j.max_slots : j.player_count;
    const bool peer_missing = !j.peer[0] || !lobby_endpoint_port(j.peer);
    if (j.transport_ice) {
      std::fprintf(stderr, "psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
    } else if (server_relay) {
      if (peer_missing) return msg_launch_fail("missing_endpoints");
    } else if (!std::strcmp(transport, "ice_p2p")) {
      std::fprintf(stderr,
                   "psx_lobby: launch transport=ice_p2p refused \xe2\x80\x94 online lobbies require SFU (\xc2\xa7"
                   "108; upgrade lobby server)\n");
      return msg_launch_fail("sfu_required");
    } else if (!j.host_endpoint[0] || (!g_lc.is_host && peer_missing) ||
               (g_lc.is_host && n <= 2 && !j.guest_endpoint[0])) {
      return msg_launch_fail("missing_endpoints");
    }
  }
  j.last_error[0] = '\0';
  g_lc.launch_pending = 1;
  g_lc.in_match = 1;
  lobby_room_probes_close(1);
  psx_lobby_clear_signals();
  g_lc.ice_signal_accept = 1;
  lobby_lan_beacon_close_publisher();
  lobby_host_adv_stop();
  ++g_msg_launch_accepts;
}

void on_room_end() {
  msg_chat_reset(g_lc.chat);
  lobby_ice_handover_discard(0);
  automatch_reset_idle();
  g_am.room_from_automatch = 0;
  g_lc.swap_ask_pending = 0;
  g_lc.swap_outgoing = 0;
  g_lc.in_match = 0;
  lobby_room_probes_close(0);
  lobby_host_adv_stop();
  std::memset(&g_lc.join, 0, sizeof g_lc.join);
  lobby_room_clear();
}

// ---- chat, signals, errors ----------------------------------------------------

void on_chat(const MsgObj &o, PsxLobbyChatRing &ring, int allow_system) {
  char text[256], from_id[40], from[64], mid[40], account[40];
  msg_str(o, "text", text);
  msg_str(o, "from_player_id", from_id);
  msg_str(o, "from", from);
  msg_str(o, "mid", mid);
  msg_str(o, "from_account", account);
  chat_push(&ring, from_id, from, text, mid, account, allow_system ? msg_bool(o, "system", 0) : 0);
}

void on_signal(const MsgObj &o) {
  static char text[PSX_LOBBY_SIGNAL_TEXT];
  char from[40];
  const int type = msg_int(o, "type", 0);
  const int flag = msg_int(o, "flag", 0);
  msg_str(o, "text", text, sizeof text);
  msg_str(o, "from_player_id", from);
  if (type == 100 || type == 101) return;
  const int slot = member_slot_for_player(from);
  if (type >= 131 && type <= 136) {
    bool spectator = false;
    for (int i = 0; i < g_lc.member_count; ++i)
      if (!std::strcmp(g_lc.members[i].player_id, from)) spectator = g_lc.members[i].is_spectator;
    if (!text[0] || slot < 0 || spectator || lobby_host_ice_deliver(from, slot, type, flag, text) != 0)
      std::fprintf(stderr, "psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
    return;
  }
  if (type == 102) {
    const int idx = lobby_latency_index(slot);
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (idx < 0 || end == text || v < 0 || v > kMsgRttMax) return;
    if (g_lc.latency_ms[idx] < 0 || g_lc.latency_ms[idx] < v) g_lc.latency_ms[idx] = static_cast<int>(v);
    return;
  }
  enqueue_signal(from, type, flag, text);
}

const char *const kMsgJoinCodes[] = {"bad_password",     "full",           "gone",          "already_in_lobby",
                                     "lobby_limit",      "version_mismatch", "game_mismatch", "disc_mismatch",
                                     "need_mods"};

void on_error(const MsgObj &o, const char *text) {
  char code[64];
  msg_str(o, "code", code);
  lobby_copy(g_lc.join.last_error, code);
  if (automatch_claim_error(code, text)) return;
  g_lc.need_mods_count = 0;
  g_lc.need_mods_can_transfer = 0;
  if (!std::strcmp(code, "need_mods")) {
    const int n = parse_mod_pkg_array(text, "need_mods", g_lc.need_mods);
    if (n > 0) {
      g_lc.need_mods_count = n;
      g_lc.need_mods_can_transfer = msg_bool(o, "can_transfer", 0);
    }
  }
  bool joining = !g_lc.in_lobby;
  for (const char *c : kMsgJoinCodes) joining = joining || !std::strcmp(code, c);
  if (joining) g_lc.join.valid = 0;
}

void on_turn_credentials(const MsgObj &o) {
  PsxLobbyTurnCredentials &t = g_lc.turn;
  std::memset(&t, 0, sizeof t);
  if (!msg_bool(o, "ok", 0)) {
    char error[64];
    msg_str(o, "error", error);
    std::fprintf(stderr,
                 "psx_lobby: turn_credentials failed (%s) \xe2\x80\x94 online ICE requires Coturn (or PSX_NET_TURN_* / "
                 "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                 error[0] ? error : "unknown");
    lobby_turn_refused();
    return;
  }
  msg_str(o, "stun_host", t.stun_host);
  msg_str(o, "turn_host", t.turn_host);
  msg_str(o, "username", t.username);
  msg_str(o, "password", t.password);
  t.stun_port = msg_int(o, "stun_port", 3478);
  t.turn_port = msg_int(o, "turn_port", 3478);
  const int ttl = msg_int(o, "ttl_secs", 86400);
  t.ttl_secs = ttl < 0 ? 0u : static_cast<uint32_t>(ttl);
  if (t.turn_host[0] && t.username[0] && t.password[0]) {
    t.valid = 1;
    t.received_at = static_cast<int64_t>(std::time(nullptr));
    // The user name and password are credentials: never logged.
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.ttl_secs);
  } else {
    std::fprintf(stderr, "psx_lobby: turn_credentials ok but incomplete fields\n");
  }
}

void on_welcome(const MsgObj &o) {
  msg_str(o, "player_id", g_lc.player_id);
  automatch_reset_disconnect();
  queue_hello();
  std::fprintf(stderr, "psx_lobby: hello as \"%s\" for game \"%s\"\n", g_lc.display_name,
               g_lc.game_name[0] ? g_lc.game_name : "(none)");
  queue_list_request();
  if (g_lc.connected && g_lc.fd >= 0) {
    queue_send("{\"op\":\"get_turn_credentials\"}");
    g_lc.turn.requested = 1;
  }
}

// ---- lists ---------------------------------------------------------------------

void msg_read_online(LobbyJsonSpan arr) {
  g_lc.online_count = 0;
  LobbyJsonSpan cur, el;
  if (!lobby_json_array_begin(arr, cur)) return;
  while (g_lc.online_count < PSX_LOBBY_MAX_ONLINE && lobby_json_array_next(cur, el) == 1) {
    if (el.p[0] != '{' || el.n > kMsgPlayerObject) continue;
    PsxLobbyOnlinePlayer &p = g_lc.online[g_lc.online_count];
    std::memset(&p, 0, sizeof p);
    LobbyJsonSpan c, k, v;
    lobby_json_members_begin(el, c);
    unsigned seen = 0;
    while (lobby_json_members_next(c, k, v) == 1) {
      struct Field {
        const char *key;
        char *out;
        size_t size;
      };
      const Field fields[] = {{"display_name", p.display_name, sizeof p.display_name},
                              {"country", p.country, sizeof p.country},
                              {"lobby_id", p.lobby_id, sizeof p.lobby_id},
                              {"lobby_name", p.lobby_name, sizeof p.lobby_name},
                              {"tag", p.tag, sizeof p.tag},
                              {"game_name", p.game_name, sizeof p.game_name},
                              {"account", p.account, sizeof p.account}};
      for (unsigned f = 0; f < sizeof fields / sizeof fields[0]; ++f) {
        if (!lobby_json_key_is(k, fields[f].key)) continue;
        if (!(seen & (1u << f)) && v.p[0] == '"') lobby_json_decode_string(v, fields[f].out, fields[f].size);
        seen |= 1u << f;
        break;
      }
      if (lobby_json_key_is(k, "hosting") && !(seen & 0x100)) {
        seen |= 0x100;
        p.hosting = lobby_json_span_bool(v, 0);
      }
    }
    if (!p.display_name[0]) continue;
    if (g_lc.game_name[0] && p.game_name[0] && std::strcmp(p.game_name, g_lc.game_name) != 0) continue;
    ++g_lc.online_count;
  }
}

void msg_join_lan(const PsxLobbyListEntry &e, char *out, size_t size) {
  size_t len = 0;
  out[0] = '\0';
  for (int i = 0; i < e.lan_endpoint_count; ++i) {
    const int n = std::snprintf(out + len, size - len, "%s%s", i ? "," : "", e.lan_endpoints[i]);
    if (n < 0 || static_cast<size_t>(n) >= size - len) break;
    len += static_cast<size_t>(n);
  }
}

// Reads one room object; false when the entry is not kept.
bool msg_read_room(LobbyJsonSpan el, PsxLobbyListEntry &e, const char *local_version) {
  std::memset(&e, 0, sizeof e);
  e.max_slots = 2;
  e.rtt_ms = -1;
  LobbyJsonSpan c, k, v;
  lobby_json_members_begin(el, c);
  unsigned seen = 0;
  bool lan_seen = false;
  while (lobby_json_members_next(c, k, v) == 1) {
    struct Field {
      const char *key;
      char *out;
      size_t size;
      int *num;
      bool boolean;
    };
    const Field fields[] = {{"lobby_id", e.lobby_id, sizeof e.lobby_id, nullptr, false},
                            {"name", e.name, sizeof e.name, nullptr, false},
                            {"game_name", e.game_name, sizeof e.game_name, nullptr, false},
                            {"game_version", e.game_version, sizeof e.game_version, nullptr, false},
                            {"host_endpoint", e.host_endpoint, sizeof e.host_endpoint, nullptr, false},
                            {"host_country", e.host_country, sizeof e.host_country, nullptr, false},
                            {"player_count", nullptr, 0, &e.player_count, false},
                            {"max_slots", nullptr, 0, &e.max_slots, false},
                            {"max_spectators", nullptr, 0, &e.max_spectators, false},
                            {"spectator_count", nullptr, 0, &e.spectator_count, false},
                            {"has_password", nullptr, 0, &e.has_password, true},
                            {"allow_spectators", nullptr, 0, &e.allow_spectators, true}};
    bool matched = false;
    for (unsigned f = 0; f < sizeof fields / sizeof fields[0]; ++f) {
      const Field &fd = fields[f];
      if (!lobby_json_key_is(k, fd.key)) continue;
      matched = true;
      if (seen & (1u << f)) break;
      seen |= 1u << f;
      if (fd.out) {
        if (v.p[0] == '"') lobby_json_decode_string(v, fd.out, fd.size);
      } else if (fd.boolean) {
        *fd.num = lobby_json_span_bool(v, 0);
      } else {
        *fd.num = lobby_json_span_int(v);
      }
      break;
    }
    if (matched || lan_seen || !lobby_json_key_is(k, "lan_endpoints")) continue;
    lan_seen = true;
    LobbyJsonSpan ac, item;
    if (!lobby_json_array_begin(v, ac)) continue;
    while (e.lan_endpoint_count < PSX_LOBBY_MAX_LAN_ENDPOINTS && lobby_json_array_next(ac, item) == 1) {
      if (item.p[0] != '"') continue;
      char *slot = e.lan_endpoints[e.lan_endpoint_count];
      lobby_json_decode_string(item, slot, sizeof e.lan_endpoints[0]);
      if (slot[0]) ++e.lan_endpoint_count;
    }
  }
  if (g_lc.game_name[0] && std::strcmp(e.game_name, g_lc.game_name) != 0) return false;
  if (!e.game_version[0]) {
    lobby_copy(e.game_version, "dev");
    return true;
  }
  if (!local_version[0] || !std::strcmp(local_version, "dev")) return true;
  return std::strcmp(e.game_version, local_version) == 0;
}

void on_lobby_list(const MsgObj &o) {
  // One walk over the message finds both arrays (the first of each counts).
  LobbyJsonSpan players, lobbies, cur, k, v;
  lobby_json_members_begin(o.span, cur);
  while (lobby_json_members_next(cur, k, v) == 1) {
    if (!players.p && lobby_json_key_is(k, "players")) players = v;
    else if (!lobbies.p && lobby_json_key_is(k, "lobbies")) lobbies = v;
  }
  msg_read_online(players);
  const int prev_count = g_lc.lobby_count;
  for (int i = 0; i < prev_count; ++i) {
    const PsxLobbyListEntry &e = g_lc.lobbies[i];
    lobby_copy(g_msg_prev[i].lobby_id, e.lobby_id);
    lobby_copy(g_msg_prev[i].host_endpoint, e.host_endpoint);
    msg_join_lan(e, g_msg_prev[i].lan, sizeof g_msg_prev[i].lan);
    g_msg_prev[i].rtt_ms = e.rtt_ms;
  }
  const int fresh = lobby_list_rtt_take_fresh();
  char version[64];
  lobby_copy(version, psx_lobby_game_version());
  g_lc.lobby_count = 0;
  bool closed = true;
  LobbyJsonSpan el;
  if (lobby_json_array_begin(lobbies, cur)) {
    for (;;) {
      const int r = lobby_json_array_next(cur, el);
      if (r != 1) break;
      if (g_lc.lobby_count >= PSX_LOBBY_MAX_LIST) {
        closed = false;
        break;
      }
      if (el.p[0] != '{' || el.n > kMsgRoomObject) continue;
      PsxLobbyListEntry &e = g_lc.lobbies[g_lc.lobby_count];
      if (!msg_read_room(el, e, version)) continue;
      if (!fresh && prev_count > 0) {
        char lan[256];
        msg_join_lan(e, lan, sizeof lan);
        for (int i = 0; i < prev_count; ++i) {
          const MsgPrevRoom &p = g_msg_prev[i];
          if (!std::strcmp(p.lobby_id, e.lobby_id) && !std::strcmp(p.host_endpoint, e.host_endpoint) &&
              !std::strcmp(p.lan, lan)) {
            e.rtt_ms = p.rtt_ms;
            break;
          }
        }
      }
      ++g_lc.lobby_count;
    }
  }
  if (fresh) {
    lobby_list_rtt_start(1);
  } else if (closed) {
    if (g_lc.lobby_count > 0 && !lobby_list_rtt_running()) lobby_list_rtt_start(0);
  } else {
    for (int i = 0; i < g_lc.lobby_count; ++i) {
      const PsxLobbyListEntry &e = g_lc.lobbies[i];
      if (e.rtt_ms < 0 && (e.host_endpoint[0] || e.lan_endpoint_count > 0)) {
        lobby_list_rtt_start(0);
        break;
      }
    }
  }
}

// Dispatches one object (already known to be well formed).
void msg_dispatch(const char *text, const MsgObj &o) {
  char op[32];
  if (!msg_str(o, "op", op)) return;
  if (!std::strcmp(op, "welcome")) on_welcome(o);
  else if (!std::strcmp(op, "turn_credentials")) on_turn_credentials(o);
  else if (!std::strcmp(op, "lobby_list")) on_lobby_list(o);
  else if (!std::strcmp(op, "created")) on_created(o);
  else if (!std::strcmp(op, "host_endpoint_ok")) return;
  else if (!std::strcmp(op, "joined")) on_joined(o);
  else if (!std::strcmp(op, "lobby_update")) on_lobby_update(o);
  else if (!std::strcmp(op, "launch")) on_launch(o);
  else if (!std::strcmp(op, "seat_swap_ask")) {
    g_lc.swap_ask_pending = 1;
    msg_str(o, "asker_player_id", g_lc.swap_asker_id);
    msg_str(o, "asker_name", g_lc.swap_asker_name);
    g_lc.swap_asker_slot = msg_int(o, "from_slot", -1);
  } else if (!std::strcmp(op, "seat_swap_result")) {
    g_lc.swap_outgoing = msg_bool(o, "accept", 0) ? 2 : -1;
  } else if (!std::strcmp(op, "server_chat")) {
    on_chat(o, g_lc.server_chat, 0);
  } else if (!std::strcmp(op, "chat")) {
    on_chat(o, g_lc.chat, 1);
  } else if (!std::strcmp(op, "signal")) {
    on_signal(o);
  } else if (!std::strcmp(op, "error")) {
    on_error(o, text);
  } else if (!std::strcmp(op, "lobby_closed") || !std::strcmp(op, "left") || !std::strcmp(op, "kicked")) {
    on_room_end();
  } else {
    automatch_handle_op(op, text);
  }
}

// ---- relay endpoint rewrite ------------------------------------------------------

bool msg_private_ipv4(const char *host) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool msg_loopback(const char *host) {
  return !std::strcmp(host, "::1") || !std::strncmp(host, "127.", 4) || !std::strcmp(host, "localhost");
}

// A member object of a hand-off record dispatched as a message: false when
// absent or too long for a message.
bool msg_dispatch_member(const MsgObj &record, const char *key) {
  LobbyJsonSpan v;
  if (!msg_member(record, key, v) || v.p[0] != '{') return false;
  static char text[PSX_LOBBY_MAX_MESSAGE + 1];
  if (!lobby_json_copy_span(v, text, sizeof text)) return false;
  handle_server_json(text);
  return true;
}

void msg_reason(char *error, size_t size, const char *text) {
  if (error && size) lobby_copy(error, size, text);
}

}  // namespace

int rewrite_relay_endpoint_to_lobby_host(char *endpoint, size_t size) {
  if (!endpoint || !size) return 0;
  const char *colon = std::strrchr(endpoint, ':');
  const int port = lobby_endpoint_port(endpoint);
  if (!colon || !port) return 0;
  char host[64];
  const size_t hlen = static_cast<size_t>(colon - endpoint);
  if (hlen >= sizeof host) return 0;
  std::memcpy(host, endpoint, hlen);
  host[hlen] = '\0';
  if (msg_private_ipv4(host)) return 0;
  const char *replacement = nullptr;
  if (g_lc.server_ip[0] && (msg_private_ipv4(g_lc.server_ip) || msg_loopback(g_lc.server_ip)))
    replacement = g_lc.server_ip;
  else if (msg_loopback(host) && g_lc.url_host[0] && !msg_loopback(g_lc.url_host))
    replacement = g_lc.url_host;
  if (!replacement || !std::strcmp(replacement, host)) return 0;
  char out[64];
  const int n = std::snprintf(out, sizeof out, "%s:%d", replacement, port);
  if (n < 0 || static_cast<size_t>(n) >= sizeof out || static_cast<size_t>(n) >= size) return -1;
  std::memcpy(endpoint, out, static_cast<size_t>(n) + 1);
  return 1;
}

void handle_server_json(const char *text) {
  if (!text) return;
  MsgObj o;
  if (!lobby_json_whole_object(text, std::strlen(text), o.span)) return;
  const LobbyJsonTrustScope checked(true);
  msg_dispatch(text, o);
}

extern "C" {

int psx_lobby_replay_room(const char *record, char *error, size_t error_size) {
  msg_reason(error, error_size, "");
  if (!record) return -1;
  MsgObj r;
  lobby_json_whole_object(record, std::strlen(record), r.span);
  char player[40];
  msg_str(r, "handoff_player_id", player);
  lobby_copy(g_lc.player_id, player);
  if (!player[0]) {
    msg_reason(error, error_size, "the launch record names no player");
    return -1;
  }
  char url[256];
  if (msg_str(r, "handoff_lobby_url", url)) {
    char host[128], path[128];
    int port = 0;
    if (lobby_split_ws_url(url, host, sizeof host, &port, path, sizeof path) == 0) {
      lobby_copy(g_lc.url_host, host);
      g_lc.url_port = port;
    }
  }
  msg_str(r, "handoff_server_ip", g_lc.server_ip);
  if (!msg_dispatch_member(r, "handoff_seat")) {
    msg_reason(error, error_size, "the launch record has no seat");
    return -1;
  }
  msg_dispatch_member(r, "handoff_room");
  return 0;
}

int psx_lobby_ingest_record(const char *record, char *error, size_t error_size) {
  if (psx_lobby_replay_room(record, error, error_size) != 0) return -1;
  MsgObj r;
  lobby_json_whole_object(record, std::strlen(record), r.span);
  const int before = g_msg_launch_accepts;
  if (!msg_dispatch_member(r, "handoff_launch")) {
    msg_reason(error, error_size, "the launch record has no launch");
    return -1;
  }
  if (g_msg_launch_accepts == before) {
    if (error && error_size && g_lc.join.last_error[0])
      std::snprintf(error, error_size, "the match could not be joined: %s", g_lc.join.last_error);
    else
      msg_reason(error, error_size, "the launch was refused");
    return -1;
  }
  g_lobby_handoff_active = 1;
  return 0;
}

int psx_lobby_handoff_active(void) { return g_lobby_handoff_active; }

int psx_lobby_list_count(void) { return g_lc.lobby_count; }

int psx_lobby_list_get(int index, PsxLobbyListEntry *out) {
  if (!out || index < 0 || index >= g_lc.lobby_count) return 0;
  *out = g_lc.lobbies[index];
  return 1;
}

int psx_lobby_online_count(void) { return g_lc.online_count; }

int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer *out) {
  if (!out || index < 0 || index >= g_lc.online_count) return 0;
  *out = g_lc.online[index];
  return 1;
}

}  // extern "C"
