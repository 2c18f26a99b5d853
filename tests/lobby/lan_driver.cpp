// lan_driver: one LAN lobby (a host, a guest or a browsing player) in a
// process of its own, for the LAN rows that run between network namespaces.
// Commands arrive on standard input, one JSON object a line, and each answers
// {"ev":"rc","cmd":..,"rc":N}; what the lobby shows is reported on standard
// output, one JSON object a line, flushed at once.
//
// Commands: folder {dir}  name {name}  negotiation {on}  id
//   host {room, password, seats, port}   join {endpoint, password}
//   identity {game, version}  browse {ms}  chat {text}  seat_move {to}  swap_answer {accept}  leave
//   start {caps (a {"match_caps":..} text, optional), bios, crc (hex), delay, prediction, rollback}
//   kick {seat}  raw {to ("ip:port"), text}  addresses
//   file_room (what the state file shows this copy)  promote (the file's room into the list)
//   join_file {endpoint, password} (a second copy in the host's folder takes a seat in the file)
//   rewrite {count}  poll_file {until, max}  quit
// Events: id {id}, room {..}, file_room {visible, record}, chat {id, name, text, system}, swap {..},
//   rooms {list} (whenever the list changes), joins {count} (JOINs a host heard), start {..}, addresses {list}, polling, poll {reads, torn, rounds}.
//
// Between commands the driver runs the lobby's receive pass and browse pump
// every few milliseconds and reports what changed.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lobby/lan_lobby.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_client.h"
#include "netplay/netplay_policy.h"

