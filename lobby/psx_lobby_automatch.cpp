// Automatch: the server's queues for the game ("rulesets"), one UDP round
// trip to the server's probe endpoint, the queue request with the disc
// fingerprint, game version and mod exemptions, the offered opponent with
// its answer deadline, and the errors the queue claims with their texts.
//
// The probe sends only to a unicast IPv4 address (a server naming a
// multicast, broadcast or 0.0.0.0/8 address gets no datagram); its nonce
// comes from the kernel's random source.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lobby/psx_lobby_wire.h"
#include "mods/kelvantor_plugin.h"
#include "net/os.h"

namespace {

constexpr uint64_t kAmProbeWaitMs = 2000;
constexpr int kAmDefaultAcceptSecs = 15;
constexpr int kAmProbeType = 200;
constexpr size_t kAmExemptArray = 766;

uint64_t am_now_ms() {
  const int64_t t = tnet_os_monotonic_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

bool am_connected() { return g_lc.connected && g_lc.fd >= 0; }

void am_close_probe() {
  if (g_am.probe_fd >= 0) ::close(g_am.probe_fd);
  g_am.probe_fd = -1;
  g_am.probe_sent_ms = 0;
}

void am_send(const char *text) {
  queue_send(text);
  if (g_lc.ws_open) flush_pending();
}

void am_send_rtt() {
  char text[64];
  std::snprintf(text, sizeof text, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_am.rtt_ms);
  am_send(text);
  g_am.rtt_sent = 1;
}

// The pool of the first title of a message's "titles" array; `current`
// without the array.
int am_first_pool(const char *json, int current) {
  LobbyJsonSpan arr, cur, el;
  if (!lobby_json_member(json, std::strlen(json), "titles", arr)) return current;
  if (arr.p[0] != '[' || !lobby_json_array_begin(arr, cur)) return 0;
  while (lobby_json_array_next(cur, el) == 1) {
    if (el.p[0] != '{') continue;
    char obj[512];
    if (!lobby_json_copy_span(el, obj, sizeof obj)) return 0;
    return json_get_int(obj, "pool", 0);
  }
  return 0;
}

// An unsigned 32-bit member: a whole number 0..4294967295, else 0.
uint32_t am_u32(const char *obj, const char *key) {
  LobbyJsonSpan v;
  if (!lobby_json_member(obj, std::strlen(obj), key, v) || v.n == 0 || v.n > 10) return 0;
  uint64_t n = 0;
  for (size_t i = 0; i < v.n; ++i) {
    if (v.p[i] < '0' || v.p[i] > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(v.p[i] - '0');
  }
  return n <= 0xFFFFFFFFu ? static_cast<uint32_t>(n) : 0;
}

// The probe settings of a "probe" object.
void am_ingest_probe(const char *json) {
  char obj[256];
  if (!json_extract_object(json, "probe", obj, sizeof obj)) return;
  char endpoint[160];
  if (json_get_str(obj, "endpoint", endpoint)) {
    char *colon = std::strrchr(endpoint, ':');
    if (colon && colon[1]) {
      *colon = '\0';
      lobby_copy(g_am.probe_host, endpoint);
      g_am.probe_port = std::atoi(colon + 1);
    }
  }
  g_am.probe_magic = am_u32(obj, "magic");
  g_am.probe_type = json_get_int(obj, "type", kAmProbeType);
}

void am_read_rulesets(const char *json) {
  g_am.ruleset_count = 0;
  LobbyJsonSpan arr, cur, el;
  if (!lobby_json_member(json, std::strlen(json), "rulesets", arr) || arr.p[0] != '[' ||
      !lobby_json_array_begin(arr, cur))
    return;
  while (g_am.ruleset_count < 8 && lobby_json_array_next(cur, el) == 1) {
    char obj[1024];
    if (el.p[0] != '{' || !lobby_json_copy_span(el, obj, sizeof obj)) continue;
    PsxLobbyAutomatchRuleset &r = g_am.rulesets[g_am.ruleset_count];
    r = PsxLobbyAutomatchRuleset{};
    json_get_str(obj, "id", r.id);
    json_get_str(obj, "label", r.label);
    json_get_str(obj, "caps_summary", r.caps_summary);
    json_get_str(obj, "game_version", r.game_version);
    r.max_slots = json_get_int(obj, "max_slots", 2);
    if (r.id[0]) ++g_am.ruleset_count;  // an entry without an id is overwritten by the next
  }
}

void am_read_found(const char *json) {
  PsxLobbyAutomatchFound &f = g_am.found;
  f = PsxLobbyAutomatchFound{};
  json_get_str(json, "match_id", g_am.match_id);
  char opp[512];
  if (json_extract_object(json, "opponent", opp, sizeof opp)) {
    json_get_str(opp, "handle", f.handle);
    json_get_str(opp, "discord_username", f.discord_username);
    json_get_str(opp, "country", f.country);
  }
  json_get_str(json, "ruleset_id", f.ruleset_id);
  json_get_str(json, "ruleset_label", f.ruleset_label);
  f.est_rtt_ms = json_get_int(json, "est_rtt_ms", -1);
  f.accept_secs = json_get_int(json, "accept_secs", kAmDefaultAcceptSecs);
  const int secs = f.accept_secs < 0 ? 0 : f.accept_secs;
  g_am.deadline_ms = am_now_ms() + static_cast<uint64_t>(secs) * 1000u;
  g_am.state = 2;
  std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", f.handle,
               f.est_rtt_ms, f.accept_secs);
}

void am_fail_cooldown(int secs) {
  char text[80];
  std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", secs);
  automatch_fail(text);
}

// The mod exemption list as a JSON array: 0, or -1 when it would pass its
// limit.
int am_exempt_array(const char *list, char *out, size_t size) {
  LobbyMsg m(out, size);
  m.raw("[");
  bool first = true;
  const char *p = list ? list : "";
  while (*p) {
    const size_t n = std::strcspn(p, ";\n");
    if (n >= 1 && n <= 159) {
      char item[160];
      std::memcpy(item, p, n);
      item[n] = '\0';
      if (!first) m.raw(",");
      m.str(item, 327);
      first = false;
      if (!m.ok || m.len > kAmExemptArray) return -1;
    }
    p += n;
    if (*p) ++p;
  }
  m.raw("]");
  return m.ok && m.len <= kAmExemptArray ? 0 : -1;
}

// Whether the address is one a datagram may go to.
bool am_unicast(const sockaddr_in &a) {
  const uint32_t h = ntohl(a.sin_addr.s_addr);
  return (h >> 24) != 0 && (h >> 24) < 224;
}

}  // namespace

void automatch_fail(const char *text) {
  g_am.state = 4;
  g_am.queue_pending = 0;
  lobby_copy(g_am.error, text ? text : "automatch failed");
  std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", g_am.error);
}

void automatch_reset_idle() {
  g_am.state = 0;
  g_am.ticket_id[0] = '\0';
  g_am.match_id[0] = '\0';
  g_am.queued_secs = 0;
  g_am.pool = 0;
  g_am.rtt_sent = 0;
  g_am.queue_pending = 0;
  g_am.deadline_ms = 0;
  g_am.found = PsxLobbyAutomatchFound{};
}

void automatch_reset_disconnect() {
  automatch_reset_idle();
  am_close_probe();
  g_am.available = 0;
  g_am.rulesets_requested = 0;
  g_am.ruleset_count = 0;
  g_am.rtt_ms = -1;
  g_am.room_from_automatch = 0;
}

void automatch_probe_send() {
  if (g_lobby_side_traffic_off) return;
  if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_port > 65535 || g_am.probe_sent_ms) return;
  sockaddr_in to{};
  if (tnet_os_resolve_sockaddr(g_am.probe_host, static_cast<uint16_t>(g_am.probe_port), &to) != 0 || !am_unicast(to))
    return;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  uint32_t nonce = 0;
  if (tnet_os_random_bytes(&nonce, sizeof nonce) != 0) {
    ::close(fd);
    return;
  }
  uint8_t d[14] = {};
  const uint16_t type = static_cast<uint16_t>(g_am.probe_type ? g_am.probe_type : kAmProbeType);
  for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(g_am.probe_magic >> (8 * i));
  d[4] = static_cast<uint8_t>(type);
  d[5] = static_cast<uint8_t>(type >> 8);
  for (int i = 0; i < 4; ++i) d[6 + i] = static_cast<uint8_t>(nonce >> (8 * i));
  if (::sendto(fd, d, sizeof d, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) != static_cast<ssize_t>(sizeof d)) {
    ::close(fd);
    return;
  }
  am_close_probe();
  g_am.probe_fd = fd;
  g_am.probe_nonce = nonce;
  g_am.probe_sent_ms = am_now_ms();
  if (!g_am.probe_sent_ms) g_am.probe_sent_ms = 1;
}

