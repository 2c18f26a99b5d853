// The stand-in's lobby: one thread per connection reads client frames; every
// room change happens under the lobby's one lock and is sent from there.
// Messages are written by nlohmann-json (ordered, "op" first), so whatever
// a client sends or a player names a room comes back as valid JSON.
//
// Join refusals, in the order they are checked: "gone" (no such room),
// "already_in_lobby", "bad_password", "game_mismatch", "version_mismatch",
// "disc_mismatch" (both fingerprints given and different), "need_mods" (the
// room's caps list a package the offer lacks; "need_mods" then lists them)
// and "full" (every seat taken and no spectator place). create refuses with
// "already_in_lobby" and, once `room_limit` rooms exist, "lobby_limit".
//
// Launch modes (control "launch_mode"), the members of "launch":
//   direct    "transport":"direct", the room's host and guest endpoints
//   relay     "transport":"relay" with "relay_endpoint" naming the room's UDP
//             forwarder (its host text is `relay_host`, default the bind
//             address), which passes every datagram of one source to the
//             other sources it has heard
//   ice       "transport":"ice"
//   host      "transport":"host"
//   host_ice  "transport":"host","relay_via":"ice"
//   ice_p2p   "transport":"ice_p2p"
// "fields" of the command then replace members of the message (null removes
// one), for rows no honest server would produce.
//
// Control commands ({"cmd":..} a line; the answer {"ok":true,..} or
// {"ok":false,"error":..}); "player_id" names a connection, "*" all:
//   launch_mode {mode, fields, relay_host}
//   send {player_id, text}      a text frame of exactly these bytes
//   raw {player_id, hex}        bytes on the socket as they are
//   drop {player_id}            the connection is cut
//   inject_error {op, code, times}  the next `times` ops of that name are
//                               answered with the error instead
//   member_order {order}        "reverse" lists seats from the highest slot
//   next_upgrade {status_line, accept ("right", "wrong", "none"), after_hex,
//                 split_at [byte offsets], delay_ms, serve}
//                               how the next upgrade is answered
// Automatch (configuration "automatch": magic, type, rulesets, accept_secs,
// cooldown_secs, queue_limit): the rulesets come with the probe endpoint, a
// UDP echo that records each datagram as {"probe_udp":{"hex":..}}; without
// the configuration (or while control "automatch_off" is on) every automatch
// request is answered "automatch_off". A ruleset may name its "game_version"
// (another is "version_not_pooled"), "max_slots" (other than 2:
// "slots_not_pooled"), "mods" (false: a queue with mods on is
// "mods_not_pooled") and "approved_mods" (an exemption outside it is
// "mod_not_approved"). A queue request is refused, in this order, with
// "need_account" (the hello named no signed-in session), "already_queued"
// (the account holds a queue entry), "already_in_lobby", "cooldown" (with
// "retry_secs", after a decline), "unknown_ruleset", "need_disc_fp" (not 64
// hex digits), the ruleset's refusals and "queue_full" (`queue_limit`
// entries, default 64). Two entries of one ruleset and game from different
// accounts are paired in queue order and offered each other
// (automatch_found, "accept_secs" only when configured); when both accept
// they meet in a new two-seat room (each gets "joined", the first queued
// hosts), or, once `room_limit` rooms exist, both get automatch_requeue
// queued:false. A decline gives the decliner automatch_cancelled "declined"
// with "cooldown_secs" (default 30) and puts the other back in the queue
// (automatch_requeue); an offer not answered by both in time gives whoever
// did not answer automatch_cancelled "timeout" and requeues whoever
// accepted. automatch_cancel leaves the queue (reason "cancelled"). The
// offer's time (default its accept seconds, else 15 s) and the cooldown's
// (default its seconds) may be shortened with --offer-ms and --cooldown-ms
// (configuration "offer_ms", "cooldown_ms").
//
//   no_turn {on}                get_turn_credentials answers not_configured
//                               while on
//   automatch_off {on}          automatch requests are answered automatch_off
//                               while on
//   players, rooms              what the server holds (no passwords)
//
// TURN credentials come from the configuration's "turn" object: its members
// as they are, or, when it holds a "secret", user name and password made in
// coturn's REST scheme for the asking player (the secret is never sent).
#include "lobby.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "net/chat_filter.h"

