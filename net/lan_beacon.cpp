#include "net/lan_beacon.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/os.h"
#include "net/text_lines.h"

struct tnet_lan_beacon {
  tnet_socket sock = -1;
  uint16_t port = TNET_LAN_BEACON_PORT;
  bool publisher = false;
  tnet_lan_room room{};
  int64_t next_send_ms = 0;
  struct Entry {
    tnet_lan_room room;
    int64_t heard_ms;
  } table[TNET_LAN_BEACON_ROOMS]{};
  int filled = 0;
};

namespace {

// Copies `src` into a field of `cap` bytes, cut to cap - 1 characters;
// CR and LF become spaces when `flatten` is set.
void lb_copy_field(char* dst, size_t cap, const char* src, size_t src_len, bool flatten) {
  size_t n = src_len < cap - 1 ? src_len : cap - 1;
  for (size_t i = 0; i < n; ++i) {
    char c = src[i];
    if (flatten && (c == '\r' || c == '\n')) c = ' ';
    dst[i] = c;
  }
  dst[n] = '\0';
}

void lb_copy_text(char* dst, size_t cap, const char* src) {
  lb_copy_field(dst, cap, src ? src : "", src ? std::strlen(src) : 0, false);
}

// Decimal digits at `*p` into `*value` (at most `limit`); advances `*p`.
bool lb_digits(const char** p, unsigned long limit, unsigned long* value) {
  const char* s = *p;
  unsigned long v = 0;
  int n = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + static_cast<unsigned long>(*s - '0');
    if (v > limit) return false;
    ++s;
    ++n;
  }
  if (n == 0) return false;
  *p = s;
  *value = v;
  return true;
}

bool lb_room_present(const tnet_lan_beacon::Entry& e, int64_t now) {
  return e.room.room_id[0] && now - e.heard_ms <= TNET_LAN_BEACON_TTL_MS;
}

int lb_open(tnet_lan_beacon** out, uint16_t port, bool publisher) {
  if (!out) return -1;
  *out = nullptr;
  tnet_os_startup();
  auto* b = new (std::nothrow) tnet_lan_beacon;
  if (!b) return -1;
  b->port = port ? port : static_cast<uint16_t>(TNET_LAN_BEACON_PORT);
  b->publisher = publisher;
  b->sock = tnet_os_socket_create_dgram();
  bool ok = b->sock >= 0;
  if (ok && !publisher) ok = tnet_os_setsockopt_reuseaddr(b->sock, 1) == 0;
  if (ok && publisher) ok = tnet_os_setsockopt_broadcast(b->sock, 1) == 0;
  if (ok) ok = tnet_os_set_nonblocking(b->sock) == 0;
  if (ok) {
    sockaddr_in any{};
    tnet_os_resolve_sockaddr(nullptr, publisher ? 0 : b->port, &any);
    ok = tnet_os_bind(b->sock, &any) == 0;
  }
  if (!ok) {
    tnet_os_socket_destroy(&b->sock);
    delete b;
    return -1;
  }
  *out = b;
  return 0;
}

}  // namespace

bool tnet_lan_beacon_endpoint_ok(const char* endpoint) {
  if (!endpoint || !*endpoint) return false;
  const char* colon = std::strchr(endpoint, ':');
  if (!colon || colon == endpoint || colon[1] == '\0') return false;
  const char* p = endpoint;
  unsigned long octet[4];
  for (int i = 0; i < 4; ++i) {
    if (!lb_digits(&p, 255, &octet[i])) return false;
    if (*p++ != (i < 3 ? '.' : ':')) return false;
  }
  unsigned long port = 0;
  if (!lb_digits(&p, 65535, &port) || *p || port == 0) return false;
  if (octet[0] == 10) return true;
  if (octet[0] == 172 && octet[1] >= 16 && octet[1] <= 31) return true;
  return octet[0] == 192 && octet[1] == 168;
}

int tnet_lan_beacon_publish_open(tnet_lan_beacon** out, uint16_t port) { return lb_open(out, port, true); }

int tnet_lan_beacon_listen_open(tnet_lan_beacon** out, uint16_t port) { return lb_open(out, port, false); }

