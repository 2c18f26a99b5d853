#include "net/os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The replaceable clock. The common case (no hook) costs one atomic load;
// with a hook the pair is copied under the lock, so a reader never pairs one
// hook's function with another's user pointer.
std::atomic<bool> g_os_clock_set{false};
std::mutex g_os_clock_lock;
tnet_os_clock_fn g_os_clock_fn = nullptr;
void* g_os_clock_user = nullptr;

int64_t os_clock_ms(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sockaddr_in os_any_addr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  return a;
}

int os_probe_bind(int port, void*) { return tnet_udp_port_available(port); }

// The outward address: the local address the system picks for a UDP socket
// connected to a documentation-range address (nothing is sent). 0 when any
// step fails.
uint32_t os_default_route_addr() {
  tnet_socket s = tnet_os_socket_create_dgram();
  if (s < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  to.sin_addr.s_addr = htonl(0xC0000201u);  // 192.0.2.1
  uint32_t result = 0;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && len >= sizeof local &&
        local.sin_family == AF_INET)
      result = ntohl(local.sin_addr.s_addr);
  }
  tnet_os_socket_destroy(&s);
  return result;
}

int os_pref_class(uint32_t a) {
  if ((a >> 24) == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u)
    return 0;
  if ((a & 0xFFC00000u) == 0x64400000u) return 1;
  if ((a & 0xFFFF0000u) == 0xA9FE0000u) return 3;
  if ((a >> 24) == 127) return 4;
  return 2;
}

int os_ranked_qsort(const void* a, const void* b) {
  return ranked_candidate_compare(static_cast<const tnet_ranked_candidate*>(a),
                                  static_cast<const tnet_ranked_candidate*>(b));
}

}  // namespace

extern "C" {

void tnet_os_startup(void) {}

int tnet_os_socket_valid(tnet_socket s) { return s >= 0 ? 1 : 0; }

tnet_socket tnet_os_socket_create_dgram(void) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? -1 : fd;
}

void tnet_os_socket_destroy(tnet_socket* s) {
  if (!s || *s < 0) return;
  ::close(*s);
  *s = -1;
}

