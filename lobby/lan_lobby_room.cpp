// The LAN lobby's socket and receive pass, what host and remote guest do on
// each datagram, seating, seat moves and swaps, the room chat, browsing, the
// wire-seat plan of a match and the machine's address list.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/env.h"
#include "core/host_time.h"
#include "lobby/lan_lobby.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_client.h"
#include "net/chat_filter.h"
#include "netplay/netplay_policy.h"

namespace KelvantorV4 {

AeLanSwapState g_lnch_lan_swap;
int g_lnch_lan_guest_memcard_allow = 1;
int g_lnch_lan_guest_memcard_active = 0;
uint32_t g_lnch_lan_start_plan_session = 0;
bool g_lnch_lan_latency_ms = false;
AeLanRoomSeen g_lnch_lan_discovered[kLanRoomsSeen];
int g_lnch_lan_discovered_n = 0;
AeLanChatLine g_lnch_lan_chat[kLanChatLines];
int g_lnch_lan_chat_head = 0, g_lnch_lan_chat_count = 0;
uint32_t g_lnch_lan_chat_seq = 0, g_lnch_lan_chat_seq_base = 0;
int g_lnch_lan_udp = -1;
sockaddr_in g_lnch_lan_peers[kLanSeats];
uint8_t g_lnch_lan_peer_ok[kLanSeats];
bool g_lan_browse_file_pending = false;
uint64_t g_lnch_lan_beacon_announce_ms = 0;
uint64_t g_lnch_lan_join_pulse_ms = 0;

namespace {

int g_lan_browse_sock = -1;
uint64_t g_lan_browse_t0 = 0;
uint64_t g_lan_browse_deadline = 0;

constexpr size_t kIdMax = 47;
constexpr size_t kNameMax = 63;

bool tracing() { return env_value("PSX_NET_LOBBY_TRACE") != nullptr; }

int first_line_len(const char *text) {
  const char *nl = std::strchr(text, '\n');
  return static_cast<int>(nl ? nl - text : std::strlen(text));
}

bool same_address(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool tag_is(const char *data, const char *tag) { return std::strncmp(data, tag, std::strlen(tag)) == 0; }

// Line n (from 0) of a body; a line must end with "\n" unless `may_end`.
bool body_line(const char *body, int n, std::string *out, bool may_end = false) {
  bool ended = false;
  return ae_np_lan_text_line(body, n, out, &ended) && (ended || may_end);
}

long body_num(const std::string &s) { return std::strtol(s.c_str(), nullptr, 10); }

bool is_remote_guest() { return g_lnch_joined_lan && g_lnch_remote_lan; }

const char *lobby_name_or_player() {
  const char *n = psx_lobby_display_name();
  return n && *n ? n : "Player";
}

// The seat whose player sent from `from` (the seat bound to that address).
int seat_of_sender(const AeLanLobbyState &s, const char *id, const sockaddr_in &from) {
  const int seat = ae_np_lan_find_slot_by_id(s, id);
  if (seat < 0 || seat >= kLanSeats || !g_lnch_lan_peer_ok[seat]) return -1;
  return same_address(g_lnch_lan_peers[seat], from) ? seat : -1;
}

void leave_room_as_guest(bool reset_copy) {
  g_lnch_joined_lan = false;
  g_lnch_remote_lan = false;
  g_lnch_lan_endpoint.clear();
  g_lnch_lan_my_slot = -1;
  if (reset_copy) g_lnch_remote_lan_state = AeLanLobbyState{};
  ae_np_lan_udp_close();
}

// ---- host handlers ----------------------------------------------------------

void host_join(const char *body, const sockaddr_in &from, bool legacy) {
  AeLanLobbyState s;
  if (!ae_np_read_lan_state(&s)) return;
  std::string id, name, password;
  const char *tail = nullptr;
  if (legacy) {
    if (!body_line(body, 0, &name) || !body_line(body, 1, &password, true)) return;
  } else {
    if (!body_line(body, 0, &id) || !body_line(body, 1, &name) || !body_line(body, 2, &password, true)) return;
    const char *p = body;
    for (int i = 0; i < 3 && p; ++i) {
      p = std::strchr(p, '\n');
      if (p) ++p;
    }
    tail = p;
  }
  if (password != s.password) {
    ae_np_lan_udp_sendto(from, "YARV1 ERR\nbad_password\n");
    return;
  }
  if (!ae_np_lan_join_identity_ok(tail, from)) return;
  if (id.size() > kIdMax) id.resize(kIdMax);
  if (name.size() > kNameMax) name.resize(kNameMax);
  const bool seated_before = ae_np_lan_find_slot_by_id(s, id.c_str()) >= 0;
  const int seat = ae_np_lan_seat_guest(s, id.c_str(), name.c_str());
  if (seat < 0) {
    ae_np_lan_udp_sendto(from, "YARV1 ERR\nfull\n");
    return;
  }
  if (seat < kLanSeats) {
    ae_np_parse_lan_memcard_tail(tail, &g_lnch_lan_slot_memcard[seat]);
    const uint32_t crc = ae_np_parse_lan_bios_crc_tail(tail);
    int prefers = 1, can_open = 1, can_retail = 0;
    std::string copy = tail ? tail : "";
    if (tail && ae_np_parse_lan_bios_tail(copy.data(), &prefers, &can_open, &can_retail) == 0) {
      AeLanSlotBios &b = g_lnch_lan_slot_bios[seat];
      b = AeLanSlotBios{1, prefers, can_open, can_retail, can_retail ? crc : 0};
      if (!b.can_openbios && !b.can_scph1001) b.can_openbios = 1;
    } else {
      g_lnch_lan_slot_bios[seat] = AeLanSlotBios{};
    }
  }
  s.started = false;
  ae_np_lan_sync_legacy_names(s);
  if (!ae_np_write_lan_state(s)) return;
  if (seat < kLanSeats) {
    g_lnch_lan_peers[seat] = from;
    g_lnch_lan_peer_ok[seat] = 1;
  }
  ae_np_lan_send_update_to_peers(s);
  if (!seated_before) ae_np_lan_chat_announce(s.seat_names[seat].c_str(), "has joined.");
}

void host_seatmove(const char *body, const sockaddr_in &from) {
  AeLanLobbyState s;
  std::string id, want;
  if (!ae_np_read_lan_state(&s) || !body_line(body, 0, &id) || !body_line(body, 1, &want, true)) return;
  const int n = seat_of_sender(s, id.c_str(), from);
  const long w = body_num(want);
  if (n < 0 || w < 0 || n == w || w >= s.seat_count) return;
  const int wseat = static_cast<int>(w);
  if (s.seat_names[wseat].empty()) {
    ae_np_lan_swap_seats(n, wseat);
  } else if (wseat == s.host_seat) {
    g_lnch_lan_swap.incoming = true;
    std::snprintf(g_lnch_lan_swap.asker_id, sizeof g_lnch_lan_swap.asker_id, "%s", id.c_str());
    std::snprintf(g_lnch_lan_swap.asker_name, sizeof g_lnch_lan_swap.asker_name, "%s", s.seat_names[n].c_str());
    g_lnch_lan_swap.asker_seat = n;
  } else if (wseat < kLanSeats && g_lnch_lan_peer_ok[wseat]) {
    char text[256];
    std::snprintf(text, sizeof text, "YARV5 SWAPASK\n%s\n%s\n%d\n", id.c_str(), s.seat_names[n].c_str(), n);
    ae_np_lan_udp_sendto(g_lnch_lan_peers[wseat], text);
  }
}

void host_swapans(const char *body, const sockaddr_in &from) {
  AeLanLobbyState s;
  std::string answerer, asker, accept;
  if (!ae_np_read_lan_state(&s) || !body_line(body, 0, &answerer) || !body_line(body, 1, &asker) ||
      !body_line(body, 2, &accept, true))
    return;
  if (seat_of_sender(s, answerer.c_str(), from) < 0) return;
  ae_np_lan_host_seat_answer(answerer.c_str(), asker.c_str(), body_num(accept) != 0);
}

void host_chatreq(const char *body, const sockaddr_in &from) {
  AeLanLobbyState s;
  std::string id, raw;
  if (!ae_np_read_lan_state(&s) || !body_line(body, 0, &id) || !body_line(body, 1, &raw, true)) return;
  std::string text;
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r')
      text += ' ';
    else if (u >= 0x20)
      text += c;
    if (text.size() >= 255) break;
  }
  if (text.empty()) return;
  const int seat = seat_of_sender(s, id.c_str(), from);
  if (seat < 0) return;
  ae_np_lan_chat_push(id.c_str(), s.seat_names[seat].c_str(), text.c_str(), 0);
  ae_np_lan_send_chat_to_peers(id.c_str(), s.seat_names[seat].c_str(), text.c_str());
}

void host_memcard(const char *body, const sockaddr_in &from) {
  AeLanLobbyState s;
  std::string id, has, share;
  if (!ae_np_read_lan_state(&s) || !body_line(body, 0, &id) || !body_line(body, 1, &has) ||
      !body_line(body, 2, &share, true))
    return;
  const int seat = seat_of_sender(s, id.c_str(), from);
  if (seat < 0 || seat == s.host_seat) return;
  g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{1, body_num(has) ? 1 : 0, body_num(share) ? 1 : 0};
  ae_np_lan_send_update_to_peers(s);
}

void host_leave(const char *body, const sockaddr_in &from, bool by_id) {
  AeLanLobbyState s;
  std::string key;
  if (!ae_np_read_lan_state(&s)) return;
  body_line(body, 0, &key, true);
  int seat = -1;
  if (key.empty() || !by_id) {
    // Only the seat bound to the sender's address; a name must match it.
    for (int i = 0; i < s.seat_count && i < kLanSeats; ++i) {
      if (i == s.host_seat || s.seat_names[i].empty() || !g_lnch_lan_peer_ok[i]) continue;
      if (!same_address(g_lnch_lan_peers[i], from)) continue;
      if (!key.empty() && s.seat_names[i] != key) continue;
      seat = i;
      break;
    }
  } else {
    seat = seat_of_sender(s, key.c_str(), from);
    if (seat == s.host_seat) seat = -1;
  }
  if (seat < 0) return;  // not the sender's own seat: nothing changes
  const std::string name = s.seat_names[seat];
  s.seat_names[seat].clear();
  s.seat_ids[seat].clear();
  ae_np_lan_reset_seat_side(seat);
  s.started = false;
  ae_np_lan_sync_legacy_names(s);
  ae_np_write_lan_state(s);
  if (seat < kLanSeats) g_lnch_lan_peer_ok[seat] = 0;
  ae_np_lan_send_update_to_peers(s);
  if (!name.empty()) ae_np_lan_chat_announce(name.c_str(), "has left.");
}

// ---- remote guest handlers -------------------------------------------------

void guest_update(char *body, int version) {
  AeLanLobbyState copy = g_lnch_remote_lan_state;
  int rc = -1;
  if (version == 5) rc = ae_np_lan_parse_yarv5_update(body, &copy);
  if (version == 4) rc = ae_np_lan_parse_yarv4_update(body, &copy);
  if (version == 3) rc = ae_np_lan_parse_yarv3_update(body, &copy);
  if (version == 2) rc = ae_np_lan_parse_yarv2_update(body, &copy);
  if (rc != 0) return;
  copy.endpoint = g_lnch_lan_endpoint;
  g_lnch_remote_lan_state = copy;
  int seat = -1;
  if (version >= 3) {
    seat = ae_np_lan_find_slot_by_id(copy, ae_np_lan_local_player_id());
  } else if (g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < copy.seat_count &&
             !copy.seat_names[g_lnch_lan_my_slot].empty()) {
    seat = g_lnch_lan_my_slot;
  } else {
    seat = ae_np_lan_find_guest_slot_by_name(copy, lobby_name_or_player());
  }
  if (seat < 0) {
    leave_room_as_guest(false);
    return;
  }
  g_lnch_lan_my_slot = seat;
  if (version >= 4) ae_np_lan_sync_local_slot_bios();
  if (version == 5) {
    const AeLanSlotMemcard heard = g_lnch_lan_slot_memcard[seat];
    ae_np_lan_sync_local_slot_memcard();
    const PsxLobbyMemcardOffer *o = psx_lobby_memcard_offer();
    if (o && o->present &&
        (!heard.known || heard.has_card != (o->has_card ? 1 : 0) || heard.share != (o->share ? 1 : 0)))
      ae_np_lan_send_memcard_offer_to_host();
  }
}

void guest_update_v1(const char *body) {
  std::string host, peer, host_second, started;
  if (!body_line(body, 0, &host) || !body_line(body, 1, &peer) || !body_line(body, 2, &host_second) ||
      !body_line(body, 3, &started, true))
    return;
  AeLanLobbyState &s = g_lnch_remote_lan_state;
  s.host_name = host;
  s.peer_name = peer;
  s.host_seat = body_num(host_second) == 1 ? 1 : 0;
  s.started = body_num(started) != 0;
  s.seat_count = 2;
  s.seat_names[0].clear();
  s.seat_names[1].clear();
  s.seat_names[s.host_seat] = host;
  s.seat_names[1 - s.host_seat] = peer;
  if (peer != lobby_name_or_player()) {
    leave_room_as_guest(false);
    return;
  }
  g_lnch_lan_my_slot = 1 - s.host_seat;
}

void guest_start(const char *body) {
  AeLanLobbyState &s = g_lnch_remote_lan_state;
  s.started = true;
  std::string line[7];
  bool have[7] = {};
  for (int i = 0; i < 7; ++i) have[i] = body_line(body, i, &line[i], true);
  if (have[0] && !line[0].empty() && std::strtoul(line[0].c_str(), nullptr, 10) != 0)
    s.session_no = static_cast<uint32_t>(std::strtoul(line[0].c_str(), nullptr, 10));
  g_lnch_lan_guest_memcard_active = 0;
  int taken = 1;
  while (taken < 7 && have[taken] && !line[taken].empty()) ++taken;
  if (taken > 1) {
    const long d = body_num(line[1]);
    g_lnch_lobby_input_delay = d < 3 ? 2 : (d > 20 ? 20 : static_cast<int>(d));
  }
  if (taken > 2) {
    const long p = body_num(line[2]);
    g_lnch_lobby_input_prediction = p < 2 ? 2 : (p > 16 ? 16 : static_cast<int>(p));
  }
  if (taken > 3) g_lnch_rollback = body_num(line[3]) ? 1 : 0;
  if (taken > 5) g_lnch_lan_guest_memcard_active = body_num(line[5]) ? 1 : 0;
  const uint32_t crc = taken > 6 ? netplay_bios_parse_crc(line[6].c_str()) : 0;
  ae_np_set_session_bios_token(taken > 4 ? line[4].c_str() : "openbios", taken > 4 ? crc : 0);
  PsxLobbyMatchCaps caps{};
  if (g_lnch_lan_start_plan_session == s.session_no && !s.caps_json.empty() &&
      psx_lobby_decode_match_caps(s.caps_json.c_str(), &caps) && caps.session_bios[0])
    ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
}

// The match settings after `skip` lines of a body; true when they decode.
bool guest_take_caps(const char *body, int skip, uint32_t *session) {
  const char *p = body;
  for (int i = 0; i < skip; ++i) {
    p = std::strchr(p, '\n');
    if (!p) return false;
    ++p;
  }
  PsxLobbyMatchCaps caps{};
  if (!psx_lobby_decode_match_caps(p, &caps)) return false;
  g_lnch_remote_lan_state.caps_json = p;
  psx_lobby_set_local_match_caps(&caps);
  if (session) *session = static_cast<uint32_t>(std::strtoul(body, nullptr, 10));
  return true;
}

void guest_err(const char *body) {
  std::string code;
  body_line(body, 0, &code, true);
  if (code == "version_mismatch")
    psx_lobby_set_last_error("That room runs another build of the game. Both players need the same release.");
  else if (code == "game_mismatch")
    psx_lobby_set_last_error(
        "That room is for a different game, or the host runs a newer build. Both players need the same game and "
        "release.");
  leave_room_as_guest(true);
}

bool from_host(const sockaddr_in &from) {
  in_addr host{};
  if (!ae_np_lan_host_address(g_lnch_lan_endpoint, &host)) return false;
  return from.sin_addr.s_addr == host.s_addr &&
         ntohs(from.sin_port) == static_cast<uint16_t>(ae_np_lan_room_port(g_lnch_lan_endpoint));
}

void host_datagram(char *data, const sockaddr_in &from) {
  auto body = [&](const char *tag) { return data + std::strlen(tag); };
  if (tag_is(data, "YARV1 PING")) {
    ae_np_lan_udp_sendto(from, "YARV1 PONG\n");
  } else if (tag_is(data, "YARV1 BROWSE")) {
    AeLanLobbyState s;
    char beacon[768];
    if (ae_np_read_lan_state(&s) && !s.started && ae_np_lan_format_beacon(beacon, sizeof beacon, s) > 0)
      ae_np_lan_udp_sendto(from, beacon);
  } else if (tag_is(data, "YARV3 JOIN\n")) {
    host_join(body("YARV3 JOIN\n"), from, false);
  } else if (tag_is(data, "YARV1 JOIN\n")) {
    host_join(body("YARV1 JOIN\n"), from, true);
  } else if (tag_is(data, "YARV5 SEATMOVE\n")) {
    host_seatmove(body("YARV5 SEATMOVE\n"), from);
  } else if (tag_is(data, "YARV5 SWAPANS\n")) {
    host_swapans(body("YARV5 SWAPANS\n"), from);
  } else if (tag_is(data, "YARV5 CHATREQ\n")) {
    host_chatreq(body("YARV5 CHATREQ\n"), from);
  } else if (tag_is(data, "YARV5 MEMCARD\n")) {
    host_memcard(body("YARV5 MEMCARD\n"), from);
  } else if (tag_is(data, "YARV3 LEAVE\n")) {
    host_leave(body("YARV3 LEAVE\n"), from, true);
  } else if (tag_is(data, "YARV1 LEAVE\n")) {
    host_leave(body("YARV1 LEAVE\n"), from, false);
  }
}

void guest_datagram(char *data) {
  auto body = [&](const char *tag) { return data + std::strlen(tag); };
  std::string a, b, c;
  if (g_netplay_content_negotiation && tag_is(data, "YARV6 MODS\n")) {
    guest_take_caps(body("YARV6 MODS\n"), 1, nullptr);
  } else if (tag_is(data, "YARV5 SWAPASK\n")) {
    const char *p = body("YARV5 SWAPASK\n");
    if (!body_line(p, 0, &a) || !body_line(p, 1, &b) || !body_line(p, 2, &c, true)) return;
    g_lnch_lan_swap.incoming = true;
    std::snprintf(g_lnch_lan_swap.asker_id, sizeof g_lnch_lan_swap.asker_id, "%s", a.c_str());
    std::snprintf(g_lnch_lan_swap.asker_name, sizeof g_lnch_lan_swap.asker_name, "%s", b.c_str());
    g_lnch_lan_swap.asker_seat = static_cast<int>(body_num(c));
  } else if (tag_is(data, "YARV5 SWAPRES\n")) {
    body_line(body("YARV5 SWAPRES\n"), 0, &a, true);
    g_lnch_lan_swap.outgoing = body_num(a) ? 2 : -1;
  } else if (tag_is(data, "YARV5 CHAT\n")) {
    const char *p = body("YARV5 CHAT\n");
    if (!body_line(p, 0, &a) || !body_line(p, 1, &b) || !body_line(p, 2, &c, true)) return;
    ae_np_lan_chat_push(a.c_str(), b.c_str(), c.c_str(), b.empty() ? 1 : 0);
  } else if (tag_is(data, "YARV5 UPDATE\n")) {
    guest_update(body("YARV5 UPDATE\n"), 5);
  } else if (tag_is(data, "YARV4 UPDATE\n")) {
    guest_update(body("YARV4 UPDATE\n"), 4);
  } else if (tag_is(data, "YARV3 UPDATE\n")) {
    guest_update(body("YARV3 UPDATE\n"), 3);
  } else if (tag_is(data, "YARV2 UPDATE\n")) {
    guest_update(body("YARV2 UPDATE\n"), 2);
  } else if (tag_is(data, "YARV1 UPDATE\n")) {
    guest_update_v1(body("YARV1 UPDATE\n"));
  } else if (g_netplay_content_negotiation && tag_is(data, "YARV6 START\n")) {
    uint32_t session = 0;
    if (!guest_take_caps(body("YARV6 START\n"), 6, &session)) return;
    g_lnch_lan_start_plan_session = session;
    guest_start(body("YARV6 START\n"));
  } else if (tag_is(data, "YARV1 START\n")) {
    guest_start(body("YARV1 START\n"));
  } else if (tag_is(data, "YARV1 KICK\n")) {
    leave_room_as_guest(true);
  } else if (tag_is(data, "YARV1 ERR\n")) {
    guest_err(body("YARV1 ERR\n"));
  }
}

}  // namespace

// ---- socket ---------------------------------------------------------------

bool ae_np_lan_udp_ensure(bool bind_port, int port) {
  if (g_lnch_lan_udp >= 0) return true;
  g_lnch_lan_udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (g_lnch_lan_udp < 0) {
    ae_np_lan_udp_close();
    return false;
  }
  if (bind_port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(g_lnch_lan_udp, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ae_np_lan_udp_close();
      return false;
    }
  }
  return true;
}

void ae_np_lan_udp_close() {
  if (tracing())
    std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan ? 1 : 0,
                 g_lnch_joined_lan ? 1 : 0);
  if (g_lnch_lan_udp >= 0) close(g_lnch_lan_udp);
  g_lnch_lan_udp = -1;
  std::memset(g_lnch_lan_peer_ok, 0, sizeof g_lnch_lan_peer_ok);
}