// Pump step 1: the probe's reply, or its time-out.
void lobby_automatch_probe_pump() {
  if (g_am.probe_fd < 0) return;
  const uint64_t now = am_now_ms();
  uint8_t buf[256];
  for (int i = 0; i < 32; ++i) {
    const ssize_t n = ::recv(g_am.probe_fd, buf, sizeof buf, 0);
    if (n < 0) break;
    if (n < 10) continue;
    const uint32_t nonce = static_cast<uint32_t>(buf[6]) | static_cast<uint32_t>(buf[7]) << 8 |
                           static_cast<uint32_t>(buf[8]) << 16 | static_cast<uint32_t>(buf[9]) << 24;
    if (nonce != g_am.probe_nonce) continue;
    const uint64_t rtt = now >= g_am.probe_sent_ms ? now - g_am.probe_sent_ms : 0;
    g_am.rtt_ms = static_cast<int>(rtt > kAmProbeWaitMs ? kAmProbeWaitMs : rtt);
    am_close_probe();
    if (g_am.state == 1 && !g_am.rtt_sent && am_connected()) am_send_rtt();
    return;
  }
  if (now - g_am.probe_sent_ms >= kAmProbeWaitMs) am_close_probe();
}

int automatch_handle_op(const char *op, const char *json) {
  if (!op || !json) return 0;
  if (!std::strcmp(op, "automatch_rulesets_ok")) {
    g_am.available = 1;
    am_ingest_probe(json);
    am_read_rulesets(json);
    std::fprintf(stderr, "psx_lobby: automatch %d ruleset(s) for \"%s\"\n", g_am.ruleset_count, g_lc.game_name);
    if (g_am.ruleset_count > 0 && g_am.rtt_ms < 0) automatch_probe_send();
  } else if (!std::strcmp(op, "automatch_queued")) {
    g_am.state = 1;
    g_am.error[0] = '\0';
    g_am.queue_pending = 0;
    json_get_str(json, "ticket_id", g_am.ticket_id);
    g_am.queued_secs = 0;
    g_am.pool = am_first_pool(json, g_am.pool);
    am_ingest_probe(json);
    if (g_am.rtt_ms < 0)
      automatch_probe_send();
    else if (!g_am.rtt_sent)
      am_send_rtt();
    std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", g_am.pool);
  } else if (!std::strcmp(op, "automatch_status")) {
    if (g_am.state == 1) {
      g_am.queued_secs = json_get_int(json, "queued_secs", g_am.queued_secs);
      g_am.pool = am_first_pool(json, g_am.pool);
    }
  } else if (!std::strcmp(op, "automatch_found")) {
    am_read_found(json);
  } else if (!std::strcmp(op, "automatch_accept_ok")) {
    if (json_get_bool(json, "accept", 1)) {
      if (g_am.state == 2 || g_am.state == 3) g_am.state = 3;
    } else {
      automatch_reset_idle();
    }
  } else if (!std::strcmp(op, "automatch_requeue")) {
    if (json_get_bool(json, "queued", 1)) {
      g_am.state = 1;
      g_am.found = PsxLobbyAutomatchFound{};
      g_am.deadline_ms = 0;
      g_am.pool = am_first_pool(json, g_am.pool);
      std::fprintf(stderr, "psx_lobby: automatch re-queued (the offer lapsed)\n");
    } else {
      automatch_fail("The server is out of rooms -- try again shortly");
    }
  } else if (!std::strcmp(op, "automatch_cancelled")) {
    char reason[32];
    json_get_str(json, "reason", reason);
    const int cooldown = json_get_int(json, "cooldown_secs", 0);
    automatch_reset_idle();
    const bool timeout = !std::strcmp(reason, "timeout");
    if (timeout && cooldown <= 0)
      automatch_fail("The offer lapsed before you answered");
    else if ((timeout || !std::strcmp(reason, "declined")) && cooldown > 0)
      am_fail_cooldown(cooldown);
  } else if (std::strcmp(op, "automatch_rtt_ok") != 0) {
    return 0;
  }
  return 1;
}