namespace {

using json = nlohmann::ordered_json;
using namespace KelvantorV4;

void emit(const json &event) {
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int socket_port() {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (g_lnch_lan_udp < 0 || getsockname(g_lnch_lan_udp, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

json room_event() {
  AeLanLobbyState s;
  const bool in_room = ae_np_read_lan_state(&s);
  json names = json::array(), ids = json::array();
  for (int i = 0; i < s.seat_count; ++i) {
    names.push_back(s.seat_names[i]);
    ids.push_back(s.seat_ids[i]);
  }
  return {{"ev", "room"},         {"in_room", in_room},   {"joined", g_lnch_joined_lan},
          {"names", names},       {"ids", ids},           {"host_seat", s.host_seat},
          {"started", s.started}, {"session", s.session_no}, {"my_slot", g_lnch_lan_my_slot},
          {"caps", s.caps_json},  {"socket_open", g_lnch_lan_udp >= 0}, {"port", socket_port()}};
}

json swap_event() {
  return {{"ev", "swap"},
          {"incoming", g_lnch_lan_swap.incoming},
          {"asker_id", g_lnch_lan_swap.asker_id},
          {"asker_name", g_lnch_lan_swap.asker_name},
          {"asker_seat", g_lnch_lan_swap.asker_seat},
          {"outgoing", g_lnch_lan_swap.outgoing}};
}

json start_event() {
  return {{"ev", "start"},
          {"session", g_lnch_remote_lan_state.session_no},
          {"delay", g_lnch_lobby_input_delay},
          {"prediction", g_lnch_lobby_input_prediction},
          {"rollback", g_lnch_rollback},
          {"bios", g_lnch_session_bios},
          {"crc", g_lnch_session_bios_crc},
          {"caps", g_lnch_remote_lan_state.caps_json}};
}

// JOINs the host heard (the driver runs the receive loop itself to count
// them, then the lobby's pass finds the socket drained).
int g_joins_heard = 0;

void drain_counting() {
  static char buf[kLanDatagramMax + 1];
  while (g_lnch_lan_udp >= 0) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(g_lnch_lan_udp, buf, kLanDatagramMax, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
    if (n <= 0) return;
    if (g_lnch_hosting_lan && std::strncmp(buf, "YARV3 JOIN\n", 11) == 0) ++g_joins_heard;
    ae_np_lan_handle_datagram(buf, static_cast<size_t>(n), from);
  }
}

struct Seen {
  std::string room, swap, rooms = "[]";
  int joins_heard = 0;
  uint32_t chat_seq = 0;
  bool started = false;
};

void report_changes(Seen &seen) {
  const std::string room = room_event().dump();
  if (room != seen.room) {
    seen.room = room;
    emit(json::parse(room));
  }
  const std::string swap = swap_event().dump();
  if (swap != seen.swap) {
    seen.swap = swap;
    emit(json::parse(swap));
  }
  while (seen.chat_seq < g_lnch_lan_chat_seq) {
    const uint32_t seq = seen.chat_seq++;
    if (seq < g_lnch_lan_chat_seq_base) continue;
    const AeLanChatLine &l = g_lnch_lan_chat[(g_lnch_lan_chat_head + (seq - g_lnch_lan_chat_seq_base)) % kLanChatLines];
    emit({{"ev", "chat"}, {"id", l.sender_id}, {"name", l.sender_name}, {"text", l.text}, {"system", l.system}});
  }
  json rooms = json::array();
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
    const AeLanRoomSeen &r = g_lnch_lan_discovered[i];
    rooms.push_back({{"endpoint", r.endpoint},
                     {"name", r.name},
                     {"game", r.game_name},
                     {"players", r.players},
                     {"seats", r.max_seats},
                     {"password", r.has_password},
                     {"rtt_ms", r.rtt_ms},
                     {"session", r.session_no}});
  }
  if (rooms.dump() != seen.rooms) {
    seen.rooms = rooms.dump();
    emit({{"ev", "rooms"}, {"rooms", rooms}});
  }
  if (seen.joins_heard != g_joins_heard) {
    seen.joins_heard = g_joins_heard;
    emit({{"ev", "joins"}, {"count", g_joins_heard}});
  }
  if (g_lnch_remote_lan && g_lnch_remote_lan_state.started && !seen.started) emit(start_event());
  seen.started = g_lnch_remote_lan && g_lnch_remote_lan_state.started;
}

std::string first_address() {
  std::vector<TarvicLauncherCNetplayLocalAddress> list;
  ae_np_collect_local_addresses(&list);
  return list.empty() ? std::string("127.0.0.1") : std::string(list[0].address);
}

int cmd_host(const json &c) {
  uint32_t session = 0;
  if (!ae_np_lan_new_session_no(&session) || !*ae_np_lan_local_player_id()) return -2;
  AeLanLobbyState s;
  s.room_name = c.value("room", "");
  s.game_name = ae_np_lan_game_name();
  s.password = c.value("password", "");
  s.seat_count = c.value("seats", 2);
  s.session_no = session;
  s.endpoint = first_address() + ":" + std::to_string(c.value("port", kLanDefaultPort));
  s.seat_names[0] = psx_lobby_display_name()[0] ? psx_lobby_display_name() : "Player";
  s.seat_ids[0] = ae_np_lan_local_player_id();
  g_lnch_hosting_lan = true;
  if (!ae_np_write_lan_state(s)) return -1;
  return ae_np_lan_udp_ensure(true, ae_np_lan_room_port(s.endpoint)) ? 0 : -1;
}

int cmd_start(const json &c) {
  AeLanLobbyState s;
  if (!g_lnch_hosting_lan || !ae_np_read_lan_state(&s)) return -1;
  s.started = true;
  const std::string caps = c.value("caps", "");
  s.caps_json = caps;
  if (!ae_np_write_lan_state(s)) return -1;
  const std::string bios = c.value("bios", "openbios");
  const uint32_t crc = netplay_bios_parse_crc(c.value("crc", "").c_str());
  const int delay = c.value("delay", 6), prediction = c.value("prediction", 10), rollback = c.value("rollback", 1);
  const std::string text =
      g_netplay_content_negotiation && !caps.empty()
          ? ae_np_lan_format_start_caps(s.session_no, delay, prediction, rollback, bios.c_str(), 0, caps.c_str())
          : ae_np_lan_format_start(s.session_no, delay, prediction, rollback, bios.c_str(), 0, crc);
  ae_np_lan_send_to_peers(text.c_str());
  return 0;
}

int cmd_raw(const json &c) {
  const std::string to = c.value("to", "");
  in_addr host{};
  if (!ae_np_lan_host_address(to, &host)) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = host;
  a.sin_port = htons(static_cast<uint16_t>(ae_np_lan_room_port(to)));
  const std::string text = c.value("text", "");
  const ssize_t n = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  close(fd);
  return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

// A copy of the program in the host's folder: the room of the state file
// as this copy lists it.
json file_room_event() {
  TarvicLauncherCNetplayLobby rec{};
  const int has = ae_np_read_lan_lobby(&rec);
  json record = nullptr;
  if (has)
    record = {{"room_id", rec.room_id}, {"name", rec.name},         {"game", rec.game_name},
              {"players", rec.players}, {"max_slots", rec.max_slots}, {"password", rec.has_password},
              {"rtt_ms", rec.rtt_ms}};
  return {{"ev", "file_room"}, {"visible", ae_np_lan_list_visible()}, {"record", record}};
}

// A second copy joins the room of the shared file by taking a seat in the
// file itself: -2 wrong password, -1 no such room or no seat.
int cmd_join_file(const json &c) {
  AeLanLobbyState s;
  const std::string endpoint = c.value("endpoint", "");
  if (g_lnch_hosting_lan || !ae_np_read_lan_file_state(&s) || s.endpoint != endpoint) return -1;
  if (s.password != c.value("password", "")) return -2;
  const char *name = psx_lobby_display_name()[0] ? psx_lobby_display_name() : "Player";
  const int seat = ae_np_lan_seat_guest(s, ae_np_lan_local_player_id(), name);
  if (seat < 0) return -1;
  s.started = false;
  if (!ae_np_write_lan_state(s)) return -1;
  g_lnch_joined_lan = true;
  g_lnch_remote_lan = false;
  g_lnch_lan_my_slot = seat;
  g_lnch_lan_endpoint = endpoint;
  return 0;
}

// Rewrites the room `count` times, each time with a room whose every field
// carries the round number, so a reader can tell a torn room.
int cmd_rewrite(int count) {
  for (int i = 0; i < count; ++i) {
    AeLanLobbyState s;
    const std::string n = std::to_string(i);
    s.room_name = "round " + n;
    s.game_name = ae_np_lan_game_name();
    s.endpoint = "192.168.77.2:7777";
    s.seat_count = 8;
    for (int k = 0; k < 8; ++k) {
      s.seat_names[k] = "name " + n;
      s.seat_ids[k] = "id " + n;
    }
    s.caps_json = "caps " + n + std::string(static_cast<size_t>(i % 500), 'x');
    if (!ae_np_write_lan_state(s)) return -1;
  }
  return 0;
}

// Reads the room until it shows round `until` (at most `max` reads),
// counting reads that fail or mix rounds.
json cmd_poll_file(int until, long max) {
  emit({{"ev", "polling"}});
  long reads = 0, torn = 0;
  std::set<std::string> rounds;
  for (long i = 0; i < max; ++i) {
    AeLanLobbyState s;
    ++reads;
    if (!ae_np_read_lan_state(&s) || s.room_name.rfind("round ", 0) != 0) {
      ++torn;
      continue;
    }
    const std::string n = s.room_name.substr(6);
    bool whole = s.seat_count == 8 && s.caps_json.rfind("caps " + n, 0) == 0;
    whole = whole && s.caps_json.size() - (5 + n.size()) == static_cast<size_t>(std::stoi(n) % 500);
    for (int k = 0; k < 8; ++k) whole = whole && s.seat_names[k] == "name " + n && s.seat_ids[k] == "id " + n;
    if (!whole) ++torn;
    rounds.insert(n);
    if (n == std::to_string(until)) break;
  }
  return {{"ev", "poll"}, {"reads", reads}, {"torn", torn}, {"rounds", rounds.size()}};
}

bool run_command(const std::string &line) {
  const json c = json::parse(line, nullptr, false);
  if (c.is_discarded()) return true;
  const std::string cmd = c.value("cmd", "");
  int rc = 0;
  if (cmd == "quit") {
    return false;
  } else if (cmd == "folder") {
    ae_np_lan_set_folder(c.value("dir", ""));
  } else if (cmd == "name") {
    psx_lobby_set_display_name(c.value("name", "").c_str());
  } else if (cmd == "negotiation") {
    g_netplay_content_negotiation = c.value("on", false);
  } else if (cmd == "identity") {
    psx_lobby_set_game_identity(c.value("game", "PSX").c_str(), c.value("version", "").c_str());
    g_lnch_netplay_game_name = c.value("game", "PSX");
  } else if (cmd == "id") {
    emit({{"ev", "id"}, {"id", ae_np_lan_local_player_id()}});
  } else if (cmd == "host") {
    rc = cmd_host(c);
  } else if (cmd == "join") {
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = c.value("endpoint", "");
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_remote_lan_state.password = c.value("password", "");
    rc = ae_np_lan_udp_ensure(false, 0) ? 0 : -1;
  } else if (cmd == "browse") {
    ae_np_lan_browse_start(c.value("ms", 1500u));
    rc = ae_np_lan_browsing() ? 0 : -1;
  } else if (cmd == "chat") {
    rc = ae_np_lan_send_to_host(
             ("YARV5 CHATREQ\n" + std::string(ae_np_lan_local_player_id()) + "\n" + c.value("text", "") + "\n").c_str())
             ? 0
             : -1;
  } else if (cmd == "seat_move") {
    const std::string text = "YARV5 SEATMOVE\n" + std::string(ae_np_lan_local_player_id()) + "\n" +
                             std::to_string(c.value("to", -1)) + "\n";
    g_lnch_lan_swap.outgoing = 1;
    rc = ae_np_lan_send_to_host(text.c_str()) ? 0 : -1;
  } else if (cmd == "swap_answer") {
    const int accept = c.value("accept", 0);
    if (g_lnch_hosting_lan) {
      ae_np_lan_host_seat_answer(ae_np_lan_local_player_id(), g_lnch_lan_swap.asker_id, accept);
    } else {
      const std::string text = "YARV5 SWAPANS\n" + std::string(ae_np_lan_local_player_id()) + "\n" +
                               g_lnch_lan_swap.asker_id + "\n" + std::to_string(accept) + "\n";
      rc = ae_np_lan_send_to_host(text.c_str()) ? 0 : -1;
    }
    g_lnch_lan_swap.incoming = false;
  } else if (cmd == "leave") {
    rc = ae_np_lan_send_to_host(("YARV3 LEAVE\n" + std::string(ae_np_lan_local_player_id()) + "\n").c_str()) ? 0 : -1;
    g_lnch_joined_lan = g_lnch_remote_lan = false;
    ae_np_lan_udp_close();
  } else if (cmd == "start") {
    rc = cmd_start(c);
  } else if (cmd == "kick") {
    const int seat = c.value("seat", -1);
    if (seat < 0 || seat >= kLanSeats || !g_lnch_lan_peer_ok[seat]) {
      rc = -1;
    } else {
      ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], "YARV1 KICK\n");
    }
  } else if (cmd == "raw") {
    rc = cmd_raw(c);
  } else if (cmd == "addresses") {
    std::vector<TarvicLauncherCNetplayLocalAddress> list;
    ae_np_collect_local_addresses(&list);
    json out = json::array();
    for (const auto &a : list) out.push_back({{"address", a.address}, {"interface", a.interface}});
    emit({{"ev", "addresses"}, {"list", out}});
  } else if (cmd == "file_room") {
    emit(file_room_event());
  } else if (cmd == "promote") {
    ae_np_lan_file_promote_without_rtt();
  } else if (cmd == "join_file") {
    rc = cmd_join_file(c);
  } else if (cmd == "rewrite") {
    rc = cmd_rewrite(c.value("count", 0));
  } else if (cmd == "poll_file") {
    emit(cmd_poll_file(c.value("until", 0), c.value("max", 0L)));
  } else {
    rc = -99;
  }
  emit({{"ev", "rc"}, {"cmd", cmd}, {"rc", rc}});
  return true;
}

}  // namespace

int main() {
  // The room file lies in the driver's own folder unless told otherwise.
  ae_np_lan_set_folder(std::filesystem::current_path().string());
  Seen seen;
  std::string pending;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 5) > 0) {
      char buf[4096];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!run_command(line)) return 0;
        report_changes(seen);
      }
    }
    drain_counting();
    ae_np_lan_udp_pump();
    ae_np_lan_browse_pump();
    report_changes(seen);
  }
  return 0;
}