void ae_np_lan_udp_sendto(const sockaddr_in &to, const char *text) {
  if (!text) return;
  if (tracing())
    std::fprintf(stderr, "LAN trace: send %.*s to %08x:%u\n", first_line_len(text), text, ntohl(to.sin_addr.s_addr),
                 static_cast<unsigned>(ntohs(to.sin_port)));
  if (g_lnch_lan_udp < 0) return;
  (void)sendto(g_lnch_lan_udp, text, std::strlen(text), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void ae_np_lan_broadcast_msg(int sock, int port, const char *text) {
  if (port < 1 || port > 65535 || sock < 0 || !text) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  (void)sendto(sock, text, std::strlen(text), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void ae_np_lan_send_to_peers(const char *text) {
  for (int i = 0; i < kLanSeats; ++i)
    if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], text);
}

void ae_np_lan_send_update_to_peers(const AeLanLobbyState &state) {
  AeLanLobbyState s = state;
  ae_np_lan_sync_legacy_names(s);
  if (g_lnch_hosting_lan) ae_np_lan_sync_local_slot_bios();
  const std::array<std::string, 3> texts = ae_np_lan_update_texts(s);
  const std::string mods =
      s.caps_json.empty() ? std::string() : "YARV6 MODS\n" + std::to_string(s.session_no) + "\n" + s.caps_json;
  for (int i = 0; i < kLanSeats; ++i) {
    if (!g_lnch_lan_peer_ok[i]) continue;
    if (!mods.empty()) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], mods.c_str());
    for (const std::string &t : texts) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], t.c_str());
  }
}

