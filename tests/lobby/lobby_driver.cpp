// lobby_driver: one lobby client in a process of its own, for the lobby
// flow tests. Commands arrive on standard input, one JSON object a line;
// everything the client does is reported on standard output, one JSON object
// a line, flushed at once. The client logs to standard error as it does in
// the product.
//
// Commands ("cmd" and its members; each answers {"ev":"rc","cmd":..,"rc":N}):
//   connect {url}            name {name}          identity {game, version}
//   disc_fp {fp}             list                 create {name, game, version, password, bind}
//   join {lobby_id, password, bind}               leave
//   chat {text}              server_chat {text}   ready {ready}
//   start                    kick {slot}          move {from, to}
//   seat_move {to}           swap_request {slot}  swap_respond {accept}
//   set_blocks {accounts}    max_slots {n}        spectators {allow}
//   bios_offer {can_openbios, can_scph1001, prefers_openbios, retail_crc (hex)}
//   memcard_offer {has_card, share}
//   mod_offer {pkgs: [{id, ver, name, feats, builtin, size}]}
//   create and start take "caps": a {"match_caps":{..}} text
//   account {secret_path, url}   signs in with a saved secret ("account" event)
//   clear_launch             (what the netplay start does with a launch)
//   signal {type, flag, text}  a signal to the room
//   ice_session {ticks, session_id}  takes the guest's ICE agent from the
//                            hand-over and plays seat 1 of a two-seat lockstep
//                            match over it until `ticks` rows were published
//                            (60 s at most): "ice_session" {published,
//                            mismatches, digest, error}
//   automatch_rulesets       automatch_queue {ruleset, mods, exempt}
//   automatch_accept {accept}  automatch_cancel
//   turn                     asks the server for TURN credentials
//   stun_default {host}      the default STUN server (port 19302)
//   clock {hold, advance}    hold 1 stops the library clock where it is (the
//                            pump's timers then move only by `advance` ms),
//                            hold 0 gives the system clock back
//   state                    disconnect           quit
// Events ("ev"): tcp (connected, upgrade pending), welcome {player_id}, closed, list {rooms}, room {...},
// chat and server_chat {line}, launch {bind, peer, ...}, error {code},
// swap_ask {name, slot}, swap_result {state}, account {state},
// automatch {state, error, pool, room, found {handle, ruleset_label,
// est_rtt_ms, accept_secs} while an offer is open}.
//
// Between commands the driver pumps the client every few milliseconds and
// compares what it shows with what it reported last.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "lobby/psx_lobby_client.h"
#include "lobby/psx_lobby_client_internal.h"
#include "net/account.h"
#include "net/os.h"
#include "net/stun.h"
#include "tests/net/rb_script/session_harness.h"