int automatch_claim_error(const char *code, const char *json) {
  if (!code || !(g_am.queue_pending || g_am.state == 1 || g_am.state == 2 || g_am.state == 3)) return 0;
  static const struct {
    const char *code;
    const char *text;
  } kClaimed[] = {
      {"need_account", "Sign in to use automatch"},
      {"automatch_off", "This server has no automatch queues"},
      {"already_queued", "This account is already in a queue"},
      {"already_in_lobby", "Leave the room first"},
      {"unknown_ruleset", "That queue type is gone -- refresh"},
      {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
      {"version_not_pooled", "This release is not the one this queue pools"},
      {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
      {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
      {"slots_not_pooled", "Automatch is two-player only"},
      {"queue_full", "The queue is full -- try again shortly"},
  };
  for (const auto &c : kClaimed) {
    if (std::strcmp(code, c.code) != 0) continue;
    automatch_fail(c.text);
    return 1;
  }
  if (std::strcmp(code, "cooldown") != 0) return 0;
  const int secs = json ? json_get_int(json, "retry_secs", 0) : 0;
  if (secs > 0)
    am_fail_cooldown(secs);
  else
    automatch_fail("Cooldown For Declining");
  return 1;
}

extern "C" {

int psx_lobby_automatch_request_rulesets(void) {
  if (!am_connected() || !g_lc.game_name[0]) return -1;
  if (g_am.rulesets_requested) return 0;
  char text[200];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"automatch_rulesets\",\"game_name\":").str(g_lc.game_name, 135).raw("}");
  if (!m.ok || queue_send(text) != 0) return -1;
  g_am.rulesets_requested = 1;
  return 0;
}

int psx_lobby_automatch_available(void) { return g_am.ruleset_count > 0 && g_am.available ? 1 : 0; }

int psx_lobby_automatch_ruleset_count(void) { return g_am.ruleset_count; }

int psx_lobby_automatch_ruleset_get(int i, void *out) {
  if (!out || i < 0 || i >= g_am.ruleset_count) return 0;
  std::memcpy(out, &g_am.rulesets[i], sizeof g_am.rulesets[i]);
  return 1;
}

int psx_lobby_automatch_queue(const char *ruleset_id, int mods_enabled, const char *mod_exempt) {
  const char *id = ruleset_id && ruleset_id[0] ? ruleset_id : (g_am.ruleset_count ? g_am.rulesets[0].id : "");
  if (!am_connected() || !id[0] || g_am.state == 1 || g_am.state == 2 || g_am.state == 3 || g_am.queue_pending)
    return -1;
  const char *fp = psx_lobby_disc_fp();
  if (std::strlen(fp) != 64) {
    automatch_fail("this build cannot fingerprint its disc, so it cannot queue");
    return -1;
  }
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  const char *version = profile ? (profile->version ? profile->version : "")
                                : (g_lc.game_version[0] ? g_lc.game_version : "0.1.0");
  char exempt[kAmExemptArray + 8];
  if (am_exempt_array(mod_exempt, exempt, sizeof exempt) != 0) {
    automatch_fail("too many mod exemptions to declare");
    return -1;
  }
  if (g_am.rtt_ms < 0) automatch_probe_send();
  static char text[PSX_LOBBY_MAX_MESSAGE + 1];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":")
      .str(g_lc.game_name, 135)
      .raw(",\"game_version\":")
      .str(version, 135)
      .raw(",\"disc_fp\":")
      .str(fp, 66)
      .raw(",\"ruleset_id\":")
      .str(id, 103)
      .raw(",\"max_slots\":2}],\"mods_enabled\":")
      .boolean(mods_enabled)
      .raw(",\"mod_exempt\":")
      .raw(exempt);
  const bool with_rtt = g_am.rtt_ms >= 0;
  if (with_rtt) m.raw(",\"rtt_ms\":").num(g_am.rtt_ms);
  m.raw("}");
  if (!m.ok || queue_send(text) != 0) return -1;
  if (g_lc.ws_open) flush_pending();
  g_am.error[0] = '\0';
  g_am.queue_pending = 1;
  if (with_rtt) g_am.rtt_sent = 1;
  return 0;
}

int psx_lobby_automatch_cancel(void) {
  if (!am_connected()) return -1;
  if (g_lc.out_count < 8) am_send("{\"op\":\"automatch_cancel\"}");
  return 0;
}

int psx_lobby_automatch_state(void) { return g_am.state; }
int psx_lobby_automatch_queued_secs(void) { return g_am.queued_secs; }
int psx_lobby_automatch_pool(void) { return g_am.pool; }

int psx_lobby_automatch_found_get(void *out) {
  if (!out || g_am.state != 2) return 0;
  PsxLobbyAutomatchFound f = g_am.found;
  if (g_am.deadline_ms) {
    const uint64_t now = am_now_ms();
    f.accept_secs = now >= g_am.deadline_ms ? 0 : static_cast<int>((g_am.deadline_ms - now + 999) / 1000);
  }
  std::memcpy(out, &f, sizeof f);
  return 1;
}

int psx_lobby_automatch_accept(int accept) {
  if (!am_connected() || g_am.state != 2) return -1;
  char text[160];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"automatch_accept\",\"match_id\":").str(g_am.match_id, 87).raw(",\"accept\":").boolean(accept).raw("}");
  if (!m.ok) return -1;
  am_send(text);
  if (accept)
    g_am.state = 3;
  else
    automatch_reset_idle();
  return 0;
}

int psx_lobby_automatch_room(void) { return g_am.room_from_automatch; }

void psx_lobby_automatch_refuse_local(const char *reason) { automatch_fail(reason); }

const char *psx_lobby_automatch_error(void) { return g_am.error; }

}  // extern "C"
