// The LAN lobby's readers. The first byte picks the reader, the rest is the
// text: 0 a datagram to a remote guest, 1 a datagram to a host (whose room
// file lies in a folder of this run), 2 a beacon, 3 a JOIN identity tail,
// 4 a room state file. Refusals must change nothing: an UPDATE that does not
// parse leaves the room copy and the side records as they were; every seat
// count, host seat and text stays within its bounds.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "lobby/lan_lobby.h"
#include "lobby/psx_lobby_bridge.h"
#include "tests/support/temp_path.h"

namespace {

using namespace KelvantorV4;

void check_room(const AeLanLobbyState &s) {
  if (s.seat_count < 2 || s.seat_count > kLanSeats) std::abort();
  if (s.host_seat < 0 || s.host_seat >= s.seat_count) std::abort();
  if (s.session_no == 0) std::abort();
}

void check_side() {
  for (int i = 0; i < kLanSeats; ++i) {
    const AeLanSlotBios &b = g_lnch_lan_slot_bios[i];
    if (b.known && !b.can_openbios && !b.can_scph1001) std::abort();
  }
  if (g_lnch_lan_chat_count < 0 || g_lnch_lan_chat_count > kLanChatLines) std::abort();
  for (int i = 0; i < g_lnch_lan_chat_count; ++i) {
    const AeLanChatLine &l = g_lnch_lan_chat[(g_lnch_lan_chat_head + i) % kLanChatLines];
    if (!std::memchr(l.text, 0, sizeof l.text) || !std::memchr(l.sender_id, 0, sizeof l.sender_id)) std::abort();
  }
}

bool same_side(const AeLanSlotBios (&bios)[kLanSeats], const AeLanSlotMemcard (&cards)[kLanSeats]) {
  for (int i = 0; i < kLanSeats; ++i) {
    if (std::memcmp(&bios[i], &g_lnch_lan_slot_bios[i], sizeof bios[i]) != 0) return false;
    if (std::memcmp(&cards[i], &g_lnch_lan_slot_memcard[i], sizeof cards[i]) != 0) return false;
  }
  return true;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

void as_guest(const std::string &text) {
  g_lnch_hosting_lan = false;
  g_lnch_joined_lan = g_lnch_remote_lan = true;
  g_lnch_lan_endpoint = "127.0.0.1:9";
  g_netplay_content_negotiation = !text.empty() && (text.size() & 1);
  AeLanLobbyState room;
  room.endpoint = g_lnch_lan_endpoint;
  room.seat_names[1] = "Me";
  room.seat_ids[1] = ae_np_lan_local_player_id();
  g_lnch_remote_lan_state = room;
  for (const char *tag : {"YARV5 UPDATE\n", "YARV4 UPDATE\n", "YARV3 UPDATE\n", "YARV2 UPDATE\n"}) {
    if (text.rfind(tag, 0) != 0) continue;
    // The reader alone first: a refusal changes nothing.
    AeLanSlotBios bios[kLanSeats];
    AeLanSlotMemcard cards[kLanSeats];
    std::memcpy(bios, g_lnch_lan_slot_bios, sizeof bios);
    std::memcpy(cards, g_lnch_lan_slot_memcard, sizeof cards);
    std::vector<char> body(text.begin() + static_cast<long>(std::strlen(tag)), text.end());
    body.push_back(0);
    AeLanLobbyState copy = room;
    const char v = tag[4];
    const int rc = v == '5'   ? ae_np_lan_parse_yarv5_update(body.data(), &copy)
                   : v == '4' ? ae_np_lan_parse_yarv4_update(body.data(), &copy)
                   : v == '3' ? ae_np_lan_parse_yarv3_update(body.data(), &copy)
                              : ae_np_lan_parse_yarv2_update(body.data(), &copy);
    if (rc != 0 && (copy.seat_names[1] != "Me" || !same_side(bios, cards))) std::abort();
    if (rc == 0) check_room(copy);
  }
  std::vector<char> buf(text.begin(), text.end());
  buf.resize(kLanDatagramMax + 1);
  ae_np_lan_handle_datagram(buf.data(), text.size(), loopback(9));
  if (g_lnch_remote_lan) check_room(g_lnch_remote_lan_state);
}

void as_host(const std::string &text) {
  static const std::string dir = [] {
    std::string t = kelvantor::test::temp_path("lanfuzzXXXXXX");
    return mkdtemp(t.data()) ? t : std::string();
  }();
  if (dir.empty()) return;
  ae_np_lan_set_folder(dir);
  g_lnch_joined_lan = g_lnch_remote_lan = false;
  g_lnch_hosting_lan = true;
  AeLanLobbyState room;
  room.endpoint = "127.0.0.1:9";
  room.password = "pw";
  room.seat_count = 4;
  room.seat_names[0] = "Host";
  room.seat_ids[0] = "host-id";
  room.seat_names[1] = "Ann";
  room.seat_ids[1] = "id-a";
  if (!ae_np_write_lan_state(room)) return;
  g_lnch_lan_peers[1] = loopback(9);
  g_lnch_lan_peer_ok[1] = 1;
  std::vector<char> buf(text.begin(), text.end());
  buf.resize(kLanDatagramMax + 1);
  ae_np_lan_handle_datagram(buf.data(), text.size(), loopback(9));
  AeLanLobbyState after;
  if (ae_np_read_lan_state(&after)) check_room(after);
  g_lnch_hosting_lan = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > kLanDatagramMax + 1) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (text.find('\0') != std::string::npos) return 0;  // datagrams are read as C text
  switch (data[0] % 5) {
    case 0:
      as_guest(text);
      break;
    case 1:
      as_host(text);
      break;
    case 2: {
      AeLanRoomSeen e{};
      const sockaddr_in from = loopback(9);
      if (ae_np_lan_parse_beacon(text.c_str(), &from, 1, &e)) {
        if (e.max_seats < 2 || e.max_seats > kLanSeats || e.input_delay < 2 || e.input_delay > 20) std::abort();
        if (e.input_prediction < 2 || e.input_prediction > 16 || e.session_no == 0) std::abort();
        if (!std::memchr(e.name, 0, sizeof e.name) || !std::memchr(e.endpoint, 0, sizeof e.endpoint)) std::abort();
        ae_np_lan_list_add(e);
        if (g_lnch_lan_discovered_n > kLanRoomsSeen) std::abort();
      }
      break;
    }
    case 3: {
      AeLanSlotMemcard card{};
      ae_np_parse_lan_memcard_tail(text.c_str(), &card);
      (void)ae_np_parse_lan_bios_crc_tail(text.c_str());
      std::string copy = text;
      int p = 7, o = 7, r = 7;
      if (ae_np_parse_lan_bios_tail(copy.data(), &p, &o, &r) == 0 && (p > 1 || o > 1 || r > 1)) std::abort();
      break;
    }
    default: {
      AeLanLobbyState s;
      ae_np_lan_state_from_text(text, &s);
      check_room(s);
      break;
    }
  }
  check_side();
  return 0;
}
