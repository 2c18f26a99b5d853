// Shared pieces of the reachability tests (LAN beacon, round-trip probe,
// STUN, router port opening, host relay): a replaceable library clock, UDP
// sockets on loopback and STUN response builders.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "net/os.h"

namespace kelvantor::test {

// The library's monotonic clock replaced for the life of the object: it
// stands still until advanced.
class ReachClock {
 public:
  explicit ReachClock(int64_t start = 100000) : now_(start) { tnet_os_set_clock(&ReachClock::read, this); }
  ~ReachClock() { tnet_os_set_clock(nullptr, nullptr); }
  ReachClock(const ReachClock &) = delete;
  ReachClock &operator=(const ReachClock &) = delete;
  void set(int64_t ms) { now_ = ms; }
  void advance(int64_t ms) { now_ += ms; }
  int64_t now() const { return now_; }

 private:
  static int64_t read(void *self) { return static_cast<ReachClock *>(self)->now_.load(); }
  std::atomic<int64_t> now_;
};

// A UDP socket bound to `addr`:`port` (0: any port), blocking.
inline int reach_udp(const char *addr = "127.0.0.1", uint16_t port = 0) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

inline uint16_t reach_port_of(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

inline sockaddr_in reach_addr(const char *addr, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  return a;
}

inline void reach_send(int s, const std::string &data, const sockaddr_in &to) {
  ::sendto(s, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// One datagram within `timeout_ms` (real time; only used where an answer is
// already on its way), or false.
inline bool reach_recv(int s, std::string *out, int timeout_ms, sockaddr_in *from = nullptr) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[70000];
  sockaddr_in f{};
  socklen_t len = sizeof f;
  const ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&f), &len);
  if (n < 0) return false;
  out->assign(buf, static_cast<size_t>(n));
  if (from) *from = f;
  return true;
}

// Everything waiting on `s` now, without waiting.
inline std::vector<std::string> reach_drain(int s) {
  std::vector<std::string> got;
  std::string d;
  while (reach_recv(s, &d, 0)) got.push_back(d);
  return got;
}

// Calls `step` until it answers true, yielding a millisecond between calls;
// at most `tries` calls. Used where the awaited datagram or answer is
// already on its way over loopback or a veth.
inline bool reach_loop_until(const std::function<bool()> &step, int tries = 3000) {
  for (int i = 0; i < tries; ++i) {
    if (step()) return true;
    usleep(1000);
  }
  return false;
}

// Reads one HTTP request from the connected socket `c`: to its empty line
// and the body its Content-Length names (at most about two seconds of
// 10-ms waits). What arrived.
inline std::string reach_read_http_request(int c, const std::atomic<bool> &stop) {
  std::string req;
  char buf[4096];
  for (int i = 0; i < 200 && !stop; ++i) {
    pollfd q{c, POLLIN, 0};
    if (::poll(&q, 1, 10) <= 0) continue;
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
    const size_t end = req.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const size_t cl = req.find("Content-Length: ");
    const size_t body = cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16));
    if (req.size() >= end + 4 + body) break;
  }
  return req;
}

// A STUN attribute with its padding.
inline std::string stun_attr(uint16_t type, const std::string &value) {
  std::string a(4, '\0');
  le_bytes::be_put16(reinterpret_cast<uint8_t *>(&a[0]), type);
  le_bytes::be_put16(reinterpret_cast<uint8_t *>(&a[2]), static_cast<uint16_t>(value.size()));
  a += value;
  while (a.size() % 4) a += '\0';
  return a;
}

// The 8-byte address value; `xored` applies the XOR-MAPPED-ADDRESS masks.
inline std::string stun_addr_value(uint32_t addr, uint16_t port, bool xored, uint8_t family = 1) {
  std::string v(8, '\0');
  auto *p = reinterpret_cast<uint8_t *>(&v[0]);
  p[1] = family;
  le_bytes::be_put16(p + 2, xored ? static_cast<uint16_t>(port ^ 0x2112) : port);
  le_bytes::be_put32(p + 4, xored ? addr ^ 0x2112A442u : addr);
  return v;
}

// A binding success response for `txid` carrying `attrs`.
inline std::string stun_response(const uint8_t *txid, const std::string &attrs, uint16_t type = 0x0101) {
  std::string r(20, '\0');
  auto *p = reinterpret_cast<uint8_t *>(&r[0]);
  le_bytes::be_put16(p, type);
  le_bytes::be_put16(p + 2, static_cast<uint16_t>(attrs.size()));
  le_bytes::be_put32(p + 4, 0x2112A442u);
  std::memcpy(p + 8, txid, 12);
  return r + attrs;
}

}  // namespace kelvantor::test