void tnet_lan_beacon_close(tnet_lan_beacon** ptr) {
  if (!ptr || !*ptr) return;
  tnet_os_socket_destroy(&(*ptr)->sock);
  delete *ptr;
  *ptr = nullptr;
}

int tnet_lan_beacon_publish_set_room(tnet_lan_beacon* pub, const tnet_lan_room* room) {
  if (!pub || !pub->publisher) return -1;
  pub->room = tnet_lan_room{};
  if (!room) return -1;
  tnet_lan_room r = *room;
  // Fields from outside may lack their terminator.
  r.room_id[sizeof r.room_id - 1] = '\0';
  r.host_endpoint[sizeof r.host_endpoint - 1] = '\0';
  r.name[sizeof r.name - 1] = '\0';
  r.game[sizeof r.game - 1] = '\0';
  r.version[sizeof r.version - 1] = '\0';
  if (!r.room_id[0] || !tnet_lan_beacon_endpoint_ok(r.host_endpoint)) return -1;
  pub->room = r;
  pub->next_send_ms = 0;
  return 0;
}

int tnet_lan_beacon_publish_set(tnet_lan_beacon* pub, const char* room_id, const char* endpoint,
                                const char* name) {
  if (!pub || !pub->publisher) return -1;
  tnet_lan_room r{};
  lb_copy_text(r.room_id, sizeof r.room_id, room_id);
  lb_copy_text(r.host_endpoint, sizeof r.host_endpoint, endpoint);
  lb_copy_text(r.name, sizeof r.name, name);
  return tnet_lan_beacon_publish_set_room(pub, &r);
}

int tnet_lan_beacon_format_announce(const tnet_lan_room* room, char* buf, size_t size) {
  if (!room || !buf || size < 32) return -1;
  tnet_lan_room r{};
  lb_copy_field(r.room_id, sizeof r.room_id, room->room_id, strnlen(room->room_id, sizeof r.room_id), true);
  lb_copy_field(r.host_endpoint, sizeof r.host_endpoint, room->host_endpoint,
                strnlen(room->host_endpoint, sizeof r.host_endpoint), true);
  lb_copy_field(r.name, sizeof r.name, room->name, strnlen(room->name, sizeof r.name), true);
  lb_copy_field(r.game, sizeof r.game, room->game, strnlen(room->game, sizeof r.game), true);
  lb_copy_field(r.version, sizeof r.version, room->version, strnlen(room->version, sizeof r.version), true);
  if (!r.room_id[0] || !tnet_lan_beacon_endpoint_ok(r.host_endpoint)) return -1;
  const int n = std::snprintf(buf, size, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n",
                              "TNETBC1", r.room_id, r.host_endpoint, r.name, r.game, r.version,
                              room->password ? 1 : 0, room->players, room->max_players, room->started ? 1 : 0);
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return n;
}