namespace lobby_standin {
namespace {

using ojson = nlohmann::ordered_json;

constexpr int kSpectatorBase = 64;
constexpr size_t kMaxClientPayload = 1 << 20;

struct Conn {
  int id = 0;
  int fd = -1;
  std::mutex write_lock;  // one frame at a time on the socket
  bool open = true;       // under write_lock
  std::string player_id, display_name, game_name, account, peer_ip, room_id;
  std::set<std::string> blocks;
};

struct Seat {
  std::string player_id;
  int slot = 0;
  bool spectator = false;
  bool ready = false;
  ojson bios_offer, memcard_offer;  // null when not offered
  std::string path;
  bool path_fresh = false;
};

// A room's server relay: a UDP socket and the thread that forwards.
struct Relay {
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> forwarded{0};
  std::thread thread;
  ~Relay() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
};

struct Room {
  std::string id, name, game_name, game_version, password, disc_fp, host_id;
  std::string host_endpoint, guest_endpoint;
  int max_slots = 2;
  int max_spectators = 4;
  bool allow_spectators = false;
  int64_t session_id = 1;
  ojson caps;  // null when the room has none
  std::vector<Seat> seats;
  std::map<std::string, std::string> swap_asks;  // asked player -> asker
  std::unique_ptr<Relay> relay;
};

// The answer of the next upgrade, when a test set one.
struct UpgradePlan {
  bool set = false;
  std::string status_line;
  std::string accept;  // "right", "wrong" or "none"
  std::string after;   // bytes sent right after the head
  std::vector<size_t> split_at;
  bool serve = true;  // go on as a lobby connection afterwards
  int delay_ms = 0;   // held this long before the first byte
};


int64_t random_session_id() {
  uint32_t v = 0;
  while (v == 0) {
    const std::string raw = random_bytes(4);
    std::memcpy(&v, raw.data(), 4);
    v &= 0x7fffffffu;
  }
  return v;
}

std::string base64(const unsigned char *data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(len));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string accept_key(const std::string &key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  return base64(digest, len);
}

bool key_is_valid(const std::string &key) {
  if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
  unsigned char out[20];
  return EVP_DecodeBlock(out, reinterpret_cast<const unsigned char *>(key.data()), 24) == 18;
}

std::string from_hex(const std::string &hex, bool *ok) {
  std::string out;
  *ok = hex.size() % 2 == 0;
  for (size_t i = 0; *ok && i < hex.size(); i += 2) {
    char *end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (!end || *end) *ok = false;
    out += static_cast<char>(v);
  }
  return out;
}

bool send_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// An unmasked server frame with FIN set.
std::string server_frame(uint8_t opcode, const std::string &payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(n);
  } else if (n < 65536) {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
  }
  return f + payload;
}

// "0.0.0.0:P" or ":P" names the sender's own address as seen by the server.
std::string observed_endpoint(const std::string &bind, const std::string &peer_ip) {
  const size_t colon = bind.rfind(':');
  if (colon == std::string::npos) return bind;
  const std::string host = bind.substr(0, colon);
  if (host.empty() || host == "0.0.0.0") return peer_ip + bind.substr(colon);
  return bind;
}

std::string str_member(const nlohmann::json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int int_member(const nlohmann::json &j, const char *key, int fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : fallback;
}
bool bool_member(const nlohmann::json &j, const char *key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

class Lobby {
 public:
  Lobby(Server &server, const nlohmann::json &config, const std::string &bind_ip)
      : server_(server), bind_ip_(bind_ip) {
    room_limit_ = config.value("room_limit", 32);
    relay_host_ = config.value("relay_host", bind_ip);
    if (config.contains("turn") && config["turn"].is_object()) turn_ = config["turn"];
    if (config.contains("automatch") && config["automatch"].is_object()) automatch_ = config["automatch"];
    launch_mode_ = config.value("launch_mode", std::string("direct"));
    if (automatch_.is_object()) {
      const int accept_secs = std::max(0, int_member(automatch_, "accept_secs", 15));
      am_offer_ms_ = std::max(1, int_member(config, "offer_ms", accept_secs * 1000));
      am_cooldown_secs_ = std::max(0, int_member(automatch_, "cooldown_secs", 30));
      am_cooldown_ms_ = std::max(0, int_member(config, "cooldown_ms", am_cooldown_secs_ * 1000));
      am_queue_limit_ = std::max(0, int_member(automatch_, "queue_limit", 64));
    }
  }

  // Ends the offers whose time is up; the lobby's timer thread calls it.
  void automatch_tick();
  // Takes a lost connection's entry out of the queue.
  void automatch_forget(const std::string &player_id);

  void serve(int fd, const std::string &peer_ip, const std::map<std::string, std::string> &headers,
             const std::string &leftover);
  std::string control(const std::string &line);

 private:
  // ---- sending (callers hold lock_ unless noted) ----
  void send_text(Conn &c, const std::string &text) {
    std::lock_guard<std::mutex> hold(c.write_lock);
    if (!c.open) return;
    const std::string frame = server_frame(1, text);
    if (!send_all(c.fd, frame.data(), frame.size())) c.open = false;
  }
  void send(Conn &c, const ojson &message) {
    const std::string text = message.dump(-1, ' ', false, ojson::error_handler_t::replace);
    server_.transcript().write({{"lobby_sent", {{"conn", c.id}, {"player_id", c.player_id}, {"text", text}}}});
    send_text(c, text);
  }
  void send_error(Conn &c, const std::string &code) { send(c, ojson{{"op", "error"}, {"code", code}}); }
  Conn *conn_of(const std::string &player_id) {
    auto it = by_player_.find(player_id);
    return it == by_player_.end() ? nullptr : it->second.get();
  }
  void send_room(Room &r, const ojson &message, const std::string &except = std::string()) {
    for (const Seat &s : r.seats)
      if (s.player_id != except)
        if (Conn *c = conn_of(s.player_id)) send(*c, message);
  }

  // ---- rooms ----
  Room *room_of(const Conn &c) {
    for (auto &r : rooms_)
      if (r->id == c.room_id) return r.get();
    return nullptr;
  }
  Room *room_by_id(const std::string &id) {
    for (auto &r : rooms_)
      if (r->id == id) return r.get();
    return nullptr;
  }
  Seat *seat_of(Room &r, const std::string &player_id) {
    for (Seat &s : r.seats)
      if (s.player_id == player_id) return &s;
    return nullptr;
  }
  Seat *seat_at(Room &r, int slot) {
    for (Seat &s : r.seats)
      if (s.slot == slot) return &s;
    return nullptr;
  }
  bool slot_valid(const Room &r, int slot) const {
    if (slot >= 0 && slot < r.max_slots) return true;
    return r.allow_spectators && slot >= kSpectatorBase && slot < kSpectatorBase + r.max_spectators;
  }
  int players(const Room &r) const {
    return static_cast<int>(std::count_if(r.seats.begin(), r.seats.end(), [](const Seat &s) { return !s.spectator; }));
  }
  int spectators(const Room &r) const { return static_cast<int>(r.seats.size()) - players(r); }
  bool all_ready(const Room &r) const {
    if (players(r) < 2) return false;
    for (const Seat &s : r.seats)
      if (!s.spectator && !s.ready) return false;
    return true;
  }
  // The first free seat, else the first free spectator place, else -1.
  int free_slot(Room &r) {
    for (int s = 0; s < r.max_slots; ++s)
      if (!seat_at(r, s)) return s;
    if (r.allow_spectators)
      for (int s = kSpectatorBase; s < kSpectatorBase + r.max_spectators; ++s)
        if (!seat_at(r, s)) return s;
    return -1;
  }

  ojson seat_json(const Seat &s) {
    Conn *c = conn_of(s.player_id);
    ojson j{{"slot", s.slot},
            {"player_id", s.player_id},
            {"display_name", c ? c->display_name : std::string()},
            {"ready", s.ready},
            {"path", s.path},
            {"path_fresh", s.path_fresh},
            {"country", ""},
            {"account", c ? c->account : std::string()}};
    if (!s.bios_offer.is_null()) j["bios_offer"] = s.bios_offer;
    if (!s.memcard_offer.is_null()) j["memcard_offer"] = s.memcard_offer;
    return j;
  }

  // The room's members after "op" (and the fields the caller put first).
  void room_fields(Room &r, ojson &m) {
    m["lobby_id"] = r.id;
    m["session_id"] = r.session_id;
    m["host_endpoint"] = r.host_endpoint;
    m["guest_endpoint"] = r.guest_endpoint;
    m["player_count"] = players(r);
    m["max_slots"] = r.max_slots;
    m["host_player_id"] = r.host_id;
    m["all_ready"] = all_ready(r);
    m["allow_spectators"] = r.allow_spectators;
    m["max_spectators"] = r.allow_spectators ? r.max_spectators : 0;
    m["spectator_count"] = spectators(r);
    m["spectator_slot_base"] = kSpectatorBase;
    if (!r.caps.is_null()) m["match_caps"] = r.caps;
    std::vector<const Seat *> order;
    for (const Seat &s : r.seats) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const Seat *a, const Seat *b) { return a->slot < b->slot; });
    if (member_order_ == "reverse") std::reverse(order.begin(), order.end());
    ojson slots = ojson::array(), watchers = ojson::array();
    for (const Seat *s : order) (s->spectator ? watchers : slots).push_back(seat_json(*s));
    m["slots"] = slots;
    m["spectators"] = watchers;
  }
  void broadcast_update(Room &r) {
    ojson m{{"op", "lobby_update"}};
    room_fields(r, m);
    send_room(r, m);
  }
  void system_chat(Room &r, const std::string &text) {
    send_room(r, ojson{{"op", "chat"}, {"from_player_id", ""}, {"from", ""}, {"text", text}, {"system", true}});
  }
  void close_room(Room &r) {
    const std::string id = r.id;
    for (const Seat &s : r.seats)
      if (Conn *c = conn_of(s.player_id)) c->room_id.clear();
    rooms_.erase(std::remove_if(rooms_.begin(), rooms_.end(), [&](const auto &p) { return p->id == id; }),
                 rooms_.end());
  }
  // Takes `c` out of its room: `how` goes to the member ("left",
  // "kicked" or empty for a lost connection); a host's leaving ends it.
  void take_out(Conn &c, const std::string &how) {
    Room *r = room_of(c);
    if (!r) return;
    if (!how.empty()) send(c, ojson{{"op", how}, {"lobby_id", r->id}});
    c.room_id.clear();
    if (r->host_id == c.player_id) {
      r->seats.erase(std::remove_if(r->seats.begin(), r->seats.end(),
                                    [&](const Seat &s) { return s.player_id == c.player_id; }),
                     r->seats.end());
      send_room(*r, ojson{{"op", "lobby_closed"}, {"lobby_id", r->id}});
      close_room(*r);
      return;
    }
    r->seats.erase(
        std::remove_if(r->seats.begin(), r->seats.end(), [&](const Seat &s) { return s.player_id == c.player_id; }),
        r->seats.end());
    r->swap_asks.erase(c.player_id);
    if (r->seats.size() < 2) r->guest_endpoint.clear();
    system_chat(*r, c.display_name + (how == "kicked" ? " was removed." : " has left."));
    broadcast_update(*r);
  }

  bool start_relay(Room &r) {
    if (r.relay) return true;
    auto relay = std::make_unique<Relay>();
    relay->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    ::inet_pton(AF_INET, bind_ip_.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (relay->fd < 0 || ::bind(relay->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(relay->fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return false;
    relay->port = ntohs(a.sin_port);
    Relay *raw = relay.get();
    relay->thread = std::thread([raw] {
      std::vector<sockaddr_in> sources;
      char buf[2048];
      while (!raw->stop) {
        pollfd p{raw->fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = ::recvfrom(raw->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen);
        if (n < 0) continue;
        auto same = [&](const sockaddr_in &s) {
          return s.sin_addr.s_addr == from.sin_addr.s_addr && s.sin_port == from.sin_port;
        };
        if (std::none_of(sources.begin(), sources.end(), same) && sources.size() < 12) sources.push_back(from);
        for (const sockaddr_in &to : sources)
          if (!same(to)) {
            ::sendto(raw->fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            ++raw->forwarded;
          }
      }
    });
    r.relay = std::move(relay);
    return true;
  }

  // The automatch probe's endpoint: a UDP socket on the bind address that
  // sends every datagram back as it came and records it in the transcript.
  bool start_echo() {
    if (echo_) return true;
    auto echo = std::make_unique<Relay>();
    echo->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, bind_ip_.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (echo->fd < 0 || ::bind(echo->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(echo->fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return false;
    echo->port = ntohs(a.sin_port);
    Relay *raw = echo.get();
    Transcript &transcript = server_.transcript();
    echo->thread = std::thread([raw, &transcript] {
      unsigned char buf[512];
      while (!raw->stop) {
        pollfd p{raw->fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = ::recvfrom(raw->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen);
        if (n < 0) continue;
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (ssize_t i = 0; i < n; ++i) hex += {kHex[buf[i] >> 4], kHex[buf[i] & 15]};
        transcript.write({{"probe_udp", {{"hex", hex}}}});
        ::sendto(raw->fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr *>(&from), flen);
      }
    });
    echo_ = std::move(echo);
    return true;
  }

  void launch(Room &r) {
    ojson m{{"op", "launch"}};
    std::string relay_endpoint;
    if (launch_mode_ == "relay") {
      if (!start_relay(r)) {
        send_room(r, ojson{{"op", "error"}, {"code", "relay_unavailable"}});
        return;
      }
      relay_endpoint = relay_host_ + ":" + std::to_string(r.relay->port);
    }
    if (launch_mode_ == "host_ice") {
      m["transport"] = "host";
      m["relay_via"] = "ice";
    } else {
      m["transport"] = launch_mode_;
    }
    m["relay_endpoint"] = relay_endpoint;
    room_fields(r, m);
    for (auto it = launch_fields_.begin(); it != launch_fields_.end(); ++it) {
      if (it.value().is_null())
        m.erase(it.key());
      else
        m[it.key()] = it.value();
    }
    send_room(r, m);
  }

  // coturn's REST scheme: the user name is "<expiry>:<player id>" (expiry
  // in wall-clock seconds, now plus the lifetime) and the password the
  // base64 of its HMAC-SHA1 under the shared secret, which never leaves
  // the server.
  void rest_credentials(const Conn &c, ojson &m) {
    const int ttl = int_member(turn_, "ttl_secs", 86400);
    const long long expiry =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        ttl;
    const std::string user = std::to_string(expiry) + ":" + (c.player_id.empty() ? "guest" : c.player_id);
    const std::string secret = turn_["secret"].get<std::string>();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char *>(user.data()),
         user.size(), digest, &len);
    m["username"] = user;
    m["password"] = base64(digest, len);
    m["ttl_secs"] = ttl;
  }

  // ---- automatch (callers hold lock_) ----
  using Clock = std::chrono::steady_clock;
  struct AmEntry {
    std::string player_id, account, ruleset_id, game_name, ticket_id, match_id;
    int rtt_ms = -1;
    bool accepted = false;
    Clock::time_point queued_at;
  };
  AmEntry *am_entry(const std::string &player_id) {
    for (AmEntry &e : am_queue_)
      if (e.player_id == player_id) return &e;
    return nullptr;
  }
  const nlohmann::json *am_ruleset(const std::string &id) const {
    if (!automatch_.contains("rulesets") || !automatch_["rulesets"].is_array()) return nullptr;
    for (const auto &r : automatch_["rulesets"])
      if (r.is_object() && str_member(r, "id") == id) return &r;
    return nullptr;
  }
  int am_pool(const std::string &ruleset_id) const {
    return static_cast<int>(std::count_if(am_queue_.begin(), am_queue_.end(),
                                          [&](const AmEntry &e) { return e.ruleset_id == ruleset_id; }));
  }
  ojson am_titles(const AmEntry &e) const {
    return ojson::array({{{"game_name", e.game_name}, {"ruleset_id", e.ruleset_id}, {"pool", am_pool(e.ruleset_id)}}});
  }
  ojson am_probe() const {
    return ojson{{"endpoint", bind_ip_ + ":" + std::to_string(echo_ ? echo_->port : 0)},
                 {"magic", automatch_.value("magic", 0u)},
                 {"type", automatch_.value("type", 200)}};
  }
  // The refusal of a queue request, empty when it may queue.
  std::string am_refusal(const Conn &c, const nlohmann::json &j, nlohmann::json *title);
  void am_queue(Conn &c, const nlohmann::json &j);
  void am_pair();
  void am_accept(Conn &c, const nlohmann::json &j);
  void am_requeue(AmEntry &e);
  void am_drop(const std::string &player_id) {
    am_queue_.erase(std::remove_if(am_queue_.begin(), am_queue_.end(),
                                   [&](const AmEntry &e) { return e.player_id == player_id; }),
                    am_queue_.end());
  }
  void am_meet(AmEntry a, AmEntry b);

  // ---- ops ----
  void handle(Conn &c, const std::string &text);
  void op_create(Conn &c, const nlohmann::json &j);
  void op_join(Conn &c, const nlohmann::json &j);
  void op_chat(Conn &c, const nlohmann::json &j, bool server_wide);
  void op_seats(Conn &c, const std::string &op, const nlohmann::json &j);
  ojson list_message();

  Server &server_;
  std::string bind_ip_;
  std::mutex lock_;
  int next_conn_ = 1;
  std::map<std::string, std::shared_ptr<Conn>> by_player_;
  std::vector<std::unique_ptr<Room>> rooms_;
  int room_limit_ = 32;
  std::string relay_host_;
  nlohmann::json turn_;
  nlohmann::json automatch_;    // {"magic", "type", "rulesets"}: automatch answered when set
  std::unique_ptr<Relay> echo_;  // the automatch probe's UDP echo
  bool automatch_off_ = false;   // control "automatch_off"
  std::vector<AmEntry> am_queue_;  // queued and offered entries, in queue order
  std::map<std::string, Clock::time_point> am_offer_until_;  // match id -> end of its offer
  std::map<std::string, Clock::time_point> am_cooldown_;     // account -> end of its cooldown
  int am_offer_ms_ = 15000, am_cooldown_secs_ = 30, am_cooldown_ms_ = 30000, am_queue_limit_ = 64;
  bool no_turn_ = false;  // control "no_turn": every request is answered not_configured
  std::string launch_mode_;
  nlohmann::json launch_fields_ = nlohmann::json::object();
  std::string member_order_ = "normal";
  std::map<std::string, std::deque<std::string>> injected_;  // op -> error codes
  UpgradePlan upgrade_;
  friend std::string lobby_control(Lobby &, const std::string &);
};

ojson Lobby::list_message() {
  ojson online = ojson::array();
  for (auto &[id, c] : by_player_) {
    Room *r = room_of(*c);
    online.push_back({{"display_name", c->display_name},
                       {"country", ""},
                       {"lobby_id", r ? r->id : std::string()},
                       {"lobby_name", r ? r->name : std::string()},
                       {"hosting", r && r->host_id == id},
                       {"tag", ""},
                       {"game_name", c->game_name},
                       {"account", c->account}});
  }
  ojson lobbies = ojson::array();
  for (auto &r : rooms_) {
    lobbies.push_back({{"lobby_id", r->id},
                       {"name", r->name},
                       {"game_name", r->game_name},
                       {"game_version", r->game_version},
                       {"player_count", players(*r)},
                       {"max_slots", r->max_slots},
                       {"has_password", !r->password.empty()},
                       {"host_endpoint", r->host_endpoint},
                       {"lan_endpoints", ojson::array()},
                       {"host_country", ""},
                       {"allow_spectators", r->allow_spectators},
                       {"max_spectators", r->allow_spectators ? r->max_spectators : 0},
                       {"spectator_count", spectators(*r)}});
  }
  return ojson{{"op", "lobby_list"}, {"players", online}, {"lobbies", lobbies}};
}

void Lobby::op_create(Conn &c, const nlohmann::json &j) {
  if (room_of(c)) return send_error(c, "already_in_lobby");
  if (static_cast<int>(rooms_.size()) >= room_limit_) return send_error(c, "lobby_limit");
  auto r = std::make_unique<Room>();
  r->id = "L" + random_hex(6);
  r->name = str_member(j, "name");
  r->game_name = str_member(j, "game_name");
  r->game_version = str_member(j, "game_version");
  r->password = str_member(j, "password");
  r->disc_fp = str_member(j, "disc_fp");
  r->max_slots = std::clamp(int_member(j, "max_slots", 2), 2, 8);
  r->allow_spectators = bool_member(j, "allow_spectators", false);
  r->host_id = c.player_id;
  r->host_endpoint = observed_endpoint(str_member(j, "host_bind"), c.peer_ip);
  r->session_id = random_session_id();
  if (j.contains("match_caps") && j["match_caps"].is_object()) r->caps = j["match_caps"];
  const std::string name = str_member(j, "display_name");
  if (!name.empty()) c.display_name = name;
  Seat host;
  host.player_id = c.player_id;
  host.slot = 0;
  r->seats.push_back(host);
  c.room_id = r->id;
  Room &room = *r;
  rooms_.push_back(std::move(r));
  ojson m{{"op", "created"}, {"local_slot", 0}};
  room_fields(room, m);
  send(c, m);
}

void Lobby::op_join(Conn &c, const nlohmann::json &j) {
  Room *r = room_by_id(str_member(j, "lobby_id"));
  if (!r) return send_error(c, "gone");
  if (room_of(c)) return send_error(c, "already_in_lobby");
  if (str_member(j, "password") != r->password) return send_error(c, "bad_password");
  const std::string game = str_member(j, "game_name"), version = str_member(j, "game_version");
  if (!game.empty() && !r->game_name.empty() && game != r->game_name) return send_error(c, "game_mismatch");
  if (!version.empty() && !r->game_version.empty() && version != r->game_version)
    return send_error(c, "version_mismatch");
  const std::string fp = str_member(j, "disc_fp");
  if (!fp.empty() && !r->disc_fp.empty() && fp != r->disc_fp) return send_error(c, "disc_mismatch");
  if (r->caps.is_object() && r->caps.contains("mods") && r->caps["mods"].is_array()) {
    std::set<std::string> offered;
    if (j.contains("mod_offer") && j["mod_offer"].is_object() && j["mod_offer"].contains("pkgs") &&
        j["mod_offer"]["pkgs"].is_array())
      for (const auto &p : j["mod_offer"]["pkgs"]) offered.insert(str_member(p, "id") + "@" + str_member(p, "ver"));
    ojson missing = ojson::array();
    for (const auto &p : r->caps["mods"])
      if (!offered.count(str_member(p, "id") + "@" + str_member(p, "ver"))) missing.push_back(p);
    if (!missing.empty())
      return send(c, ojson{{"op", "error"}, {"code", "need_mods"}, {"need_mods", missing}, {"can_transfer", false}});
  }
  const int slot = free_slot(*r);
  if (slot < 0) return send_error(c, "full");
  const std::string name = str_member(j, "display_name");
  if (!name.empty()) c.display_name = name;
  Seat s;
  s.player_id = c.player_id;
  s.slot = slot;
  s.spectator = slot >= kSpectatorBase;
  r->seats.push_back(s);
  c.room_id = r->id;
  if (!s.spectator && r->guest_endpoint.empty())
    r->guest_endpoint = observed_endpoint(str_member(j, "guest_bind"), c.peer_ip);
  ojson m{{"op", "joined"}, {"local_slot", slot}};
  room_fields(*r, m);
  send(c, m);
  system_chat(*r, c.display_name + " has joined.");
  broadcast_update(*r);
}

void Lobby::op_chat(Conn &c, const nlohmann::json &j, bool server_wide) {
  std::string text = str_member(j, "text");
  if (text.empty()) return send_error(c, "empty_text");
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  tnet_chat_filter_apply(buf.data(), buf.size());
  text = buf.data();
  ojson m{{"op", server_wide ? "server_chat" : "chat"},
          {"from_player_id", c.player_id},
          {"from", c.display_name},
          {"text", text},
          {"mid", "m" + random_hex(8)},
          {"from_account", c.account}};
  if (!server_wide) m["system"] = false;
  auto wants = [&](const Conn &to) { return c.account.empty() || !to.blocks.count(c.account); };
  if (server_wide) {
    const std::string game = str_member(j, "game_name");
    for (auto &[id, to] : by_player_)
      if ((game.empty() || to->game_name == game) && wants(*to)) send(*to, m);
    return;
  }
  Room *r = room_of(c);
  if (!r) return send_error(c, "not_in_lobby");
  for (const Seat &s : r->seats)
    if (Conn *to = conn_of(s.player_id))
      if (wants(*to)) send(*to, m);
}

void Lobby::op_seats(Conn &c, const std::string &op, const nlohmann::json &j) {
  Room *r = room_of(c);
  if (!r) return send_error(c, "not_in_lobby");
  const bool host = r->host_id == c.player_id;
  auto place = [&](Seat &s, int slot) {
    s.slot = slot;
    s.spectator = slot >= kSpectatorBase;
  };
  if (op == "kick") {
    if (!host) return send_error(c, "not_host");
    Seat *s = seat_at(*r, int_member(j, "slot", -1));
    if (!s || s->player_id == c.player_id) return send_error(c, "no_member");
    if (Conn *victim = conn_of(s->player_id)) take_out(*victim, "kicked");
    return;
  }
  if (op == "move") {
    if (!host) return send_error(c, "not_host");
    const int from = int_member(j, "from_slot", -1), to = int_member(j, "to_slot", -1);
    if (!slot_valid(*r, from) || !slot_valid(*r, to) || from == to) return send_error(c, "bad_slot");
    Seat *a = seat_at(*r, from);
    if (!a) return send_error(c, "no_member");
    if (Seat *b = seat_at(*r, to)) place(*b, from);
    place(*a, to);
    return broadcast_update(*r);
  }
  if (op == "seat_move") {
    const int to = int_member(j, "to_slot", -1);
    if (!slot_valid(*r, to)) return send_error(c, "bad_slot");
    if (seat_at(*r, to)) return send_error(c, "slot_taken");
    place(*seat_of(*r, c.player_id), to);
    return broadcast_update(*r);
  }
  if (op == "seat_swap_request") {
    Seat *target = seat_at(*r, int_member(j, "target_slot", -1));
    if (!target || target->player_id == c.player_id) return send_error(c, "no_member");
    r->swap_asks[target->player_id] = c.player_id;
    if (Conn *to = conn_of(target->player_id))
      send(*to, ojson{{"op", "seat_swap_ask"},
                      {"asker_player_id", c.player_id},
                      {"asker_name", c.display_name},
                      {"from_slot", seat_of(*r, c.player_id)->slot}});
    return;
  }
  // seat_swap_answer
  auto ask = r->swap_asks.find(c.player_id);
  if (ask == r->swap_asks.end() || ask->second != str_member(j, "asker_player_id"))
    return send_error(c, "no_request");
  const std::string asker = ask->second;
  r->swap_asks.erase(ask);
  const bool accept = bool_member(j, "accept", false);
  Seat *a = seat_of(*r, asker), *b = seat_of(*r, c.player_id);
  if (accept && a && b) {
    const int slot = a->slot;
    place(*a, b->slot);
    place(*b, slot);
  }
  if (Conn *to = conn_of(asker)) send(*to, ojson{{"op", "seat_swap_result"}, {"accept", accept && a && b}});
  if (accept) broadcast_update(*r);
}

void Lobby::handle(Conn &c, const std::string &text) {
  server_.transcript().write({{"lobby", {{"conn", c.id}, {"player_id", c.player_id}, {"text", text}}}});
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return send_error(c, "bad_json");
  const std::string op = str_member(j, "op");
  auto inj = injected_.find(op);
  if (inj != injected_.end() && !inj->second.empty()) {
    const std::string code = inj->second.front();
    inj->second.pop_front();
    return send_error(c, code);
  }
  Room *r = room_of(c);
  const bool host = r && r->host_id == c.player_id;
  if (op == "hello") {
    c.display_name = str_member(j, "display_name");
    c.game_name = str_member(j, "game_name");
    const std::string session = str_member(j, "session");
    c.account = session.empty() || !server_.session_account ? std::string() : server_.session_account(session);
  } else if (op == "list") {
    send(c, list_message());
  } else if (op == "create") {
    op_create(c, j);
  } else if (op == "join") {
    op_join(c, j);
  } else if (op == "leave") {
    take_out(c, "left");
  } else if (op == "kick" || op == "move" || op == "seat_move" || op == "seat_swap_request" ||
             op == "seat_swap_answer") {
    op_seats(c, op, j);
  } else if (op == "chat" || op == "server_chat") {
    op_chat(c, j, op == "server_chat");
  } else if (op == "chat_report") {
    const size_t n = j.contains("mids") && j["mids"].is_array() ? j["mids"].size() : 0;
    send(c, ojson{{"op", "chat_report_ok"}, {"count", n}});
  } else if (op == "set_blocks") {
    c.blocks.clear();
    if (j.contains("accounts") && j["accounts"].is_array())
      for (const auto &a : j["accounts"])
        if (a.is_string()) c.blocks.insert(a.get<std::string>());
  } else if (op == "set_ready") {
    if (!r) return send_error(c, "not_in_lobby");
    Seat *s = seat_of(*r, c.player_id);
    s->ready = bool_member(j, "ready", false);
    s->bios_offer = j.contains("bios_offer") ? ojson(j["bios_offer"]) : ojson();
    s->memcard_offer = j.contains("memcard_offer") ? ojson(j["memcard_offer"]) : ojson();
    broadcast_update(*r);
  } else if (op == "set_match_caps" || op == "start") {
    if (!r) return send_error(c, "not_in_lobby");
    if (!host) return send_error(c, "not_host");
    if (j.contains("match_caps") && j["match_caps"].is_object()) r->caps = j["match_caps"];
    if (op == "start")
      launch(*r);
    else
      broadcast_update(*r);
  } else if (op == "signal") {
    if (!r) return send_error(c, "not_in_lobby");
    const ojson m{{"op", "signal"},
                  {"from_player_id", c.player_id},
                  {"type", int_member(j, "type", 0)},
                  {"flag", int_member(j, "flag", 0)},
                  {"text", str_member(j, "text")}};
    const std::string to = str_member(j, "to_player_id");
    if (to.empty()) return send_room(*r, m, c.player_id);
    if (seat_of(*r, to))
      if (Conn *dest = conn_of(to)) send(*dest, m);
  } else if (op.rfind("automatch_", 0) == 0 && (!automatch_.is_object() || automatch_off_ || !start_echo())) {
    send_error(c, "automatch_off");
  } else if (op == "automatch_rulesets") {
    send(c, ojson{{"op", "automatch_rulesets_ok"},
                  {"probe", am_probe()},
                  {"rulesets", automatch_.value("rulesets", nlohmann::json::array())}});
  } else if (op == "automatch_queue") {
    am_queue(c, j);
  } else if (op == "automatch_rtt") {
    if (AmEntry *e = am_entry(c.player_id)) e->rtt_ms = std::clamp(int_member(j, "rtt_ms", -1), -1, 60000);
    send(c, ojson{{"op", "automatch_rtt_ok"}});
  } else if (op == "automatch_accept") {
    am_accept(c, j);
  } else if (op == "automatch_cancel") {
    AmEntry *e = am_entry(c.player_id);
    if (!e) return send_error(c, "not_queued");
    if (!e->match_id.empty()) {
      // Leaving during an offer is a decline.
      return am_accept(c, nlohmann::json{{"match_id", e->match_id}, {"accept", false}});
    }
    am_drop(c.player_id);
    send(c, ojson{{"op", "automatch_cancelled"}, {"reason", "cancelled"}});
  } else if (op == "get_turn_credentials") {
    ojson m{{"op", "turn_credentials"}};
    if (turn_.is_object() && !no_turn_) {
      m["ok"] = true;
      for (auto it = turn_.begin(); it != turn_.end(); ++it)
        if (it.key() != "secret") m[it.key()] = it.value();
      if (turn_.contains("secret") && turn_["secret"].is_string()) rest_credentials(c, m);
    } else {
      m["ok"] = false;
      m["error"] = "not_configured";
    }
    send(c, m);
  } else if (op == "set_host_endpoint") {
    if (!host) return send_error(c, "not_host");
    r->host_endpoint = str_member(j, "host_endpoint");
    send(c, ojson{{"op", "host_endpoint_ok"}});
    broadcast_update(*r);
  } else if (op == "path_report") {
    if (!r) return send_error(c, "not_in_lobby");
    Seat *s = seat_of(*r, c.player_id);
    s->path = str_member(j, "path");
    s->path_fresh = true;
    broadcast_update(*r);
  } else {
    send_error(c, "unknown_op");
  }
}

namespace {

// Reads client frames from a blocking socket, the HTTP reader's leftover
// bytes first.
class FrameReader {
 public:
  FrameReader(int fd, std::string leftover) : fd_(fd), buf_(std::move(leftover)) {}
  // One frame: false when the connection ended or broke the protocol
  // (`problem` then says how, empty for a plain end).
  bool next(uint8_t *opcode, std::string *payload, std::string *problem) {
    if (!need(2)) return false;
    const uint8_t b0 = static_cast<uint8_t>(buf_[0]), b1 = static_cast<uint8_t>(buf_[1]);
    if ((b0 & 0x70) != 0) return fail(problem, "reserved bits");
    if (!(b0 & 0x80) || (b0 & 0x0f) == 0) return fail(problem, "fragmented frame");
    if (!(b1 & 0x80)) return fail(problem, "unmasked client frame");
    uint64_t len = b1 & 0x7f;
    size_t head = 2;
    if (len == 126) {
      if (!need(4)) return false;
      len = (static_cast<uint8_t>(buf_[2]) << 8) | static_cast<uint8_t>(buf_[3]);
      head = 4;
    } else if (len == 127) {
      if (!need(10)) return false;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<uint8_t>(buf_[2 + i]);
      head = 10;
    }
    if (len > kMaxClientPayload) return fail(problem, "frame too long");
    if (!need(head + 4 + len)) return false;
    const std::string mask = buf_.substr(head, 4);
    *payload = buf_.substr(head + 4, len);
    for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] = static_cast<char>((*payload)[i] ^ mask[i % 4]);
    *opcode = b0 & 0x0f;
    buf_.erase(0, head + 4 + len);
    return true;
  }

 private:
  bool fail(std::string *problem, const char *what) {
    *problem = what;
    return false;
  }
  bool need(size_t n) {
    char chunk[16384];
    while (buf_.size() < n) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }
  int fd_;
  std::string buf_;
};

}  // namespace

void Lobby::serve(int fd, const std::string &peer_ip, const std::map<std::string, std::string> &headers,
                  const std::string &leftover) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto header = [&](const char *name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  };
  const std::string key = header("sec-websocket-key");
  UpgradePlan plan;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(plan, upgrade_);
  }
  if (!plan.set && (header("sec-websocket-version") != "13" || !key_is_valid(key))) {
    server_.transcript().write({{"bad_upgrade", {{"key", key}, {"version", header("sec-websocket-version")}}}});
    const char refusal[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(fd, refusal, sizeof refusal - 1);
    ::close(fd);
    return;
  }
  std::string head;
  if (plan.set) {
    head = plan.status_line + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    if (plan.accept == "right") head += "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n";
    if (plan.accept == "wrong") head += "Sec-WebSocket-Accept: " + accept_key(key + "x") + "\r\n";
    head += "\r\n" + plan.after;
  } else {
    head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept_key(key) + "\r\n\r\n";
  }
  if (plan.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(plan.delay_ms));
  // A split answer goes out in pieces a little apart, so that the client
  // receives them one by one.
  size_t at = 0;
  for (size_t cut : plan.split_at) {
    if (cut <= at || cut >= head.size()) continue;
    send_all(fd, head.data() + at, cut - at);
    at = cut;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  if (!send_all(fd, head.data() + at, head.size() - at) || (plan.set && !plan.serve)) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return;
  }

  auto conn = std::make_shared<Conn>();
  conn->fd = fd;
  conn->peer_ip = peer_ip;
  {
    std::lock_guard<std::mutex> hold(lock_);
    conn->id = next_conn_++;
    conn->player_id = "p" + random_hex(6);
    by_player_[conn->player_id] = conn;
    send(*conn, ojson{{"op", "welcome"}, {"player_id", conn->player_id}});
  }
  FrameReader reader(fd, leftover);
  std::string problem;
  for (;;) {
    uint8_t opcode = 0;
    std::string payload;
    if (!reader.next(&opcode, &payload, &problem)) break;
    if (opcode == 1) {
      std::lock_guard<std::mutex> hold(lock_);
      handle(*conn, payload);
    } else if (opcode == 8) {
      std::lock_guard<std::mutex> hold(conn->write_lock);
      const std::string close = server_frame(8, payload.substr(0, 2));
      send_all(fd, close.data(), close.size());
      break;
    } else if (opcode == 9) {
      std::lock_guard<std::mutex> hold(conn->write_lock);
      const std::string pong = server_frame(10, payload);
      send_all(fd, pong.data(), pong.size());
    } else if (opcode != 10) {
      server_.transcript().write({{"lobby_frame", {{"conn", conn->id}, {"opcode", opcode}, {"bytes", payload.size()}}}});
    }
  }
  server_.transcript().write({{"lobby_closed", {{"conn", conn->id}, {"player_id", conn->player_id}, {"problem", problem}}}});
  std::lock_guard<std::mutex> hold(lock_);
  take_out(*conn, "");
  automatch_forget(conn->player_id);
  by_player_.erase(conn->player_id);
  std::lock_guard<std::mutex> write(conn->write_lock);
  conn->open = false;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::string Lobby::control(const std::string &line) {
  const nlohmann::json cmd = nlohmann::json::parse(line, nullptr, false);
  auto refuse = [](const std::string &why) { return ojson{{"ok", false}, {"error", why}}.dump(); };
  if (cmd.is_discarded() || !cmd.is_object()) return refuse("not a JSON object");
  const std::string name = str_member(cmd, "cmd");
  std::lock_guard<std::mutex> hold(lock_);
  ojson answer{{"ok", true}};
  // The connections a command addresses: one player id, or "*" for all.
  std::vector<Conn *> targets;
  const std::string who = str_member(cmd, "player_id");
  for (auto &[id, c] : by_player_)
    if (who == "*" || id == who) targets.push_back(c.get());
  if (name == "no_turn") {
    no_turn_ = cmd.value("on", true);
  } else if (name == "automatch_off") {
    automatch_off_ = cmd.value("on", true);
  } else if (name == "launch_mode") {
    static const std::set<std::string> modes{"direct", "relay", "ice", "host", "host_ice", "ice_p2p"};
    const std::string mode = str_member(cmd, "mode");
    if (!modes.count(mode)) return refuse("unknown launch mode");
    launch_mode_ = mode;
    launch_fields_ = cmd.contains("fields") && cmd["fields"].is_object() ? cmd["fields"] : nlohmann::json::object();
    if (cmd.contains("relay_host")) relay_host_ = str_member(cmd, "relay_host");
  } else if (name == "send" || name == "raw" || name == "drop") {
    if (targets.empty()) return refuse("no such player");
    bool hex_ok = true;
    const std::string bytes = name == "raw" ? from_hex(str_member(cmd, "hex"), &hex_ok) : std::string();
    if (!hex_ok) return refuse("bad hex");
    for (Conn *c : targets) {
      if (name == "send") {
        const std::string text = str_member(cmd, "text");
        server_.transcript().write({{"lobby_sent", {{"conn", c->id}, {"player_id", c->player_id}, {"text", text}}}});
        send_text(*c, text);
        continue;
      }
      std::lock_guard<std::mutex> write(c->write_lock);
      if (!c->open) continue;
      if (name == "raw") send_all(c->fd, bytes.data(), bytes.size());
      if (name == "drop") {
        c->open = false;
        ::shutdown(c->fd, SHUT_RDWR);
      }
    }
  } else if (name == "inject_error") {
    const std::string op = str_member(cmd, "op"), code = str_member(cmd, "code");
    if (op.empty() || code.empty()) return refuse("op and code needed");
    for (int i = std::max(1, int_member(cmd, "times", 1)); i > 0; --i) injected_[op].push_back(code);
  } else if (name == "member_order") {
    const std::string order = str_member(cmd, "order");
    if (order != "normal" && order != "reverse") return refuse("order is normal or reverse");
    member_order_ = order;
  } else if (name == "next_upgrade") {
    upgrade_ = UpgradePlan{};
    upgrade_.set = true;
    upgrade_.status_line = cmd.value("status_line", std::string("HTTP/1.1 101 Switching Protocols"));
    upgrade_.accept = cmd.value("accept", std::string("right"));
    bool hex_ok = true;
    upgrade_.after = from_hex(cmd.value("after_hex", std::string()), &hex_ok);
    if (!hex_ok) return refuse("bad hex");
    if (cmd.contains("split_at") && cmd["split_at"].is_array())
      for (const auto &v : cmd["split_at"])
        if (v.is_number_unsigned()) upgrade_.split_at.push_back(v.get<size_t>());
    upgrade_.serve = cmd.value("serve", true);
    upgrade_.delay_ms = std::clamp(cmd.value("delay_ms", 0), 0, 10000);
  } else if (name == "players") {
    ojson list = ojson::array();
    for (auto &[id, c] : by_player_)
      list.push_back({{"player_id", id}, {"display_name", c->display_name}, {"game_name", c->game_name},
                      {"account", c->account}, {"lobby_id", c->room_id}});
    answer["players"] = list;
  } else if (name == "rooms") {
    ojson list = ojson::array();
    for (auto &r : rooms_)
      list.push_back({{"lobby_id", r->id},
                      {"name", r->name},
                      {"members", r->seats.size()},
                      {"session_id", r->session_id},
                      {"relay_port", r->relay ? r->relay->port : 0},
                      {"relay_forwarded", r->relay ? r->relay->forwarded.load() : 0}});
    answer["rooms"] = list;
  } else {
    return refuse("unknown command");
  }
  return answer.dump();
}

// ---- automatch ----

std::string Lobby::am_refusal(const Conn &c, const nlohmann::json &j, nlohmann::json *title) {
  if (c.account.empty()) return "need_account";
  for (const AmEntry &e : am_queue_)
    if (e.account == c.account) return "already_queued";
  if (!c.room_id.empty()) return "already_in_lobby";
  auto cool = am_cooldown_.find(c.account);
  if (cool != am_cooldown_.end() && Clock::now() < cool->second) return "cooldown";
  *title = j.contains("titles") && j["titles"].is_array() && !j["titles"].empty() && j["titles"][0].is_object()
               ? j["titles"][0]
               : nlohmann::json::object();
  const nlohmann::json *rules = am_ruleset(str_member(*title, "ruleset_id"));
  if (!rules) return "unknown_ruleset";
  const std::string fp = str_member(*title, "disc_fp");
  if (fp.size() != 64 || fp.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return "need_disc_fp";
  const std::string version = str_member(*rules, "game_version");
  if (!version.empty() && str_member(*title, "game_version") != version) return "version_not_pooled";
  if (int_member(*rules, "max_slots", 2) != 2 || int_member(*title, "max_slots", 2) != 2) return "slots_not_pooled";
  const bool mods = bool_member(j, "mods_enabled", false);
  if (mods && !bool_member(*rules, "mods", true)) return "mods_not_pooled";
  if (j.contains("mod_exempt") && j["mod_exempt"].is_array()) {
    std::set<std::string> approved;
    if (rules->contains("approved_mods") && (*rules)["approved_mods"].is_array())
      for (const auto &m : (*rules)["approved_mods"])
        if (m.is_string()) approved.insert(m.get<std::string>());
    for (const auto &m : j["mod_exempt"])
      if (!m.is_string() || !approved.count(m.get<std::string>())) return "mod_not_approved";
  }
  if (static_cast<int>(am_queue_.size()) >= am_queue_limit_) return "queue_full";
  return {};
}

void Lobby::am_queue(Conn &c, const nlohmann::json &j) {
  nlohmann::json title;
  const std::string refusal = am_refusal(c, j, &title);
  if (refusal == "cooldown") {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(am_cooldown_[c.account] - Clock::now());
    const long long secs = (left.count() + 999) / 1000;
    return send(c, ojson{{"op", "error"}, {"code", "cooldown"}, {"retry_secs", secs}});
  }
  if (!refusal.empty()) return send_error(c, refusal);
  AmEntry e;
  e.player_id = c.player_id;
  e.account = c.account;
  e.ruleset_id = str_member(title, "ruleset_id");
  e.game_name = str_member(title, "game_name");
  e.ticket_id = "T" + random_hex(6);
  e.rtt_ms = std::clamp(int_member(j, "rtt_ms", -1), -1, 60000);
  e.queued_at = Clock::now();
  am_queue_.push_back(e);
  send(c, ojson{{"op", "automatch_queued"}, {"ticket_id", e.ticket_id}, {"titles", am_titles(e)}, {"probe", am_probe()}});
  for (const AmEntry &other : am_queue_)
    if (other.player_id != e.player_id && other.ruleset_id == e.ruleset_id && other.match_id.empty())
      if (Conn *to = conn_of(other.player_id)) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - other.queued_at);
        send(*to, ojson{{"op", "automatch_status"},
                        {"queued_secs", static_cast<int>(waited.count())},
                        {"titles", am_titles(other)}});
      }
  am_pair();
}

void Lobby::am_pair() {
  for (size_t i = 0; i < am_queue_.size(); ++i) {
    if (!am_queue_[i].match_id.empty()) continue;
    for (size_t k = i + 1; k < am_queue_.size(); ++k) {
      AmEntry &a = am_queue_[i], &b = am_queue_[k];
      if (!b.match_id.empty() || a.ruleset_id != b.ruleset_id || a.game_name != b.game_name || a.account == b.account)
        continue;
      const std::string match_id = "M" + random_hex(6);
      a.match_id = b.match_id = match_id;
      a.accepted = b.accepted = false;
      am_offer_until_[match_id] = Clock::now() + std::chrono::milliseconds(am_offer_ms_);
      const nlohmann::json *rules = am_ruleset(a.ruleset_id);
      for (const auto &[to, from] : {std::pair<AmEntry *, AmEntry *>{&a, &b}, std::pair<AmEntry *, AmEntry *>{&b, &a}}) {
        Conn *dest = conn_of(to->player_id);
        Conn *opponent = conn_of(from->player_id);
        if (!dest) continue;
        ojson m{{"op", "automatch_found"},
                {"match_id", match_id},
                {"opponent",
                 {{"handle", opponent ? opponent->display_name : std::string()},
                  {"discord_username", ""},
                  {"country", ""}}},
                {"ruleset_id", to->ruleset_id},
                {"ruleset_label", rules ? str_member(*rules, "label") : std::string()}};
        if (a.rtt_ms >= 0 && b.rtt_ms >= 0) m["est_rtt_ms"] = a.rtt_ms + b.rtt_ms;
        if (automatch_.contains("accept_secs")) m["accept_secs"] = automatch_["accept_secs"];
        send(*dest, m);
      }
      break;
    }
  }
}

void Lobby::am_requeue(AmEntry &e) {
  e.match_id.clear();
  e.accepted = false;
  if (Conn *c = conn_of(e.player_id))
    send(*c, ojson{{"op", "automatch_requeue"}, {"queued", true}, {"titles", am_titles(e)}});
}

void Lobby::am_accept(Conn &c, const nlohmann::json &j) {
  AmEntry *me = am_entry(c.player_id);
  const std::string match_id = str_member(j, "match_id");
  if (!me || match_id.empty() || me->match_id != match_id) return send_error(c, "no_match");
  AmEntry *other = nullptr;
  for (AmEntry &e : am_queue_)
    if (e.match_id == match_id && e.player_id != c.player_id) other = &e;
  const bool accept = bool_member(j, "accept", false);
  send(c, ojson{{"op", "automatch_accept_ok"}, {"accept", accept}});
  if (!accept) {
    am_offer_until_.erase(match_id);
    if (am_cooldown_ms_ > 0) am_cooldown_[c.account] = Clock::now() + std::chrono::milliseconds(am_cooldown_ms_);
    if (other) am_requeue(*other);
    am_drop(c.player_id);
    return send(c, ojson{{"op", "automatch_cancelled"}, {"reason", "declined"}, {"cooldown_secs", am_cooldown_secs_}});
  }
  me->accepted = true;
  if (!other || !other->accepted) return;
  am_offer_until_.erase(match_id);
  // The first queued hosts.
  AmEntry a = *me, b = *other;
  if (other->queued_at < me->queued_at) std::swap(a, b);
  am_drop(a.player_id);
  am_drop(b.player_id);
  am_meet(a, b);
}

void Lobby::am_meet(AmEntry a, AmEntry b) {
  Conn *host = conn_of(a.player_id), *guest = conn_of(b.player_id);
  if (static_cast<int>(rooms_.size()) >= room_limit_ || !host || !guest) {
    for (Conn *c : {host, guest})
      if (c) send(*c, ojson{{"op", "automatch_requeue"}, {"queued", false}});
    return;
  }
  const nlohmann::json *rules = am_ruleset(a.ruleset_id);
  auto r = std::make_unique<Room>();
  r->id = "L" + random_hex(6);
  r->name = "Automatch " + (rules ? str_member(*rules, "label") : a.ruleset_id);
  r->game_name = a.game_name;
  r->game_version = rules ? str_member(*rules, "game_version") : std::string();
  r->max_slots = 2;
  r->host_id = a.player_id;
  r->session_id = random_session_id();
  for (const auto &[c, slot] : {std::pair<Conn *, int>{host, 0}, std::pair<Conn *, int>{guest, 1}}) {
    Seat s;
    s.player_id = c->player_id;
    s.slot = slot;
    r->seats.push_back(s);
    c->room_id = r->id;
  }
  Room &room = *r;
  rooms_.push_back(std::move(r));
  for (const auto &[c, slot] : {std::pair<Conn *, int>{host, 0}, std::pair<Conn *, int>{guest, 1}}) {
    ojson m{{"op", "joined"}, {"local_slot", slot}};
    room_fields(room, m);
    send(*c, m);
  }
  broadcast_update(room);
}

void Lobby::automatch_tick() {
  std::lock_guard<std::mutex> hold(lock_);
  const auto now = Clock::now();
  for (auto it = am_offer_until_.begin(); it != am_offer_until_.end();) {
    if (now < it->second) {
      ++it;
      continue;
    }
    const std::string match_id = it->first;
    it = am_offer_until_.erase(it);
    std::vector<std::string> silent;
    for (AmEntry &e : am_queue_) {
      if (e.match_id != match_id) continue;
      if (e.accepted)
        am_requeue(e);
      else
        silent.push_back(e.player_id);
    }
    for (const std::string &id : silent) {
      am_drop(id);
      if (Conn *c = conn_of(id)) send(*c, ojson{{"op", "automatch_cancelled"}, {"reason", "timeout"}});
    }
  }
  am_pair();
}

void Lobby::automatch_forget(const std::string &player_id) {
  AmEntry *e = am_entry(player_id);
  if (!e) return;
  const std::string match_id = e->match_id;
  am_drop(player_id);
  if (match_id.empty()) return;
  am_offer_until_.erase(match_id);
  for (AmEntry &other : am_queue_)
    if (other.match_id == match_id) am_requeue(other);
}

std::shared_ptr<Lobby> make_lobby(Server &server, const nlohmann::json &config, const std::string &bind_ip) {
  auto lobby = std::make_shared<Lobby>(server, config, bind_ip);
  // Offers end on time whether or not anybody writes.
  if (config.contains("automatch"))
    std::thread([lobby] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lobby->automatch_tick();
      }
    }).detach();
  return lobby;
}

void serve_lobby(Lobby &lobby, int fd, const std::string &peer_ip, const std::map<std::string, std::string> &headers,
                 const std::string &leftover) {
  lobby.serve(fd, peer_ip, headers, leftover);
}

std::string lobby_control(Lobby &lobby, const std::string &line) { return lobby.control(line); }

}  // namespace lobby_standin