void ae_np_lan_handle_datagram(char *data, size_t length, const sockaddr_in &from) {
  if (!data) return;
  data[length < kLanDatagramMax ? length : kLanDatagramMax] = 0;
  if (tracing())
    std::fprintf(stderr, "LAN trace: receive %.*s from %08x:%u\n", first_line_len(data), data,
                 ntohl(from.sin_addr.s_addr), static_cast<unsigned>(ntohs(from.sin_port)));
  if (g_lnch_hosting_lan) {
    host_datagram(data, from);
  } else if (is_remote_guest()) {
    if (!from_host(from)) return;
    guest_datagram(data);
  }
}

void ae_np_lan_udp_pump() {
  const uint64_t now = psx_host_mono_ms();
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return;
    const int port = ae_np_lan_room_port(s.endpoint);
    if (!ae_np_lan_udp_ensure(true, port)) return;
    if (!s.started && (!g_lnch_lan_beacon_announce_ms || now - g_lnch_lan_beacon_announce_ms >= 2000)) {
      g_lnch_lan_beacon_announce_ms = now + (now == 0);
      const int on = 1;
      setsockopt(g_lnch_lan_udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      char beacon[768];
      if (ae_np_lan_format_beacon(beacon, sizeof beacon, s) > 0) ae_np_lan_broadcast_msg(g_lnch_lan_udp, port, beacon);
    }
  } else if (is_remote_guest()) {
    if (!ae_np_lan_udp_ensure(false, 0)) return;
    if (!g_lnch_lan_join_pulse_ms || now - g_lnch_lan_join_pulse_ms >= 400) {
      g_lnch_lan_join_pulse_ms = now + (now == 0);
      in_addr host{};
      const char *id = ae_np_lan_local_player_id();
      if (*id && ae_np_lan_host_address(g_lnch_lan_endpoint, &host)) {
        char text[448];
        int n = std::snprintf(text, sizeof text, "YARV3 JOIN\n%s\n%s\n%s\n", id, lobby_name_or_player(),
                              g_lnch_remote_lan_state.password.c_str());
        if (n > 0 && static_cast<size_t>(n) < sizeof text) {
          ae_np_append_lan_bios_join(text, sizeof text, &n);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_addr = host;
          to.sin_port = htons(static_cast<uint16_t>(ae_np_lan_room_port(g_lnch_lan_endpoint)));
          ae_np_lan_udp_sendto(to, text);
        }
      }
    }
  } else {
    return;
  }
  static char buf[kLanDatagramMax + 1];
  for (;;) {
    if (g_lnch_lan_udp < 0) return;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n =
        recvfrom(g_lnch_lan_udp, buf, kLanDatagramMax, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n <= 0) return;
    ae_np_lan_handle_datagram(buf, static_cast<size_t>(n), from);
  }
}

