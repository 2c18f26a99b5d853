// The LAN lobby's datagram texts: the beacon, the JOIN identity tail, the
// room state in its three UPDATE layouts and their readers, and the match
// start texts. Readers take NUL-terminated datagrams the receive pass has
// already bounded, and change nothing when they refuse.
#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "lobby/lan_lobby.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_client.h"
#include "netplay/netplay_policy.h"

namespace KelvantorV4 {

namespace {

// Cursor over a datagram's lines. `need` takes a line that must end with
// "\n"; `last` also takes a line that ends the text.
struct WireLines {
  const char *p;
  bool need(std::string *out) {
    const char *nl = std::strchr(p, '\n');
    if (!nl) return false;
    out->assign(p, static_cast<size_t>(nl - p));
    p = nl + 1;
    return true;
  }
  bool last(std::string *out) {
    if (need(out)) return true;
    if (!*p) return false;
    out->assign(p);
    p += out->size();
    return true;
  }
};

// The leading decimal number of a field, 0 when none; saturates.
long wire_num(const std::string &s) {
  long v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) return s[0] == '-' ? -1000000 : 1000000000;
  return r.ec == std::errc() ? v : 0;
}

// A whole field that is a decimal number.
bool wire_exact_num(const std::string &s, long *out) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

long clamp_long(long v, long lo, long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Line n (from 1) of a tail.
bool tail_line(const char *text, int n, std::string *out, bool *ended = nullptr) {
  return ae_np_lan_text_line(text, n - 1, out, ended);
}

int flag(int v) { return v ? 1 : 0; }

void append_bounded(std::string &t, size_t buffer, const std::string &piece) {
  t += piece;
  if (t.size() > buffer - 1) t.resize(buffer - 1);
}

}  // namespace

bool ae_np_lan_text_line(const char *text, int index, std::string *out, bool *ended) {
  if (!text || !out) return false;
  const char *p = text;
  for (int i = 0; i < index; ++i) {
    const char *nl = std::strchr(p, '\n');
    if (!nl) return false;
    p = nl + 1;
  }
  const char *nl = std::strchr(p, '\n');
  if (!nl && !*p) return false;
  out->assign(p, nl ? static_cast<size_t>(nl - p) : std::strlen(p));
  if (ended) *ended = nl != nullptr;
  return true;
}

int ae_np_lan_room_port(const std::string &endpoint) {
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) return kLanDefaultPort;
  long port = 0;
  if (!wire_exact_num(endpoint.substr(colon + 1), &port) || port < 1 || port > 65535) return kLanDefaultPort;
  return static_cast<int>(port);
}

bool ae_np_lan_host_address(const std::string &endpoint, in_addr *out) {
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon < 1 || colon > 63) return false;
  in_addr a{};
  if (inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &a) != 1) return false;
  if (out) *out = a;
  return true;
}

int ae_np_lan_format_beacon(char *out, size_t size, const AeLanLobbyState &s) {
  if (!out) return -1;
  int players = 0;
  const int count = s.seat_count < kLanSeats ? s.seat_count : kLanSeats;
  for (int i = 0; i < count; ++i) players += s.seat_names[i].empty() ? 0 : 1;
  const size_t cap = size < 768 ? size : 768;
  const int n = std::snprintf(out, cap, "YARV1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
                              s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str(),
                              s.game_name.empty() ? "PSX" : s.game_name.c_str(), s.endpoint.c_str(), players,
                              s.seat_count < 3 ? 2 : s.seat_count, s.password.empty() ? 0 : 1,
                              s.session_no ? s.session_no : 1u,
                              static_cast<int>(clamp_long(g_lnch_lobby_input_delay, 2, 20)),
                              static_cast<int>(clamp_long(g_lnch_lobby_input_prediction, 2, 16)), flag(g_lnch_rollback));
  if (n < 0 || cap == 0) return -1;
  return static_cast<int>(std::strlen(out));
}

