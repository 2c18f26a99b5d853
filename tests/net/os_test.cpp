#include "net/os.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- endpoint texts ----

struct OsParseCase {
  const char *text;
  size_t host_cap;  // 0: no host out
  int rc;
  const char *host;  // expected host on success
  uint16_t port;
};

TEST(OsHostPort, ParsesAndRefusesEndpointTexts) {
  const OsParseCase cases[] = {
      {":7777", 64, 0, "0.0.0.0", 7777},
      {"192.168.1.5:7777", 64, 0, "192.168.1.5", 7777},
      {"peer.lan:0", 64, 0, "peer.lan", 0},
      {"a:b:65535", 64, 0, "a:b", 65535},  // split at the last colon
      {"h:007777", 64, 0, "h", 7777},
      {"h:80", 0, 0, nullptr, 80},       // no host out wanted
      {"abcdef:1", 7, 0, "abcdef", 1},   // host just fits
      {"abcdef:1", 6, -1, nullptr, 0},   // host one too long
      {":1", 7, -1, nullptr, 0},         // "0.0.0.0" does not fit
      {"host:", 64, -1, nullptr, 0},
      {"host:70000", 64, -1, nullptr, 0},
      {"host:65536", 64, -1, nullptr, 0},
      {"host:99999999999999999999", 64, -1, nullptr, 0},
      {"host:12a", 64, -1, nullptr, 0},
      {"host:a12", 64, -1, nullptr, 0},
      {"host:-1", 64, -1, nullptr, 0},
      {"host: 80", 64, -1, nullptr, 0},
      {"host", 64, -1, nullptr, 0},
      {"", 64, -1, nullptr, 0},
  };
  for (const OsParseCase &c : cases) {
    SCOPED_TRACE(c.text);
    char host[64];
    std::memset(host, 'Z', sizeof host);
    uint16_t port = 4321;
    const int rc = tnet_os_parse_hostport(c.text, c.host_cap ? host : nullptr, c.host_cap, &port);
    ASSERT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(port, c.port);
      if (c.host) {
        EXPECT_STREQ(host, c.host);
      }
    } else {
      EXPECT_EQ(port, 4321) << "a refused text changes nothing";
      EXPECT_EQ(host[0], 'Z');
    }
  }
  uint16_t port = 0;
  char host[16];
  EXPECT_EQ(tnet_os_parse_hostport(nullptr, host, sizeof host, &port), -1);
  EXPECT_EQ(tnet_os_parse_hostport("h:1", host, sizeof host, nullptr), -1);
}

struct OsSetPortCase {
  const char *before;
  size_t cap;
  int port;
  int rc;
  const char *after;
};

TEST(OsHostPort, RewritesTheEndpointPort) {
  const std::string long_host(100, 'h');
  const std::string cut_host = std::string(63, 'h') + ":7778";
  const OsSetPortCase cases[] = {
      {"192.168.1.5:7777", 64, 7778, 0, "192.168.1.5:7778"},
      {"", 64, 7778, 0, "0.0.0.0:7778"},
      {":7777", 64, 7778, 0, "0.0.0.0:7778"},
      {"peer.lan", 64, 7778, 0, "peer.lan:7778"},
      {"peer.lan:", 64, 7778, 0, "peer.lan:7778"},      // by hand: empty port part
      {"peer.lan:abc", 64, 7778, 0, "peer.lan:7778"},   // by hand: letters
      {"peer.lan:70000", 64, 1, 0, "peer.lan:1"},       // by hand: too large
      {":", 64, 65535, 0, "0.0.0.0:65535"},
      {"a:b:80", 64, 7778, 0, "a:b:7778"},
      {long_host.c_str(), 128, 7778, 0, cut_host.c_str()},
      {"1.2.3.4:1", 13, 7778, 0, "1.2.3.4:7778"},  // exactly fits
      {"1.2.3.4:1", 12, 7778, -1, "1.2.3.4:777"},  // truncated form
      {"1.2.3.4:1", 64, 0, -1, "1.2.3.4:1"},       // bad arguments: untouched
      {"1.2.3.4:1", 64, 65536, -1, "1.2.3.4:1"},
      {"a", 3, 7778, -1, "a"},
  };
  for (const OsSetPortCase &c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + std::to_string(c.port));
    std::vector<char> buf(c.cap + 8, 'Q');
    std::strcpy(buf.data(), c.before);
    EXPECT_EQ(tnet_endpoint_set_port(buf.data(), c.cap, c.port), c.rc);
    EXPECT_STREQ(buf.data(), c.after);
    EXPECT_EQ(buf[c.cap], 'Q') << "nothing written past the capacity";
  }
  EXPECT_EQ(tnet_endpoint_set_port(nullptr, 64, 7778), -1);
  // A text without its NUL inside the capacity is refused and not read on.
  char raw[8];
  std::memset(raw, 'x', sizeof raw);
  EXPECT_EQ(tnet_endpoint_set_port(raw, sizeof raw, 7778), -1);
  EXPECT_EQ(std::string(raw, sizeof raw), std::string(8, 'x'));
}