// ---- seats ------------------------------------------------------------------

int ae_np_lan_seat_guest(AeLanLobbyState &s, const char *id, const char *name) {
  if (!id || !*id) return -1;
  const int held = ae_np_lan_find_slot_by_id(s, id);
  if (held >= 0) {
    if (held == s.host_seat) return -1;
    s.seat_names[held] = ae_np_lan_unique_display_name(s, name, held);
    return held;
  }
  for (int i = 0; i < s.seat_count && i < kLanSeats; ++i) {
    if (i == s.host_seat || !s.seat_names[i].empty()) continue;
    s.seat_ids[i] = id;
    s.seat_names[i] = ae_np_lan_unique_display_name(s, name, -1);
    return i;
  }
  return -1;
}

bool ae_np_lan_swap_seats(int a, int b) {
  AeLanLobbyState s;
  if (!ae_np_read_lan_state(&s) || a < 0 || b < 0 || a == b || a >= s.seat_count || b >= s.seat_count) return false;
  std::swap(s.seat_names[a], s.seat_names[b]);
  std::swap(s.seat_ids[a], s.seat_ids[b]);
  if (s.host_seat == a)
    s.host_seat = b;
  else if (s.host_seat == b)
    s.host_seat = a;
  if (a < kLanSeats && b < kLanSeats) {
    std::swap(g_lnch_lan_peers[a], g_lnch_lan_peers[b]);
    std::swap(g_lnch_lan_peer_ok[a], g_lnch_lan_peer_ok[b]);
    std::swap(g_lnch_lan_slot_bios[a], g_lnch_lan_slot_bios[b]);
    std::swap(g_lnch_lan_slot_memcard[a], g_lnch_lan_slot_memcard[b]);
  }
  s.started = false;
  ae_np_lan_sync_legacy_names(s);
  if (!ae_np_write_lan_state(s)) return false;
  ae_np_lan_send_update_to_peers(s);
  return true;
}