int tnet_os_setsockopt_reuseaddr(tnet_socket s, int value) {
  return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

int tnet_os_setsockopt_broadcast(tnet_socket s, int flag) {
  const int v = flag ? 1 : 0;
  return ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
}

int tnet_os_setsockopt_recvbuf(tnet_socket s, int bytes) {
  return ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int tnet_os_bind(tnet_socket s, const struct sockaddr_in* addr) {
  if (!addr) {
    errno = EINVAL;
    return -1;
  }
  return ::bind(s, reinterpret_cast<const sockaddr*>(addr), sizeof *addr);
}

int tnet_os_set_nonblocking(tnet_socket s) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return -1;
  return ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

int tnet_os_recvfrom(tnet_socket s, void* buf, size_t cap, struct sockaddr_in* from,
                     int* would_block) {
  if (would_block) *would_block = 0;
  sockaddr_in src{};
  socklen_t len = sizeof src;
  const ssize_t n = ::recvfrom(s, buf, cap, 0, from ? reinterpret_cast<sockaddr*>(&src) : nullptr,
                               from ? &len : nullptr);
  if (n < 0) {
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
  if (from) *from = src;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

int tnet_os_recv_batch(tnet_socket s, uint8_t* bufs, size_t stride, int* lens, struct sockaddr_in* from,
                       int count, int* would_block) {
  if (would_block) *would_block = 0;
  enum { kMaxBatch = 64 };
  if (!bufs || !lens || !from || stride == 0 || count < 1) return -1;
  if (count > kMaxBatch) count = kMaxBatch;
  mmsghdr msgs[kMaxBatch];
  iovec iov[kMaxBatch];
  std::memset(msgs, 0, sizeof(mmsghdr) * static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    iov[k].iov_base = bufs + static_cast<size_t>(k) * stride;
    iov[k].iov_len = stride;
    std::memset(&from[k], 0, sizeof from[k]);
    msgs[k].msg_hdr.msg_name = &from[k];
    msgs[k].msg_hdr.msg_namelen = sizeof from[k];
    msgs[k].msg_hdr.msg_iov = &iov[k];
    msgs[k].msg_hdr.msg_iovlen = 1;
  }
  const int n = ::recvmmsg(s, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
  for (int k = 0; k < n; ++k) {
    const unsigned len = msgs[k].msg_len;
    lens[k] = len > stride ? static_cast<int>(stride) : static_cast<int>(len);
  }
  return n;
}

int tnet_os_sendto(tnet_socket s, const void* data, size_t len, const struct sockaddr_in* to) {
  if (!to) {
    errno = EINVAL;
    return -1;
  }
  const ssize_t n =
      ::sendto(s, data, len, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
  if (n < 0) return -1;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

int tnet_os_stream_send(tnet_socket s, const void* data, size_t len, int* would_block) {
  if (would_block) *would_block = 0;
  if (len > 0x7FFFFFFF) len = 0x7FFFFFFF;
  for (;;) {
    const ssize_t n = ::send(s, data, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
}

int tnet_os_stream_recv(tnet_socket s, void* buf, size_t cap, int* would_block) {
  if (would_block) *would_block = 0;
  if (cap > 0x7FFFFFFF) cap = 0x7FFFFFFF;
  if (cap == 0) return 0;
  for (;;) {
    const ssize_t n = ::recv(s, buf, cap, 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
}

int tnet_os_stream_wait(tnet_socket s, int for_write) {
  if (s < 0) return -1;
  pollfd p{};
  p.fd = s;
  p.events = for_write ? POLLOUT : POLLIN;
  for (;;) {
    const int r = ::poll(&p, 1, -1);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

int64_t tnet_os_wall_ms(void) { return os_clock_ms(CLOCK_REALTIME); }

int64_t tnet_os_monotonic_ms(void) {
  if (g_os_clock_set.load(std::memory_order_acquire)) {
    tnet_os_clock_fn fn;
    void* user;
    {
      std::lock_guard<std::mutex> hold(g_os_clock_lock);
      fn = g_os_clock_fn;
      user = g_os_clock_user;
    }
    if (fn) return fn(user);
  }
  return os_clock_ms(CLOCK_MONOTONIC);
}

void tnet_os_set_clock(tnet_os_clock_fn fn, void* user) {
  std::lock_guard<std::mutex> hold(g_os_clock_lock);
  g_os_clock_fn = fn;
  g_os_clock_user = fn ? user : nullptr;
  g_os_clock_set.store(fn != nullptr, std::memory_order_release);
}

void tnet_os_sleep_micros(uint64_t us) {
  if (us == 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(us / 1000000u);
  ts.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int tnet_os_poll_recv(tnet_socket s, int timeout_ms) {
  if (s < 0) return -1;
  pollfd p{};
  p.fd = s;
  p.events = POLLIN;
  const int r = ::poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ? 1 : 0;
}

int tnet_os_last_error(void) { return errno; }

int tnet_os_random_bytes(void* buf, size_t len) {
  if (len == 0) return 0;
  if (!buf) return -1;
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::getrandom(p + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int tnet_os_parse_hostport(const char* text, char* host, size_t host_cap, uint16_t* port) {
  if (!text || !port) return -1;
  const char* colon = std::strrchr(text, ':');
  if (!colon) return -1;
  const size_t host_len = static_cast<size_t>(colon - text);
  if (host && host_cap > 0 && host_len >= host_cap) return -1;
  const char* p = colon + 1;
  if (!*p) return -1;
  uint32_t value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > 65535) return -1;
  }
  if (host && host_cap > 0) {
    if (host_len == 0) {
      if (host_cap < sizeof "0.0.0.0") return -1;
      std::memcpy(host, "0.0.0.0", sizeof "0.0.0.0");
    } else {
      std::memcpy(host, text, host_len);
      host[host_len] = '\0';
    }
  }
  *port = static_cast<uint16_t>(value);
  return 0;
}

int tnet_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out) {
  if (!out) return -1;
  *out = os_any_addr(port);
  if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) return 0;
  in_addr direct{};
  if (inet_pton(AF_INET, host, &direct) == 1) {
    out->sin_addr = direct;
    return 0;
  }
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0 || !list) return -1;
  int result = -1;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(out, ai->ai_addr, sizeof(sockaddr_in));
      result = 0;
      break;
    }
  }
  freeaddrinfo(list);
  if (result != 0) *out = os_any_addr(port);
  return result;
}

int ranked_candidate_compare(const struct tnet_ranked_candidate* a,
                             const struct tnet_ranked_candidate* b) {
  if (a->default_route != b->default_route) return a->default_route ? -1 : 1;
  if (a->pref_class != b->pref_class) return a->pref_class < b->pref_class ? -1 : 1;
  if (a->cand.addr != b->cand.addr) return a->cand.addr < b->cand.addr ? -1 : 1;
  return std::strncmp(a->cand.name, b->cand.name, TNET_IPV4_NAME_MAX);
}

int tnet_ipv4_normalize_candidates(const struct tnet_ipv4_candidate* cands, size_t count,
                                   uint32_t default_route, struct tnet_ipv4_row* rows, size_t cap) {
  if ((!cands && count != 0) || count > 0x7FFFFFFFu || (!rows && cap != 0)) return -1;
  if (count == 0) return 0;
  auto* ranked = static_cast<tnet_ranked_candidate*>(std::calloc(count, sizeof(tnet_ranked_candidate)));
  if (!ranked) return -1;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = cands[i].addr;
    if ((a >> 24) == 0 || a >= 0xE0000000u) continue;
    tnet_ranked_candidate& r = ranked[kept++];
    r.cand.addr = a;
    // The name field of a candidate may lack its NUL: at most 127 survive.
    std::memcpy(r.cand.name, cands[i].name, TNET_IPV4_NAME_MAX - 1);
    r.cand.name[TNET_IPV4_NAME_MAX - 1] = '\0';
    r.default_route = (default_route != 0 && default_route == a) ? 1 : 0;
    r.pref_class = os_pref_class(a);
  }
  if (kept > 1) std::qsort(ranked, kept, sizeof *ranked, os_ranked_qsort);
  size_t distinct = 0;
  for (size_t i = 0; i < kept; ++i) {
    if (i > 0 && ranked[i].cand.addr == ranked[i - 1].cand.addr) continue;
    if (distinct < cap) {
      const uint32_t a = ranked[i].cand.addr;
      std::snprintf(rows[distinct].addr, sizeof rows[distinct].addr, "%u.%u.%u.%u", a >> 24,
                    (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
      std::snprintf(rows[distinct].name, sizeof rows[distinct].name, "%s", ranked[i].cand.name);
    }
    ++distinct;
  }
  std::free(ranked);
  return static_cast<int>(distinct);
}

int tnet_ipv4_enumerate(struct tnet_ipv4_row* rows, size_t cap) {
  if (!rows && cap != 0) return -1;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  size_t have = 0, room = 16;
  auto* cands = static_cast<tnet_ipv4_candidate*>(std::malloc(room * sizeof(tnet_ipv4_candidate)));
  if (!cands) {
    freeifaddrs(list);
    return -1;
  }
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)) continue;
    if (have == room) {
      if (room > (SIZE_MAX / sizeof(tnet_ipv4_candidate)) / 2 || room >= 0x40000000u) {
        std::free(cands);
        freeifaddrs(list);
        return -1;
      }
      room *= 2;
      auto* grown =
          static_cast<tnet_ipv4_candidate*>(std::realloc(cands, room * sizeof(tnet_ipv4_candidate)));
      if (!grown) {
        std::free(cands);
        freeifaddrs(list);
        return -1;
      }
      cands = grown;
    }
    tnet_ipv4_candidate& c = cands[have++];
    sockaddr_in sin{};
    std::memcpy(&sin, it->ifa_addr, sizeof sin);
    c.addr = ntohl(sin.sin_addr.s_addr);
    const char* name = (it->ifa_name && *it->ifa_name) ? it->ifa_name : "Unnamed interface";
    std::snprintf(c.name, sizeof c.name, "%s", name);
  }
  freeifaddrs(list);
  const int n = tnet_ipv4_normalize_candidates(cands, have, os_default_route_addr(), rows, cap);
  std::free(cands);
  return n;
}

int tnet_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  tnet_socket s = tnet_os_socket_create_dgram();
  if (s < 0) return 0;
  const sockaddr_in addr = os_any_addr(static_cast<uint16_t>(port));
  const int ok = tnet_os_bind(s, &addr) == 0 ? 1 : 0;
  tnet_os_socket_destroy(&s);
  return ok;
}

int tnet_udp_find_free_port_with(int first, int tries, tnet_udp_port_probe probe, void* user) {
  if (!probe) return -1;
  if (first < 1 || first > 65535) first = 7777;
  if (tries <= 0) tries = 32;
  for (int i = 0; i < tries && first + i <= 65535; ++i)
    if (probe(first + i, user) == 1) return first + i;
  return -1;
}

int tnet_udp_find_free_port(int first, int tries) {
  return tnet_udp_find_free_port_with(first, tries, os_probe_bind, nullptr);
}

int tnet_endpoint_set_port(char* text, size_t cap, int port) {
  if (!text || cap < 4 || port < 1 || port > 65535) return -1;
  // Only a text that ends within its capacity is read.
  const size_t len = strnlen(text, cap);
  if (len == cap) return -1;
  char host[64];
  uint16_t old_port = 0;
  if (tnet_os_parse_hostport(text, host, sizeof host, &old_port) != 0) {
    const char* colon = std::strrchr(text, ':');
    size_t hlen = colon ? static_cast<size_t>(colon - text) : len;
    if (hlen > sizeof host - 1) hlen = sizeof host - 1;
    std::memcpy(host, text, hlen);
    host[hlen] = '\0';
    if (!host[0]) std::memcpy(host, "0.0.0.0", sizeof "0.0.0.0");
  }
  const int n = std::snprintf(text, cap, "%s:%d", host, port);
  return (n > 0 && static_cast<size_t>(n) < cap) ? 0 : -1;
}

}  // extern "C"