bool ae_np_lan_parse_beacon(const char *text, const sockaddr_in *from, uint32_t now_ms, AeLanRoomSeen *out) {
  static const char kTag[] = "YARV1 BEACON\n";
  if (!text || !out || std::strncmp(text, kTag, sizeof kTag - 1) != 0) return false;
  WireLines w{text + sizeof kTag - 1};
  std::string name, game, endpoint, players, seats, password, session, delay, prediction, rollback;
  if (!w.need(&name) || !w.need(&game) || !w.need(&endpoint) || !w.need(&players) || !w.need(&seats) ||
      !w.need(&password) || !w.last(&session))
    return false;
  const bool has_delay = w.last(&delay);
  const bool has_prediction = has_delay && w.last(&prediction);
  const bool has_rollback = has_prediction && w.last(&rollback);
  AeLanRoomSeen e{};
  char source[INET_ADDRSTRLEN] = {};
  if (from && inet_ntop(AF_INET, &from->sin_addr, source, sizeof source))
    std::snprintf(e.endpoint, sizeof e.endpoint, "%s:%d", source, ae_np_lan_room_port(endpoint));
  else
    std::snprintf(e.endpoint, sizeof e.endpoint, "%s", endpoint.c_str());
  std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
  std::snprintf(e.game_name, sizeof e.game_name, "%s", game.c_str());
  e.players = static_cast<int>(clamp_long(wire_num(players), 0, kLanSeats));
  e.max_seats = static_cast<int>(clamp_long(wire_num(seats), 2, kLanSeats));
  e.has_password = wire_num(password) ? 1 : 0;
  const long sess = wire_num(session);
  e.session_no = sess < 2 ? 1u : static_cast<uint32_t>(sess);
  e.input_delay = has_delay ? static_cast<int>(clamp_long(wire_num(delay), 2, 20)) : 6;
  e.input_prediction = has_prediction ? static_cast<int>(clamp_long(wire_num(prediction), 2, 16)) : 10;
  e.rollback = has_rollback ? flag(wire_num(rollback)) : 1;
  e.rtt_ms = -1;
  e.last_seen_ms = now_ms;
  *out = e;
  return true;
}

void ae_np_append_lan_bios_join(char *out, size_t size, int *length) {
  if (!out || !length || *length < 0 || static_cast<size_t>(*length) >= size) return;
  ae_np_refresh_bios_offer(nullptr);
  const PsxLobbyBiosOffer *bo = psx_lobby_bios_offer();
  const PsxLobbyMemcardOffer *mo = psx_lobby_memcard_offer();
  const bool present = bo && bo->present;
  char crc[16] = "";
  if (present && bo->can_scph1001 && bo->retail_crc) netplay_bios_format_crc(bo->retail_crc, crc, sizeof crc);
  const std::string game = ae_np_lan_game_name();
  char piece[512];
  std::snprintf(piece, sizeof piece, "%s\n%d\n%d\n%d\n%d\n%s\n%s\n%s\n",
                present && !bo->prefers_openbios ? "scph1001" : "openbios", present ? flag(bo->can_openbios) : 1,
                present ? flag(bo->can_scph1001) : 0, mo ? flag(mo->has_card) : 0, mo ? flag(mo->share) : 0, crc,
                psx_lobby_game_version(), game.c_str());
  const size_t room = size - static_cast<size_t>(*length) - 1;
  const size_t take = std::strlen(piece) < room ? std::strlen(piece) : room;
  std::memcpy(out + *length, piece, take);
  *length += static_cast<int>(take);
  out[*length] = 0;
}

void ae_np_parse_lan_memcard_tail(const char *tail, AeLanSlotMemcard *out) {
  if (!out) return;
  *out = AeLanSlotMemcard{};
  std::string line;
  bool ended = false;
  for (int i = 1; i <= 3; ++i)
    if (!tail_line(tail, i, &line, &ended) || !ended) return;
  long has = 0, share = 0;
  if (!tail_line(tail, 4, &line, &ended) || !ended || !wire_exact_num(line, &has)) return;
  if (!tail_line(tail, 5, &line) || !wire_exact_num(line, &share)) return;
  *out = AeLanSlotMemcard{1, flag(has), flag(share)};
}

uint32_t ae_np_parse_lan_bios_crc_tail(const char *tail) {
  std::string line;
  if (!tail_line(tail, 6, &line) || line.empty() || line.size() > 15) return 0;
  return netplay_bios_parse_crc(line.c_str());
}

int ae_np_parse_lan_bios_tail(char *tail, int *prefers_openbios, int *can_openbios, int *can_scph1001) {
  std::string token, a, b;
  if (!tail_line(tail, 1, &token) || token.empty() || !tail_line(tail, 2, &a) || a.empty() ||
      !tail_line(tail, 3, &b) || b.empty())
    return -1;
  int prefers;
  if (token == "openbios")
    prefers = 1;
  else if (token == "scph1001")
    prefers = 0;
  else
    return -1;
  if (prefers_openbios) *prefers_openbios = prefers;
  if (can_openbios) *can_openbios = flag(wire_num(a));
  if (can_scph1001) *can_scph1001 = flag(wire_num(b));
  return 0;
}