void ae_np_lan_host_seat_answer(const char *answerer_id, const char *asker_id, int accept) {
  AeLanLobbyState s;
  if (!ae_np_read_lan_state(&s)) return;
  const int x = ae_np_lan_find_slot_by_id(s, answerer_id);
  const int y = ae_np_lan_find_slot_by_id(s, asker_id);
  const bool swapped = accept && x >= 0 && y >= 0 && ae_np_lan_swap_seats(x, y);
  const char *me = ae_np_lan_local_player_id();
  if (asker_id && *me && !std::strcmp(asker_id, me)) {
    g_lnch_lan_swap.outgoing = swapped ? 2 : -1;
    return;
  }
  AeLanLobbyState now;
  if (!ae_np_read_lan_state(&now)) return;
  const int seat = ae_np_lan_find_slot_by_id(now, asker_id);
  if (seat >= 0 && seat < kLanSeats && g_lnch_lan_peer_ok[seat])
    ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], swapped ? "YARV5 SWAPRES\n1\n" : "YARV5 SWAPRES\n0\n");
}

bool ae_np_lan_send_to_host(const char *text) {
  in_addr host{};
  if (!text || !is_remote_guest() || g_lnch_lan_udp < 0 || !ae_np_lan_host_address(g_lnch_lan_endpoint, &host))
    return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = host;
  to.sin_port = htons(static_cast<uint16_t>(ae_np_lan_room_port(g_lnch_lan_endpoint)));
  ae_np_lan_udp_sendto(to, text);
  return true;
}