int tnet_lan_beacon_publish_tick(tnet_lan_beacon* pub) {
  if (!pub || !pub->publisher || !tnet_os_socket_valid(pub->sock)) return -1;
  if (!pub->room.room_id[0] || !pub->room.host_endpoint[0]) return 0;
  const int64_t now = tnet_os_monotonic_ms();
  if (pub->next_send_ms != 0 && now < pub->next_send_ms) return 0;
  char buf[512];
  const int n = tnet_lan_beacon_format_announce(&pub->room, buf, sizeof buf);
  if (n < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(pub->port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  if (tnet_os_sendto(pub->sock, buf, static_cast<size_t>(n), &to) < 0) return -1;
  pub->next_send_ms = now + TNET_LAN_BEACON_INTERVAL_MS;
  return 0;
}

int tnet_lan_beacon_listen_inject(tnet_lan_beacon* listener, const void* data, size_t len) {
  if (!listener || listener->publisher || !data) return 0;
  char copy[512];
  const size_t n = len < 511 ? len : 511;
  std::memcpy(copy, data, n);
  copy[n] = '\0';
  // Lines 1..8; missing ones stay empty (the numbers line: absent).
  const char* line[8] = {};
  size_t line_len[8] = {};
  const int lines = tnet_split_lines(copy, line, line_len, 8);
  auto is = [&](int i, const char* want) { return tnet_line_is(line, line_len, lines, i, want); };
  if (!is(0, "TNETBC1") || !is(1, "ANNOUNCE") || lines < 4 || line_len[2] == 0) return 0;
  tnet_lan_room r{};
  // The endpoint is checked whole, before any cut.
  char endpoint[64];
  if (line_len[3] >= sizeof endpoint) return 0;
  lb_copy_field(endpoint, sizeof endpoint, line[3], line_len[3], false);
  if (!tnet_lan_beacon_endpoint_ok(endpoint)) return 0;
  lb_copy_field(r.room_id, sizeof r.room_id, line[2], line_len[2], false);
  std::memcpy(r.host_endpoint, endpoint, sizeof endpoint);
  if (lines > 4) lb_copy_field(r.name, sizeof r.name, line[4], line_len[4], false);
  if (lines > 5) lb_copy_field(r.game, sizeof r.game, line[5], line_len[5], false);
  if (lines > 6) lb_copy_field(r.version, sizeof r.version, line[6], line_len[6], false);
  if (lines > 7) {
    char nums[128];
    lb_copy_field(nums, sizeof nums, line[7], line_len[7], false);
    int pw = 0, players = 0, max = 0, started = 0;
    if (std::sscanf(nums, "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
      r.password = pw ? 1 : 0;
      r.players = players;
      r.max_players = max;
      r.started = started ? 1 : 0;
    }
  }
  const int64_t now = tnet_os_monotonic_ms();
  int slot = -1;
  for (int i = 0; i < listener->filled; ++i)
    if (std::strcmp(listener->table[i].room.room_id, r.room_id) == 0) {
      slot = i;
      break;
    }
  if (slot < 0 && listener->filled < TNET_LAN_BEACON_ROOMS) slot = listener->filled++;
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < listener->filled; ++i)
      if (listener->table[i].heard_ms < listener->table[slot].heard_ms) slot = i;
  }
  listener->table[slot].room = r;
  listener->table[slot].heard_ms = now;
  return 1;
}

int tnet_lan_beacon_listen_pump(tnet_lan_beacon* listener) {
  if (!listener || listener->publisher || !tnet_os_socket_valid(listener->sock)) return 0;
  int accepted = 0;
  char buf[512];
  for (;;) {
    const int n = tnet_os_recvfrom(listener->sock, buf, 511, nullptr, nullptr);
    if (n < 0) break;
    accepted += tnet_lan_beacon_listen_inject(listener, buf, static_cast<size_t>(n));
  }
  return accepted;
}

bool tnet_lan_beacon_lookup(const tnet_lan_beacon* listener, const char* room_id, char* out, size_t cap) {
  if (out && cap) out[0] = '\0';
  if (!listener || listener->publisher || !room_id || !*room_id || !out || !cap) return false;
  const int64_t now = tnet_os_monotonic_ms();
  for (int i = 0; i < listener->filled; ++i) {
    const auto& e = listener->table[i];
    if (!lb_room_present(e, now) || std::strcmp(e.room.room_id, room_id) != 0) continue;
    if (!e.room.host_endpoint[0]) return false;
    lb_copy_text(out, cap, e.room.host_endpoint);
    return true;
  }
  return false;
}

int tnet_lan_beacon_count(const tnet_lan_beacon* listener) {
  if (!listener || listener->publisher) return 0;
  const int64_t now = tnet_os_monotonic_ms();
  int count = 0;
  for (int i = 0; i < listener->filled; ++i) count += lb_room_present(listener->table[i], now) ? 1 : 0;
  return count;
}

int tnet_lan_beacon_get(const tnet_lan_beacon* listener, int index, tnet_lan_room* out) {
  if (!listener || listener->publisher || index < 0 || !out) return 0;
  const int64_t now = tnet_os_monotonic_ms();
  for (int i = 0; i < listener->filled; ++i) {
    if (!lb_room_present(listener->table[i], now)) continue;
    if (index-- == 0) {
      *out = listener->table[i].room;
      return 1;
    }
  }
  return 0;
}