bool ae_np_lan_join_identity_ok(const char *tail, const sockaddr_in &from) {
  char version[128] = "", game[128] = "";
  netplay_lan_join_version(tail ? tail : "", version, sizeof version);
  netplay_lan_join_game(tail ? tail : "", game, sizeof game);
  const char *mine = psx_lobby_game_version();
  if (!netplay_lan_version_ok(mine, version)) {
    std::fprintf(stderr, "netplay: LAN join refused: guest build \"%s\", this build \"%s\"\n",
                 version[0] ? version : "(none)", mine);
    ae_np_lan_udp_sendto(from, "YARV1 ERR\nversion_mismatch\n");
    psx_lobby_set_last_error(
        "A player with another build of the game tried to join. Both players need the same release.");
    return false;
  }
  const std::string own_game = ae_np_lan_game_name();
  if (!netplay_lan_game_ok(own_game.c_str(), game)) {
    std::fprintf(stderr, "netplay: LAN join refused: guest game \"%s\", this game \"%s\"\n",
                 game[0] ? game : "(none)", own_game.c_str());
    ae_np_lan_udp_sendto(from, "YARV1 ERR\ngame_mismatch\n");
    psx_lobby_set_last_error(
        "A player with a different game, or an older build, tried to join. Both players need the same game and "
        "release.");
    return false;
  }
  return true;
}

std::array<std::string, 3> ae_np_lan_update_texts(const AeLanLobbyState &in) {
  AeLanLobbyState s = in;
  ae_np_lan_sync_legacy_names(s);
  const uint32_t session = s.session_no ? s.session_no : 1u;
  const int count = s.seat_count < kLanSeats ? s.seat_count : kLanSeats;
  char head[128];
  std::array<std::string, 3> t;
  std::snprintf(head, sizeof head, "YARV3 UPDATE\n%d\n%d\n%d\n%u\n", s.seat_count, s.host_seat, flag(s.started),
                session);
  t[0] = head;
  for (int i = 0; i < count && t[0].size() < 1408; ++i)
    append_bounded(t[0], 1536, s.seat_ids[i] + "\n" + s.seat_names[i] + "\n");
  std::snprintf(head, sizeof head, "YARV4 UPDATE\n%d\n%d\n%d\n%u\n", s.seat_count, s.host_seat, flag(s.started),
                session);
  t[1] = head;
  for (int i = 0; i < count && t[1].size() < 1888; ++i) {
    const AeLanSlotBios &b = g_lnch_lan_slot_bios[i];
    char flags[64];
    std::snprintf(flags, sizeof flags, "%d\n%d\n%d\n%d\n", flag(b.known), flag(b.prefers_openbios),
                  flag(b.can_openbios), flag(b.can_scph1001));
    append_bounded(t[1], 2048, s.seat_ids[i] + "\n" + s.seat_names[i] + "\n" + flags);
  }
  std::snprintf(head, sizeof head, "YARV5 UPDATE\n%d\n%d\n%d\n%u\n%d\n", s.seat_count, s.host_seat,
                flag(s.started), session, flag(g_lnch_guest_memcard));
  t[2] = head;
  for (int i = 0; i < count && t[2].size() < 2128; ++i) {
    const AeLanSlotBios &b = g_lnch_lan_slot_bios[i];
    const AeLanSlotMemcard &m = g_lnch_lan_slot_memcard[i];
    char flags[96];
    std::snprintf(flags, sizeof flags, "%d\n%d\n%d\n%d\n%d\n%d\n%d\n", flag(b.known), flag(b.prefers_openbios),
                  flag(b.can_openbios), flag(b.can_scph1001), flag(m.known), flag(m.has_card), flag(m.share));
    append_bounded(t[2], 2304, s.seat_ids[i] + "\n" + s.seat_names[i] + "\n" + flags);
  }
  return t;
}