void ae_np_lan_send_memcard_offer_to_host() {
  const char *id = ae_np_lan_local_player_id();
  if (!*id) return;  // no id, no seat the host could give the offer to
  const PsxLobbyMemcardOffer *o = psx_lobby_memcard_offer();
  char text[128];
  std::snprintf(text, sizeof text, "YARV5 MEMCARD\n%s\n%d\n%d\n", id,
                o && o->has_card ? 1 : 0, o && o->share ? 1 : 0);
  ae_np_lan_send_to_host(text);
}

// ---- chat ---------------------------------------------------------------------

void ae_np_lan_chat_push(const char *id, const char *name, const char *text, int system) {
  if (!text || !*text) return;
  int idx;
  if (g_lnch_lan_chat_count >= kLanChatLines) {
    idx = g_lnch_lan_chat_head;
    g_lnch_lan_chat_head = (g_lnch_lan_chat_head + 1) % kLanChatLines;
    ++g_lnch_lan_chat_seq_base;
  } else {
    idx = (g_lnch_lan_chat_head + g_lnch_lan_chat_count) % kLanChatLines;
    ++g_lnch_lan_chat_count;
  }
  AeLanChatLine &l = g_lnch_lan_chat[idx];
  std::memset(&l, 0, sizeof l);
  std::snprintf(l.sender_id, sizeof l.sender_id, "%s", id ? id : "");
  std::snprintf(l.sender_name, sizeof l.sender_name, "%s", name ? name : "");
  std::snprintf(l.text, sizeof l.text, "%s", text);
  l.system = system ? 1 : 0;
  if (!system) tnet_chat_filter_apply(l.text, sizeof l.text);
  ++g_lnch_lan_chat_seq;
}