TEST(OsHostPort, ResolvesWithoutAskingANameServer) {
  sockaddr_in a{};
  ASSERT_EQ(tnet_os_resolve_sockaddr("", 7777, &a), 0);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 7777);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  std::memset(&a, 0xAB, sizeof a);
  ASSERT_EQ(tnet_os_resolve_sockaddr(nullptr, 1, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_EQ(a.sin_zero[0], 0) << "the address is cleared first";
  ASSERT_EQ(tnet_os_resolve_sockaddr("0.0.0.0", 2, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  ASSERT_EQ(tnet_os_resolve_sockaddr("10.1.2.3", 65535, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(0x0A010203u));
  EXPECT_EQ(ntohs(a.sin_port), 65535);
  // "localhost" comes from the hosts file.
  ASSERT_EQ(tnet_os_resolve_sockaddr("localhost", 9, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(a.sin_port), 9);
  EXPECT_EQ(tnet_os_resolve_sockaddr("10.1.2.3", 1, nullptr), -1);
}

// A fresh UDP socket bound to `addr` port 0; `bound` gets the address the
// system gave it. -1 on failure.
tnet_socket os_test_bound_socket(const char *addr, sockaddr_in *bound) {
  tnet_socket s = tnet_os_socket_create_dgram();
  sockaddr_in a{};
  socklen_t len = sizeof *bound;
  if (s < 0 || tnet_os_resolve_sockaddr(addr, 0, &a) != 0 || tnet_os_bind(s, &a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(bound), &len) != 0)
    tnet_os_socket_destroy(&s);
  return s;
}

// ---- free ports ----

struct OsProbeLog {
  std::vector<int> tried;
  int free_port = -1;
};

int os_test_probe(int port, void *user) {
  auto *log = static_cast<OsProbeLog *>(user);
  log->tried.push_back(port);
  return port == log->free_port ? 1 : 0;
}

std::vector<int> os_port_range(int first, int last) {
  std::vector<int> v;
  for (int p = first; p <= last; ++p) v.push_back(p);
  return v;
}

TEST(OsFreePort, SearchesTheRangeTheArgumentsName) {
  struct Case {
    int first, tries, free_port, result;
    std::vector<int> tried;
  };
  const Case cases[] = {
      {0, 0, -1, -1, os_port_range(7777, 7808)},
      {-5, -1, -1, -1, os_port_range(7777, 7808)},
      {70000, 1, -1, -1, {7777}},
      {65530, 32, -1, -1, os_port_range(65530, 65535)},
      {65535, 5, 65535, 65535, {65535}},
      {100, 3, 101, 101, {100, 101}},
      {100, 3, 103, -1, {100, 101, 102}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.tries));
    OsProbeLog log;
    log.free_port = c.free_port;
    EXPECT_EQ(tnet_udp_find_free_port_with(c.first, c.tries, os_test_probe, &log), c.result);
    EXPECT_EQ(log.tried, c.tried);
  }
  EXPECT_EQ(tnet_udp_find_free_port_with(7777, 1, nullptr, nullptr), -1);
}

TEST(OsFreePort, ABoundPortIsNotAvailable) {
  sockaddr_in bound{};
  tnet_socket s = os_test_bound_socket("0.0.0.0", &bound);
  ASSERT_GE(s, 0);
  const int port = ntohs(bound.sin_port);
  EXPECT_EQ(tnet_udp_port_available(port), 0);
  EXPECT_EQ(tnet_udp_find_free_port(port, 1), -1);
  const int next = tnet_udp_find_free_port(port, 8);
  EXPECT_NE(next, port);
  tnet_os_socket_destroy(&s);
  for (int bad : {0, -1, 65536}) EXPECT_EQ(tnet_udp_port_available(bad), 0) << bad;
}

// ---- sockets ----

TEST(OsSocket, HandlesAndDestroy) {
  EXPECT_EQ(tnet_os_socket_valid(0), 1);
  EXPECT_EQ(tnet_os_socket_valid(5), 1);
  EXPECT_EQ(tnet_os_socket_valid(-1), 0);
  EXPECT_EQ(tnet_os_socket_valid(-7), 0);
  tnet_os_socket_destroy(nullptr);
  tnet_socket invalid = -7;
  tnet_os_socket_destroy(&invalid);
  EXPECT_EQ(invalid, -7);
  tnet_socket s = tnet_os_socket_create_dgram();
  ASSERT_GE(s, 0);
  tnet_os_socket_destroy(&s);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(tnet_os_set_nonblocking(-1), -1);
  EXPECT_EQ(tnet_os_poll_recv(-1, 0), -1);
}

TEST(OsSocket, ReceiveReportsWouldBlockOnlyForAnEmptyNonBlockingSocket) {
  sockaddr_in lo{};
  tnet_socket s = os_test_bound_socket("127.0.0.1", &lo);
  ASSERT_GE(s, 0);
  ASSERT_EQ(tnet_os_set_nonblocking(s), 0);

  char buf[64];
  int wb = 7;
  EXPECT_EQ(tnet_os_recvfrom(s, buf, sizeof buf, nullptr, &wb), -1);
  EXPECT_EQ(wb, 1);
  EXPECT_EQ(tnet_os_poll_recv(s, 0), 0);

  // One datagram to itself: readable, received with its sender, flag 0.
  ASSERT_EQ(tnet_os_sendto(s, "ping", 4, &lo), 4);
  ASSERT_EQ(tnet_os_poll_recv(s, 5000), 1);
  sockaddr_in from{};
  wb = 7;
  ASSERT_EQ(tnet_os_recvfrom(s, buf, sizeof buf, &from, &wb), 4);
  EXPECT_EQ(wb, 0);
  EXPECT_EQ(std::memcmp(buf, "ping", 4), 0);
  EXPECT_EQ(from.sin_port, lo.sin_port);
  EXPECT_EQ(from.sin_addr.s_addr, lo.sin_addr.s_addr);

  // A socket error: a datagram to a port nobody holds comes back as a
  // refusal on the connected socket; -1 and the flag stays 0.
  sockaddr_in gone{};
  tnet_socket refused = os_test_bound_socket("127.0.0.1", &gone);
  ASSERT_GE(refused, 0);
  tnet_os_socket_destroy(&refused);
  ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr *>(&gone), sizeof gone), 0);
  ASSERT_EQ(tnet_os_sendto(s, "x", 1, &gone), 1);
  ASSERT_EQ(tnet_os_poll_recv(s, 5000), 1) << "the refusal is reported as readable";
  wb = 7;
  EXPECT_EQ(tnet_os_recvfrom(s, buf, sizeof buf, &from, &wb), -1);
  EXPECT_EQ(wb, 0);
  EXPECT_EQ(tnet_os_last_error(), ECONNREFUSED);

  // Another error (a closed descriptor): -1 and the flag stays 0.
  const tnet_socket closed = s;
  tnet_os_socket_destroy(&s);
  wb = 7;
  EXPECT_EQ(tnet_os_recvfrom(closed, buf, sizeof buf, nullptr, &wb), -1);
  EXPECT_EQ(wb, 0);
  EXPECT_EQ(tnet_os_last_error(), EBADF);
  EXPECT_EQ(tnet_os_recvfrom(closed, buf, sizeof buf, nullptr, nullptr), -1);
}

TEST(OsSocket, SocketOptionsReturnTheSystemResult) {
  tnet_socket s = tnet_os_socket_create_dgram();
  ASSERT_GE(s, 0);
  EXPECT_EQ(tnet_os_setsockopt_reuseaddr(s, 1), 0);
  EXPECT_EQ(tnet_os_setsockopt_broadcast(s, 5), 0);
  int v = 0;
  socklen_t len = sizeof v;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, &len), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(tnet_os_setsockopt_recvbuf(s, 65536), 0);
  tnet_os_socket_destroy(&s);
  EXPECT_EQ(tnet_os_setsockopt_reuseaddr(-1, 1), -1);
  EXPECT_EQ(tnet_os_setsockopt_broadcast(-1, 1), -1);
  EXPECT_EQ(tnet_os_setsockopt_recvbuf(-1, 1), -1);
}

// ---- clock and random bytes ----

int64_t os_test_clock(void *user) { return *static_cast<int64_t *>(user); }

TEST(OsClock, TheMonotonicClockCanBeReplacedAndRestored) {
  int64_t fake = 123456789;
  tnet_os_set_clock(os_test_clock, &fake);
  EXPECT_EQ(tnet_os_monotonic_ms(), 123456789);
  fake += 16;
  EXPECT_EQ(tnet_os_monotonic_ms(), 123456805);
  tnet_os_set_clock(nullptr, &fake);
  const int64_t a = tnet_os_monotonic_ms();
  const int64_t b = tnet_os_monotonic_ms();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
  EXPECT_NE(a, fake);
  EXPECT_GT(tnet_os_wall_ms(), int64_t{1600000000} * 1000);
}

TEST(OsRandom, FillsFromTheKernelOrFails) {
  EXPECT_EQ(tnet_os_random_bytes(nullptr, 0), 0);
  unsigned char one = 0;
  EXPECT_EQ(tnet_os_random_bytes(&one, 0), 0);
  EXPECT_EQ(tnet_os_random_bytes(nullptr, 16), -1);
  // 64 KiB: more than one getrandom call returns for large requests.
  std::vector<unsigned char> a(65536, 0), b(65536, 0);
  ASSERT_EQ(tnet_os_random_bytes(a.data(), a.size()), 0);
  ASSERT_EQ(tnet_os_random_bytes(b.data(), b.size()), 0);
  EXPECT_NE(a, b);
  // Every byte of the tail was written: the chance of 1024 zero bytes in a
  // row from the kernel is nil.
  EXPECT_NE(std::vector<unsigned char>(a.end() - 1024, a.end()), std::vector<unsigned char>(1024, 0));
}

// ---- interface addresses ----

struct OsCand {
  const char *addr;
  const char *name;
};

tnet_ipv4_candidate os_cand(const OsCand &c) {
  tnet_ipv4_candidate out{};
  in_addr a{};
  inet_pton(AF_INET, c.addr, &a);
  out.addr = ntohl(a.s_addr);
  std::snprintf(out.name, sizeof out.name, "%s", c.name);
  return out;
}

uint32_t os_host_addr(const char *text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

TEST(OsInterfaces, NormaliserFiltersRanksAndMerges) {
  struct Case {
    const char *what;
    std::vector<OsCand> cands;
    const char *default_route;
    std::vector<OsCand> rows;
  };
  const Case cases[] = {
      {"unspecified, this-network and multicast never listed",
       {{"0.0.0.0", "a"}, {"0.1.2.3", "b"}, {"224.0.0.1", "c"}, {"239.1.1.1", "d"}, {"255.255.255.255", "e"},
        {"10.0.0.1", "f"}},
       "0.0.0.0",
       {{"10.0.0.1", "f"}}},
      {"one address on two interfaces: the name that sorts first",
       {{"192.168.1.2", "wlan0"}, {"192.168.1.2", "eth0"}, {"192.168.1.2", "eth1"}},
       "0.0.0.0",
       {{"192.168.1.2", "eth0"}}},
      {"outward shared-space address first",
       {{"192.168.1.2", "eth0"}, {"100.64.3.4", "wwan0"}},
       "100.64.3.4",
       {{"100.64.3.4", "wwan0"}, {"192.168.1.2", "eth0"}}},
      {"outward public address first",
       {{"10.0.0.2", "eth0"}, {"203.0.113.9", "ppp0"}, {"127.0.0.1", "lo"}},
       "203.0.113.9",
       {{"203.0.113.9", "ppp0"}, {"10.0.0.2", "eth0"}, {"127.0.0.1", "lo"}}},
      {"10.x before 192.168.x without a default route",
       {{"192.168.1.2", "eth0"}, {"10.0.0.5", "eth1"}},
       "0.0.0.0",
       {{"10.0.0.5", "eth1"}, {"192.168.1.2", "eth0"}}},
      {"a default route not among the candidates changes nothing",
       {{"192.168.1.2", "eth0"}, {"10.0.0.5", "eth1"}},
       "10.9.9.9",
       {{"10.0.0.5", "eth1"}, {"192.168.1.2", "eth0"}}},
      {"classes: private, shared, public, link-local, loopback",
       {{"127.0.0.1", "lo"},
        {"169.254.1.1", "ll"},
        {"203.0.113.5", "pub"},
        {"100.64.0.1", "cgn"},
        {"172.16.0.1", "p172"},
        {"172.31.255.255", "p172b"},
        {"172.32.0.1", "pub2"},
        {"100.128.0.1", "pub3"},
        {"100.127.255.254", "cgn2"},
        {"192.169.0.1", "pub4"}},
       "0.0.0.0",
       {{"172.16.0.1", "p172"},
        {"172.31.255.255", "p172b"},
        {"100.64.0.1", "cgn"},
        {"100.127.255.254", "cgn2"},
        {"100.128.0.1", "pub3"},
        {"172.32.0.1", "pub2"},
        {"192.169.0.1", "pub4"},
        {"203.0.113.5", "pub"},
        {"169.254.1.1", "ll"},
        {"127.0.0.1", "lo"}}},
      {"only loopback", {{"127.0.0.1", "lo"}}, "0.0.0.0", {{"127.0.0.1", "lo"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<tnet_ipv4_candidate> cands;
    for (const OsCand &oc : c.cands) cands.push_back(os_cand(oc));
    std::vector<tnet_ipv4_row> rows(16);
    const int n = tnet_ipv4_normalize_candidates(cands.data(), cands.size(), os_host_addr(c.default_route),
                                                 rows.data(), rows.size());
    ASSERT_EQ(n, static_cast<int>(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_STREQ(rows[i].addr, c.rows[i].addr) << i;
      EXPECT_STREQ(rows[i].name, c.rows[i].name) << i;
    }
  }
}

TEST(OsInterfaces, NormaliserCountsBeyondTheCapacityAndChecksArguments) {
  const tnet_ipv4_candidate cands[] = {os_cand({"10.0.0.3", "a"}), os_cand({"10.0.0.1", "b"}),
                                       os_cand({"10.0.0.2", "c"})};
  tnet_ipv4_row rows[2];
  std::memset(rows, 'R', sizeof rows);
  EXPECT_EQ(tnet_ipv4_normalize_candidates(cands, 3, 0, rows, 1), 3);
  EXPECT_STREQ(rows[0].addr, "10.0.0.1");
  EXPECT_EQ(rows[1].addr[0], 'R') << "rows beyond the capacity are not written";
  EXPECT_EQ(tnet_ipv4_normalize_candidates(cands, 3, 0, nullptr, 0), 3);
  EXPECT_EQ(tnet_ipv4_normalize_candidates(nullptr, 0, 0, rows, 2), 0);
  EXPECT_EQ(tnet_ipv4_normalize_candidates(nullptr, 1, 0, rows, 2), -1);
  EXPECT_EQ(tnet_ipv4_normalize_candidates(cands, 3, 0, nullptr, 1), -1);
  EXPECT_EQ(tnet_ipv4_normalize_candidates(cands, size_t{0x80000000u}, 0, rows, 2), -1);
  const tnet_ipv4_candidate filtered[] = {os_cand({"0.0.0.0", "a"}), os_cand({"230.0.0.1", "b"})};
  EXPECT_EQ(tnet_ipv4_normalize_candidates(filtered, 2, 0, rows, 2), 0);

  // A name field without its NUL: 127 characters survive.
  tnet_ipv4_candidate full{};
  full.addr = os_host_addr("10.1.1.1");
  std::memset(full.name, 'n', sizeof full.name);
  ASSERT_EQ(tnet_ipv4_normalize_candidates(&full, 1, 0, rows, 1), 1);
  EXPECT_EQ(std::string(rows[0].name), std::string(127, 'n'));
}

TEST(OsInterfaces, RankedCompareOrdersByRouteClassAddressName) {
  auto ranked = [](const char *addr, const char *name, int route, int cls) {
    tnet_ranked_candidate r{};
    r.cand = os_cand({addr, name});
    r.default_route = route;
    r.pref_class = cls;
    return r;
  };
  struct Case {
    tnet_ranked_candidate a, b;
    int sign;
  };
  const Case cases[] = {
      {ranked("8.8.8.8", "z", 1, 2), ranked("10.0.0.1", "a", 0, 0), -1},
      {ranked("10.0.0.1", "a", 0, 0), ranked("8.8.8.8", "z", 1, 2), 1},
      {ranked("192.168.0.1", "z", 0, 0), ranked("100.64.0.1", "a", 0, 1), -1},
      {ranked("10.0.0.2", "a", 0, 0), ranked("10.0.0.1", "z", 0, 0), 1},
      {ranked("200.0.0.1", "a", 0, 2), ranked("20.0.0.1", "a", 0, 2), 1},  // unsigned compare
      {ranked("10.0.0.1", "eth0", 0, 0), ranked("10.0.0.1", "eth1", 0, 0), -1},
      {ranked("10.0.0.1", "eth0", 0, 0), ranked("10.0.0.1", "eth0", 0, 0), 0},
  };
  for (const Case &c : cases) {
    const int r = ranked_candidate_compare(&c.a, &c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.cand.name << " vs " << c.b.cand.name;
  }
}

TEST(OsInterfaces, EnumerationChecksItsArguments) {
  EXPECT_EQ(tnet_ipv4_enumerate(nullptr, 3), -1);
  const int n = tnet_ipv4_enumerate(nullptr, 0);
  ASSERT_GE(n, 1) << "loopback at least";
  std::vector<tnet_ipv4_row> rows(static_cast<size_t>(n));
  ASSERT_EQ(tnet_ipv4_enumerate(rows.data(), rows.size()), n);
  bool loopback = false;
  for (const tnet_ipv4_row &r : rows) loopback = loopback || std::strcmp(r.addr, "127.0.0.1") == 0;
  EXPECT_TRUE(loopback);
}

}  // namespace