namespace {

enum class UpdateLayout { v2, v3, v4, v5 };

// Reads an UPDATE body into copies of the room and the side records; the
// room, the side records and the card flag change only when it all parsed.
int parse_update(const char *body, AeLanLobbyState *state, UpdateLayout layout) {
  if (!body || !state) return -1;
  WireLines w{body};
  std::string count_s, host_s, started_s, session_s, card_s;
  if (!w.need(&count_s) || !w.need(&host_s) || !w.need(&started_s) || !w.need(&session_s)) return -1;
  if (layout == UpdateLayout::v5 && !w.need(&card_s)) return -1;
  AeLanLobbyState s = *state;
  s.seat_count = static_cast<int>(clamp_long(wire_num(count_s), 2, kLanSeats));
  if (wire_num(count_s) < 3) s.seat_count = 2;
  const long host = wire_num(host_s);
  s.host_seat = host >= 0 && host < s.seat_count ? static_cast<int>(host) : 0;
  s.started = wire_num(started_s) != 0;
  const long session = wire_num(session_s);
  s.session_no = session >= 2 ? static_cast<uint32_t>(session) : 1u;
  for (int i = 0; i < kLanSeats; ++i) {
    s.seat_names[i].clear();
    s.seat_ids[i].clear();
  }
  AeLanSlotBios bios[kLanSeats];
  AeLanSlotMemcard cards[kLanSeats];
  const bool side_bios = layout == UpdateLayout::v4 || layout == UpdateLayout::v5;
  const bool side_cards = layout == UpdateLayout::v5;
  for (int i = 0; i < s.seat_count; ++i) {
    const bool final_seat = i == s.seat_count - 1;
    switch (layout) {
      case UpdateLayout::v2:
        if (!(final_seat ? w.last(&s.seat_names[i]) : w.need(&s.seat_names[i]))) return -1;
        break;
      case UpdateLayout::v3:
        if (!w.need(&s.seat_ids[i])) return -1;
        if (!(final_seat ? w.last(&s.seat_names[i]) : w.need(&s.seat_names[i]))) return -1;
        break;
      case UpdateLayout::v4:
      case UpdateLayout::v5: {
        std::string f[7];
        const int flags = layout == UpdateLayout::v5 ? 7 : 4;
        if (!w.need(&s.seat_ids[i]) || !w.need(&s.seat_names[i])) return -1;
        for (int k = 0; k < flags; ++k)
          if (!w.need(&f[k])) return -1;
        if (wire_num(f[0])) {
          AeLanSlotBios &b = bios[i];
          b = AeLanSlotBios{1, flag(wire_num(f[1])), flag(wire_num(f[2])), flag(wire_num(f[3])), 0};
          if (!b.can_openbios && !b.can_scph1001) b.can_openbios = 1;
        }
        if (layout == UpdateLayout::v5 && wire_num(f[4]))
          cards[i] = AeLanSlotMemcard{1, flag(wire_num(f[5])), flag(wire_num(f[6]))};
        break;
      }
    }
  }
  ae_np_lan_sync_legacy_names(s);
  *state = std::move(s);
  if (side_bios)
    for (int i = 0; i < kLanSeats; ++i) g_lnch_lan_slot_bios[i] = bios[i];
  if (side_cards) {
    for (int i = 0; i < kLanSeats; ++i) g_lnch_lan_slot_memcard[i] = cards[i];
    g_lnch_lan_guest_memcard_allow = flag(wire_num(card_s));
  }
  return 0;
}

}  // namespace

int ae_np_lan_parse_yarv5_update(char *body, AeLanLobbyState *state) {
  return parse_update(body, state, UpdateLayout::v5);
}
int ae_np_lan_parse_yarv4_update(char *body, AeLanLobbyState *state) {
  return parse_update(body, state, UpdateLayout::v4);
}
int ae_np_lan_parse_yarv3_update(char *body, AeLanLobbyState *state) {
  return parse_update(body, state, UpdateLayout::v3);
}
int ae_np_lan_parse_yarv2_update(char *body, AeLanLobbyState *state) {
  return parse_update(body, state, UpdateLayout::v2);
}

std::string ae_np_lan_format_start(uint32_t session_no, int delay, int prediction, int rollback,
                                   const char *bios_token, int guest_card_active, uint32_t bios_crc) {
  char crc[16] = "";
  if (bios_crc) netplay_bios_format_crc(bios_crc, crc, sizeof crc);
  char text[256];
  std::snprintf(text, sizeof text, "YARV1 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s\n", session_no, delay, prediction,
                flag(rollback), bios_token ? bios_token : "openbios", flag(guest_card_active), crc);
  return text;
}

std::string ae_np_lan_format_start_caps(uint32_t session_no, int delay, int prediction, int rollback,
                                        const char *bios_token, int guest_card_active, const char *caps_json) {
  char text[256];
  std::snprintf(text, sizeof text, "YARV6 START\n%u\n%d\n%d\n%d\n%s\n%d\n", session_no, delay, prediction,
                flag(rollback), bios_token ? bios_token : "openbios", flag(guest_card_active));
  return std::string(text) + (caps_json ? caps_json : "");
}

}  // namespace KelvantorV4