void ae_np_lan_chat_clear() {
  g_lnch_lan_chat_head = g_lnch_lan_chat_count = 0;
  g_lnch_lan_chat_seq = g_lnch_lan_chat_seq_base = 0;
}

void ae_np_lan_send_chat_to_peers(const char *id, const char *name, const char *text) {
  char msg[448];
  std::snprintf(msg, sizeof msg, "YARV5 CHAT\n%s\n%s\n%s\n", id ? id : "", name ? name : "", text ? text : "");
  ae_np_lan_send_to_peers(msg);
}

void ae_np_lan_chat_announce(const char *name, const char *message) {
  if (!name || !*name) return;
  char text[224];
  std::snprintf(text, sizeof text, "%s %s", name, message ? message : "");
  ae_np_lan_chat_push("", "", text, 1);
  ae_np_lan_send_chat_to_peers("", "", text);
}

// ---- browsing -------------------------------------------------------------------

void ae_np_lan_list_add(const AeLanRoomSeen &e) {
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
    if (!std::strcmp(g_lnch_lan_discovered[i].endpoint, e.endpoint)) {
      g_lnch_lan_discovered[i] = e;
      return;
    }
  }
  if (g_lnch_lan_discovered_n < kLanRoomsSeen) {
    g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = e;
    return;
  }
  int oldest = 0;
  for (int i = 1; i < kLanRoomsSeen; ++i)
    if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[oldest].last_seen_ms) oldest = i;
  g_lnch_lan_discovered[oldest] = e;
}

void ae_np_lan_browse_start(unsigned duration_ms) {
  if (g_lan_browse_sock >= 0) return;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return;
  }
  for (int port = kLanDefaultPort; port < kLanDefaultPort + kLanBrowsePorts; ++port)
    ae_np_lan_broadcast_msg(fd, port, "YARV1 BROWSE\n");
  g_lan_browse_sock = fd;
  g_lan_browse_t0 = psx_host_mono_ms();
  g_lan_browse_deadline = g_lan_browse_t0 + duration_ms;
}