namespace {

using json = nlohmann::ordered_json;

void emit(const json &event) {
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

json room_state() {
  const PsxLobbyJoinInfo *info = psx_lobby_join_info();
  json members = json::array();
  for (int i = 0; i < psx_lobby_member_count(); ++i) {
    PsxLobbyMember m{};
    if (!psx_lobby_member_get(i, &m)) continue;
    members.push_back({{"slot", m.slot},
                       {"player_id", m.player_id},
                       {"display_name", m.display_name},
                       {"ready", m.ready},
                       {"spectator", m.is_spectator},
                       {"account", m.account}});
  }
  return json{{"ev", "room"},
              {"in_lobby", psx_lobby_in_lobby()},
              {"is_host", psx_lobby_is_host()},
              {"host_player_id", psx_lobby_host_player_id()},
              {"valid", info->valid},
              {"lobby_id", info->lobby_id},
              {"local_slot", info->local_slot},
              {"player_count", info->player_count},
              {"max_slots", info->max_slots},
              {"all_ready", psx_lobby_all_ready()},
              {"members", members}};
}

json list_state() {
  json rooms = json::array();
  for (int i = 0; i < psx_lobby_list_count(); ++i) {
    PsxLobbyListEntry e{};
    if (!psx_lobby_list_get(i, &e)) continue;
    rooms.push_back({{"lobby_id", e.lobby_id},
                     {"name", e.name},
                     {"game_name", e.game_name},
                     {"game_version", e.game_version},
                     {"player_count", e.player_count},
                     {"max_slots", e.max_slots},
                     {"has_password", e.has_password},
                     {"host_endpoint", e.host_endpoint}});
  }
  return json{{"ev", "list"}, {"rooms", rooms}};
}

json chat_line(const char *ev, const PsxLobbyChatMessage &m) {
  return json{{"ev", ev},
              {"seq", m.seq},
              {"from_player_id", m.from_player_id},
              {"from", m.from},
              {"text", m.text},
              {"mid", m.mid},
              {"from_account", m.from_account},
              {"self", m.is_self},
              {"system", m.is_system}};
}

json launch_state() {
  const PsxLobbyJoinInfo *info = psx_lobby_join_info();
  return json{{"ev", "launch"},
              {"bind", info->bind},
              {"peer", info->peer},
              {"host_endpoint", info->host_endpoint},
              {"guest_endpoint", info->guest_endpoint},
              {"session_id", info->session_id},
              {"player_count", info->player_count},
              {"is_host", psx_lobby_is_host()},
              {"transport_host", info->transport_host},
              {"transport_ice", info->transport_ice},
              {"relay_via_ice_hub", info->relay_via_ice_hub}};
}

json automatch_state() {
  json e{{"ev", "automatch"},
         {"state", psx_lobby_automatch_state()},
         {"error", psx_lobby_automatch_error()},
         {"pool", psx_lobby_automatch_pool()},
         {"room", psx_lobby_automatch_room()}};
  PsxLobbyAutomatchFound f{};
  if (psx_lobby_automatch_found_get(&f))
    e["found"] = {{"handle", f.handle},
                  {"ruleset_label", f.ruleset_label},
                  {"est_rtt_ms", f.est_rtt_ms},
                  {"accept_secs", f.accept_secs}};
  return e;
}

// The library clock while a test holds it.
struct HeldClock {
  bool held = false;
  std::atomic<int64_t> now{0};  // the connection worker reads it too
  static int64_t read(void *self) { return static_cast<HeldClock *>(self)->now.load(); }
};
HeldClock g_clock;

// What was reported last; a change is reported once.
struct Seen {
  bool open = false, tcp = false;
  std::string player_id;
  std::string list, room, last_error;
  int chat_seq = 0, server_chat_seq = 0;
  int launch = 0;
  int swap_ask = 0, swap_out = 0;
  int account = -1;
  bool account_watch = false;
  std::string automatch;
};

void report_changes(Seen &seen) {
  const bool open = psx_lobby_connected() != 0;
  if (seen.open && !open) emit(json{{"ev", "closed"}});
  seen.open = open;
  // The socket is there and the upgrade not yet answered.
  const bool tcp = open && !psx_lobby_ws_open();
  if (tcp && !seen.tcp) emit(json{{"ev", "tcp"}});
  seen.tcp = tcp;
  const std::string id = psx_lobby_player_id();
  if (!id.empty() && id != seen.player_id) emit(json{{"ev", "welcome"}, {"player_id", id}});
  seen.player_id = id;

  const json list = list_state();
  if (list.dump() != seen.list) {
    seen.list = list.dump();
    emit(list);
  }
  const json room = room_state();
  if (room.dump() != seen.room) {
    seen.room = room.dump();
    emit(room);
  }
  auto ring = [](const char *ev, int count, int (*get)(int, PsxLobbyChatMessage *), int *last_seq) {
    // A ring that was emptied may number its lines again from 1.
    PsxLobbyChatMessage newest{};
    if (count == 0 || (get(count - 1, &newest) && newest.seq < *last_seq)) *last_seq = 0;
    for (int i = 0; i < count; ++i) {
      PsxLobbyChatMessage m{};
      if (get(i, &m) && m.seq > *last_seq) {
        *last_seq = m.seq;
        emit(chat_line(ev, m));
      }
    }
  };
  ring("chat", psx_lobby_chat_count(), psx_lobby_chat_get, &seen.chat_seq);
  ring("server_chat", psx_lobby_server_chat_count(), psx_lobby_server_chat_get, &seen.server_chat_seq);

  const std::string error = psx_lobby_join_info()->last_error;
  if (error != seen.last_error && !error.empty())
    emit(json{{"ev", "error"}, {"code", error}, {"need_mods", psx_lobby_need_mods_count()}});
  seen.last_error = error;
  const int launch = psx_lobby_launch_pending();
  if (launch && !seen.launch) emit(launch_state());
  seen.launch = launch;

  char name[64] = {0};
  int slot = -1;
  const int ask = psx_lobby_seat_swap_incoming(name, sizeof name, &slot);
  if (ask && !seen.swap_ask) emit(json{{"ev", "swap_ask"}, {"name", name}, {"slot", slot}});
  seen.swap_ask = ask;
  const int out = psx_lobby_seat_swap_outgoing();
  if (out != seen.swap_out) emit(json{{"ev", "swap_result"}, {"state", out}});
  seen.swap_out = out;

  const json am = automatch_state();
  if (am.dump() != seen.automatch) {
    seen.automatch = am.dump();
    emit(am);
  }

  if (seen.account_watch) {
    tnet_account_pump();
    const int state = tnet_account_state();
    if (state != seen.account) emit(json{{"ev", "account"}, {"state", state}});
    seen.account = state;
  }
}

std::string text_of(const nlohmann::json &cmd, const char *key) {
  auto it = cmd.find(key);
  return it != cmd.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int int_of(const nlohmann::json &cmd, const char *key, int fallback) {
  auto it = cmd.find(key);
  return it != cmd.end() && it->is_number_integer() ? it->get<int>() : fallback;
}
// A member's text, or null when the command leaves it out.
const char *opt_text(const nlohmann::json &cmd, const char *key, std::string &keep) {
  auto it = cmd.find(key);
  if (it == cmd.end() || !it->is_string()) return nullptr;
  keep = it->get<std::string>();
  return keep.c_str();
}

// The match settings of a command's "caps" member (a {"match_caps":{..}}
// text, read as the client reads a room's), when it has one.
bool caps_of(const nlohmann::json &cmd, PsxLobbyMatchCaps *caps) {
  const std::string text = text_of(cmd, "caps");
  return !text.empty() && psx_lobby_decode_match_caps(text.c_str(), caps) == 1;
}

// The guest's side of a hub launch: its one agent adopted by a lockstep
// session (delay 4, redundancy 3) that plays until `ticks` rows.
int run_ice_session(uint32_t ticks, uint32_t session_id) {
  tnet_ice_agent *agent = psx_lobby_ice_take_guest_agent();
  if (!agent) {
    emit(json{{"ev", "ice_session"}, {"error", psx_lobby_ice_launch_error()}});
    return -1;
  }
  rb_script::LockstepSeat seat;
  if (!seat.create(2, 1, 4, 3, session_id, nullptr) || tnet_session_adopt_ice_agent(seat.session, agent) != 0) {
    psx_lobby_ice_destroy_agent(agent);
    emit(json{{"ev", "ice_session"}, {"error", "the session did not take the agent"}});
    return -1;
  }
  const int64_t deadline = tnet_os_monotonic_ms() + 60000;
  while (seat.published < ticks && tnet_os_monotonic_ms() < deadline) {
    while (seat.step(ticks)) {
    }
    tnet_session_wait_recv(seat.session, 2);
  }
  emit(json{{"ev", "ice_session"},
            {"published", seat.published},
            {"mismatches", seat.mismatches},
            {"digest", seat.row_digest},
            {"error", ""}});
  // The host may still wait for the last inputs: the session keeps answering
  // until the test's next command arrives (60 s at most).
  const int64_t until = tnet_os_monotonic_ms() + 60000;
  for (pollfd in{STDIN_FILENO, POLLIN, 0}; ::poll(&in, 1, 0) == 0 && tnet_os_monotonic_ms() < until;) {
    tnet_session_pump(seat.session);
    tnet_session_wait_recv(seat.session, 2);
  }
  return seat.published >= ticks ? 0 : -1;
}

// Runs one command: false for "quit".
bool run_command(const std::string &line, Seen &seen) {
  const nlohmann::json cmd = nlohmann::json::parse(line, nullptr, false);
  if (cmd.is_discarded() || !cmd.is_object()) {
    emit(json{{"ev", "bad_command"}});
    return true;
  }
  const std::string name = text_of(cmd, "cmd");
  std::string a, b, c, d, e;
  int rc = 0;
  if (name == "connect") {
    rc = psx_lobby_connect(opt_text(cmd, "url", a));
  } else if (name == "name") {
    psx_lobby_set_display_name(opt_text(cmd, "name", a));
  } else if (name == "identity") {
    psx_lobby_set_game_identity(opt_text(cmd, "game", a), opt_text(cmd, "version", b));
  } else if (name == "disc_fp") {
    psx_lobby_set_disc_fp(opt_text(cmd, "fp", a));
  } else if (name == "list") {
    rc = psx_lobby_request_list();
  } else if (name == "create") {
    PsxLobbyMatchCaps caps{};
    const bool with_caps = caps_of(cmd, &caps);
    rc = psx_lobby_create(opt_text(cmd, "name", a), opt_text(cmd, "game", b), opt_text(cmd, "version", c),
                          opt_text(cmd, "password", d), opt_text(cmd, "bind", e), with_caps ? &caps : nullptr);
  } else if (name == "join") {
    rc = psx_lobby_join(opt_text(cmd, "lobby_id", a), opt_text(cmd, "password", b), opt_text(cmd, "bind", c));
  } else if (name == "leave") {
    psx_lobby_leave();
  } else if (name == "chat") {
    rc = psx_lobby_send_chat(opt_text(cmd, "text", a));
  } else if (name == "server_chat") {
    rc = psx_lobby_send_server_chat(opt_text(cmd, "text", a));
  } else if (name == "ready") {
    rc = psx_lobby_set_ready(int_of(cmd, "ready", 1));
  } else if (name == "start") {
    PsxLobbyMatchCaps caps{};
    rc = psx_lobby_request_start(caps_of(cmd, &caps) ? &caps : nullptr);
  } else if (name == "bios_offer") {
    PsxLobbyBiosOffer offer{};
    offer.present = 1;
    offer.can_openbios = int_of(cmd, "can_openbios", 1);
    offer.can_scph1001 = int_of(cmd, "can_scph1001", 0);
    offer.prefers_openbios = int_of(cmd, "prefers_openbios", 1);
    offer.retail_crc = static_cast<uint32_t>(std::strtoul(text_of(cmd, "retail_crc").c_str(), nullptr, 16));
    psx_lobby_set_bios_offer(&offer);
  } else if (name == "mod_offer") {
    PsxLobbyModOffer offer{};
    offer.enabled = 1;
    auto pkgs = cmd.find("pkgs");
    if (pkgs != cmd.end() && pkgs->is_array())
      for (const auto &p : *pkgs) {
        if (offer.count >= PSX_LOBBY_MAX_MOD_PKGS) break;
        PsxLobbyModPkg &pkg = offer.pkgs[offer.count++];
        std::snprintf(pkg.id, sizeof pkg.id, "%s", text_of(p, "id").c_str());
        std::snprintf(pkg.ver, sizeof pkg.ver, "%s", text_of(p, "ver").c_str());
        std::snprintf(pkg.name, sizeof pkg.name, "%s", text_of(p, "name").c_str());
        std::snprintf(pkg.feats, sizeof pkg.feats, "%s", text_of(p, "feats").c_str());
        pkg.builtin = int_of(p, "builtin", 0);
        pkg.size = static_cast<uint32_t>(int_of(p, "size", 0));
      }
    psx_lobby_set_mod_offer(&offer);
  } else if (name == "memcard_offer") {
    PsxLobbyMemcardOffer offer{};
    offer.present = 1;
    offer.has_card = int_of(cmd, "has_card", 0);
    offer.share = int_of(cmd, "share", 0);
    psx_lobby_set_memcard_offer(&offer);
  } else if (name == "kick") {
    rc = psx_lobby_kick(int_of(cmd, "slot", -1));
  } else if (name == "move") {
    rc = psx_lobby_move_member(int_of(cmd, "from", -1), int_of(cmd, "to", -1));
  } else if (name == "seat_move") {
    rc = psx_lobby_seat_move_self(int_of(cmd, "to", -1));
  } else if (name == "swap_request") {
    rc = psx_lobby_seat_swap_request(int_of(cmd, "slot", -1));
  } else if (name == "swap_respond") {
    rc = psx_lobby_seat_swap_respond(int_of(cmd, "accept", 0));
  } else if (name == "set_blocks") {
    rc = psx_lobby_set_blocks(opt_text(cmd, "accounts", a));
  } else if (name == "max_slots") {
    psx_lobby_set_max_slots(int_of(cmd, "n", 2));
  } else if (name == "spectators") {
    psx_lobby_set_allow_spectators(int_of(cmd, "allow", 0));
  } else if (name == "account") {
    rc = tnet_account_set_secret_path(opt_text(cmd, "secret_path", a));
    tnet_account_init(opt_text(cmd, "url", b));
    seen.account_watch = true;
  } else if (name == "clear_launch") {
    psx_lobby_clear_launch_pending();
  } else if (name == "signal") {
    rc = psx_lobby_send_signal(int_of(cmd, "type", 0), int_of(cmd, "flag", 0), opt_text(cmd, "text", a));
  } else if (name == "ice_session") {
    rc = run_ice_session(static_cast<uint32_t>(int_of(cmd, "ticks", 1000)),
                         static_cast<uint32_t>(int_of(cmd, "session_id", 1)));
  } else if (name == "automatch_rulesets") {
    rc = psx_lobby_automatch_request_rulesets();
  } else if (name == "automatch_queue") {
    rc = psx_lobby_automatch_queue(opt_text(cmd, "ruleset", a), int_of(cmd, "mods", 0), opt_text(cmd, "exempt", b));
  } else if (name == "automatch_accept") {
    rc = psx_lobby_automatch_accept(int_of(cmd, "accept", 1));
  } else if (name == "automatch_cancel") {
    rc = psx_lobby_automatch_cancel();
  } else if (name == "turn") {
    rc = psx_lobby_request_turn_credentials();
  } else if (name == "stun_default") {
    tnet_stun_set_default_server(opt_text(cmd, "host", a));
  } else if (name == "clock") {
    const int hold = int_of(cmd, "hold", g_clock.held ? 1 : 0);
    if (hold && !g_clock.held) {
      g_clock.now = tnet_os_monotonic_ms();
      tnet_os_set_clock(&HeldClock::read, &g_clock);
    } else if (!hold && g_clock.held) {
      tnet_os_set_clock(nullptr, nullptr);
    }
    g_clock.held = hold != 0;
    g_clock.now += int_of(cmd, "advance", 0);
  } else if (name == "state") {
    emit(room_state());
    emit(list_state());
    emit(automatch_state());
  } else if (name == "disconnect") {
    psx_lobby_disconnect();
  } else if (name == "quit") {
    psx_lobby_disconnect();
    emit(json{{"ev", "rc"}, {"cmd", name}, {"rc", 0}});
    return false;
  } else {
    emit(json{{"ev", "bad_command"}, {"cmd", name}});
    return true;
  }
  emit(json{{"ev", "rc"}, {"cmd", name}, {"rc", rc}});
  return true;
}

}  // namespace

int main() {
  Seen seen;
  std::string pending;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 5) > 0) {
      char buf[4096];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;  // the test went away
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!run_command(line, seen)) return 0;
        report_changes(seen);
      }
    }
    psx_lobby_pump();
    report_changes(seen);
  }
  psx_lobby_disconnect();
  return 0;
}
