#include "net/rtt_probe.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "net/os.h"
#include "net/text_lines.h"

struct tnet_rtt_probe {
  tnet_socket sock = -1;
  sockaddr_in peer{};
  bool peer_known = false;
  int64_t budget_window_ms = 0;  // start of the current one-second window
  int budget_used = 0;           // PINGs answered in it
};

namespace {

constexpr size_t kRttDatagramMax = 256;
constexpr size_t kRttValueMax = 240;

int rtt_send(tnet_rtt_probe* p, const char* kind, const char* value, const sockaddr_in* to) {
  if (std::strlen(value) > kRttValueMax) return -1;
  char buf[kRttDatagramMax + 8];
  const int n = std::snprintf(buf, sizeof buf, "TNETDJ1\n%s\n%s\n", kind, value);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return -1;
  return tnet_os_sendto(p->sock, buf, static_cast<size_t>(n), to) < 0 ? -1 : 0;
}


}  // namespace

int tnet_rtt_probe_parse(const void* data, size_t len, char* echo, size_t echo_cap, uint64_t* stamp) {
  if (!data || len == 0) return 0;
  char copy[kRttDatagramMax + 1];
  const size_t n = len < kRttDatagramMax ? len : kRttDatagramMax;
  std::memcpy(copy, data, n);
  copy[n] = '\0';
  const char* line[3] = {};
  size_t line_len[3] = {};
  const int lines = tnet_split_lines(copy, line, line_len, 3);
  auto is = [&](int i, const char* want) { return tnet_line_is(line, line_len, lines, i, want); };
  if (!is(0, "TNETDJ1")) return 0;
  if (is(1, "PING")) {
    const char* v = lines > 2 ? line[2] : "0";
    size_t vl = lines > 2 ? line_len[2] : 1;
    if (vl > kRttValueMax) return 0;  // the PONG would carry more than is ever sent
    if (echo && echo_cap) {
      const size_t c = vl < echo_cap - 1 ? vl : echo_cap - 1;
      std::memcpy(echo, v, c);
      echo[c] = '\0';
    }
    return 1;
  }
  if (is(1, "PONG") && lines > 2 && line_len[2] > 0 && line_len[2] <= 20) {
    uint64_t v = 0;
    for (size_t i = 0; i < line_len[2]; ++i) {
      const char c = line[2][i];
      if (c < '0' || c > '9') return 0;
      const uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) return 0;
      v = v * 10 + d;
    }
    if (stamp) *stamp = v;
    return 2;
  }
  return 0;
}

int tnet_rtt_probe_open(tnet_rtt_probe** out, const char* bind_text) {
  if (!out) return -1;
  *out = nullptr;
  tnet_os_startup();
  sockaddr_in local{};
  if (bind_text && *bind_text) {
    char host[128];
    uint16_t port = 0;
    if (tnet_os_parse_hostport(bind_text, host, sizeof host, &port) != 0 || port == 0) return -1;
    if (tnet_os_resolve_sockaddr(host, port, &local) != 0) return -1;
  } else {
    tnet_os_resolve_sockaddr(nullptr, 0, &local);
  }
  auto* p = new (std::nothrow) tnet_rtt_probe;
  if (!p) return -1;
  p->sock = tnet_os_socket_create_dgram();
  if (p->sock < 0 || tnet_os_setsockopt_reuseaddr(p->sock, 1) != 0 || tnet_os_set_nonblocking(p->sock) != 0 ||
      tnet_os_bind(p->sock, &local) != 0) {
    tnet_os_socket_destroy(&p->sock);
    delete p;
    return -1;
  }
  *out = p;
  return 0;
}

void tnet_rtt_probe_close(tnet_rtt_probe** ptr) {
  if (!ptr || !*ptr) return;
  tnet_os_socket_destroy(&(*ptr)->sock);
  delete *ptr;
  *ptr = nullptr;
}