bool ae_np_lan_browsing() { return g_lan_browse_sock >= 0; }

namespace {
void handle_file_pending() {
  if (!g_lan_browse_file_pending) return;
  g_lan_browse_file_pending = false;
  if (!g_lnch_hosting_lan && !g_lnch_joined_lan) ae_np_lan_file_promote_without_rtt();
}
}  // namespace

void ae_np_lan_browse_pump() {
  if (g_lan_browse_sock < 0) {
    handle_file_pending();
    return;
  }
  char buf[1024];
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(g_lan_browse_sock, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n <= 0) break;
    buf[n] = 0;
    const uint64_t now = psx_host_mono_ms();
    AeLanRoomSeen e{};
    if (!ae_np_lan_parse_beacon(buf, &from, static_cast<uint32_t>(now), &e)) continue;
    e.rtt_ms = static_cast<int>(now - g_lan_browse_t0);
    ae_np_lan_list_add(e);
  }
  const uint64_t now = psx_host_mono_ms();
  if (now < g_lan_browse_deadline) return;
  close(g_lan_browse_sock);
  g_lan_browse_sock = -1;
  g_lan_browse_t0 = g_lan_browse_deadline = 0;
  int kept = 0;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (static_cast<uint32_t>(now) - g_lnch_lan_discovered[i].last_seen_ms <= 8000)
      g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
  g_lnch_lan_discovered_n = kept;
  handle_file_pending();
}

void ae_np_lan_file_promote_without_rtt() {
  AeLanLobbyState s;
  g_lnch_lan_latency_ms = false;
  if (!ae_np_read_lan_file_state(&s) || s.started) return;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (s.endpoint == g_lnch_lan_discovered[i].endpoint) return;
  AeLanRoomSeen e{};
  std::snprintf(e.endpoint, sizeof e.endpoint, "%s", s.endpoint.c_str());
  std::snprintf(e.name, sizeof e.name, "%s", s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str());
  std::snprintf(e.game_name, sizeof e.game_name, "%s", s.game_name.empty() ? "PSX" : s.game_name.c_str());
  for (int i = 0; i < s.seat_count && i < kLanSeats; ++i) e.players += s.seat_names[i].empty() ? 0 : 1;
  e.max_seats = s.seat_count < 3 ? 2 : s.seat_count;
  e.has_password = s.password.empty() ? 0 : 1;
  e.rtt_ms = -1;
  e.input_delay = g_lnch_lobby_input_delay;
  e.input_prediction = g_lnch_lobby_input_prediction;
  e.rollback = g_lnch_rollback ? 1 : 0;
  e.session_no = s.session_no ? s.session_no : 1u;
  e.last_seen_ms = static_cast<uint32_t>(psx_host_mono_ms());
  ae_np_lan_list_add(e);
}

// ---- match plan and addresses -------------------------------------------------

void ae_np_plan_session_slots(const int *seats, int n, int host_seat, int local_seat, bool local_is_host,
                              AeSlotPlan *out) {
  if (!out) return;
  AeSlotPlan p;
  p.local_index = local_is_host ? 0 : -1;
  p.count = 1;
  p.seats[0] = host_seat;
  int taken[8];
  int k = 0;
  for (int i = 0; seats && i < n && k < 8; ++i) {
    const int s = seats[i];
    if (s < 0 || s == host_seat) continue;
    bool dup = false;
    for (int j = 0; j < k; ++j) dup = dup || taken[j] == s;
    if (!dup) taken[k++] = s;
  }
  std::sort(taken, taken + k);
  for (int j = 0; j < k; ++j) {
    if (!local_is_host && taken[j] == local_seat) p.local_index = p.count;
    p.seats[p.count++] = taken[j];
  }
  p.seat_mask = (1u << p.count) - 1u;
  if (p.count < 2) {
    p.count = 2;
    p.seat_mask = 3;
  }
  *out = p;
}

void ae_np_collect_local_addresses(std::vector<TarvicLauncherCNetplayLocalAddress> *out) {
  if (!out) return;
  out->clear();
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs *it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr, text, sizeof text))
      continue;
    if (!text[0] || !std::strcmp(text, "0.0.0.0") || !std::strcmp(text, "127.0.0.1")) continue;
    bool seen = false;
    for (const auto &a : *out) seen = seen || !std::strcmp(a.address, text);
    if (seen) continue;
    TarvicLauncherCNetplayLocalAddress a{};
    std::snprintf(a.address, sizeof a.address, "%s", text);
    std::snprintf(a.interface, sizeof a.interface, "%s", it->ifa_name ? it->ifa_name : "");
    out->push_back(a);
  }
  freeifaddrs(list);
}

}  // namespace KelvantorV4