int tnet_rtt_probe_set_peer(tnet_rtt_probe* probe, const char* peer) {
  if (!probe) return -1;
  probe->peer_known = false;
  probe->peer = sockaddr_in{};
  if (!peer || !*peer) return 0;
  sockaddr_in to{};
  char host[128];
  uint16_t port = 0;
  if (tnet_os_parse_hostport(peer, host, sizeof host, &port) != 0 || port == 0) return -1;
  // An empty host part reads back as "0.0.0.0": a peer needs a real host.
  if (peer[0] == ':' || tnet_os_resolve_sockaddr(host, port, &to) != 0) return -1;
  probe->peer = to;
  probe->peer_known = true;
  return 0;
}

bool tnet_rtt_probe_peer_known(const tnet_rtt_probe* probe) { return probe && probe->peer_known; }

int tnet_rtt_probe_ping_ts(tnet_rtt_probe* probe, uint64_t* sent_ms) {
  if (!probe || !probe->peer_known || !tnet_os_socket_valid(probe->sock)) return -1;
  const int64_t now = tnet_os_monotonic_ms();
  char value[32];
  std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(now < 0 ? 0 : now));
  if (rtt_send(probe, "PING", value, &probe->peer) != 0) return -1;
  if (sent_ms) *sent_ms = static_cast<uint64_t>(now < 0 ? 0 : now);
  return 0;
}

int tnet_rtt_probe_ping(tnet_rtt_probe* probe) { return tnet_rtt_probe_ping_ts(probe, nullptr); }

int tnet_rtt_probe_pump_ex(tnet_rtt_probe* probe, uint32_t* rtt_ms, uint64_t* echoed_ms) {
  if (!probe || !tnet_os_socket_valid(probe->sock)) return -1;
  for (;;) {
    char buf[kRttDatagramMax];
    sockaddr_in from{};
    int would_block = 0;
    const int n = tnet_os_recvfrom(probe->sock, buf, sizeof buf, &from, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    char echo[kRttValueMax + 1];
    uint64_t stamp = 0;
    const int kind = tnet_rtt_probe_parse(buf, static_cast<size_t>(n), echo, sizeof echo, &stamp);
    if (kind == 1) {
      const int64_t now = tnet_os_monotonic_ms();
      if (now - probe->budget_window_ms >= 1000 || now < probe->budget_window_ms) {
        probe->budget_window_ms = now;
        probe->budget_used = 0;
      }
      if (probe->budget_used >= TNET_RTT_PROBE_PING_BUDGET) continue;
      ++probe->budget_used;
      rtt_send(probe, "PONG", echo, &from);
      if (!probe->peer_known) {
        probe->peer = from;
        probe->peer_known = true;
      }
    } else if (kind == 2) {
      if (echoed_ms) *echoed_ms = stamp;
      if (!rtt_ms) continue;
      const int64_t now = tnet_os_monotonic_ms();
      if (now < 0 || static_cast<uint64_t>(now) < stamp) continue;  // a stamp from the future
      const uint64_t rtt = static_cast<uint64_t>(now) - stamp;
      *rtt_ms = static_cast<uint32_t>(rtt > 60000 ? 60000 : rtt);
      return 1;
    }
  }
}

int tnet_rtt_probe_pump(tnet_rtt_probe* probe, uint32_t* rtt_ms) { return tnet_rtt_probe_pump_ex(probe, rtt_ms, nullptr); }

int tnet_rtt_probe_once(const char* target, int timeout_ms, uint32_t* rtt_ms) {
  tnet_rtt_probe* p = nullptr;
  if (tnet_rtt_probe_open(&p, nullptr) != 0) return 0;
  int result = 0;
  if (tnet_rtt_probe_set_peer(p, target) == 0 && tnet_rtt_probe_ping(p) == 0) {
    const int64_t budget = timeout_ms < 1 ? 1 : timeout_ms;
    const int64_t start = tnet_os_monotonic_ms();
    for (;;) {
      uint32_t rtt = 0;
      const int r = tnet_rtt_probe_pump(p, &rtt);
      if (r == 1) {
        if (rtt_ms) *rtt_ms = rtt;
        result = 1;
        break;
      }
      if (r < 0) break;
      const int64_t left = budget - (tnet_os_monotonic_ms() - start);
      if (left <= 0) break;
      tnet_os_poll_recv(p->sock, left < 5 ? static_cast<int>(left) : 5);
    }
  }
  tnet_rtt_probe_close(&p);
  return result;
}
