// The reachability pieces on loopback: two round-trip probes measuring each
// other, STUN discovery against a responder in this process, the HTTP
// client against a scripted TCP server, the room socket's STUN stage and
// host probe answers, and the host relay's announce and probe reports.
// Time-outs run on the library clock, which the tests replace and advance.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/host_port.h"
#include "net/host_relay.h"
#include "net/http_client.h"
#include "net/rtt_probe.h"
#include "net/stun.h"
#include "reach_support.h"
#include "support/netns.h"
#include "support/saved_env.h"

namespace {

using kelvantor::test::reach_addr;
using kelvantor::test::reach_drain;
using kelvantor::test::reach_port_of;
using kelvantor::test::reach_recv;
using kelvantor::test::reach_send;
using kelvantor::test::reach_udp;
using kelvantor::test::ReachClock;
using kelvantor::test::SavedEnv;

bool loop_until(const std::function<bool()> &step, int tries = 3000) {
  return kelvantor::test::reach_loop_until(step, tries);
}

uint16_t free_udp_port() {
  const int s = reach_udp("127.0.0.1");
  const uint16_t p = reach_port_of(s);
  ::close(s);
  return p;
}

// ------------------------------------------------------------ rtt probe --

TEST(RttProbeLoopback, TwoProbesMeasureEachOther) {
  const uint16_t pa = free_udp_port(), pb = free_udp_port();
  const std::string ea = "127.0.0.1:" + std::to_string(pa), eb = "127.0.0.1:" + std::to_string(pb);
  tnet_rtt_probe *a = nullptr, *b = nullptr;
  ASSERT_EQ(tnet_rtt_probe_open(&a, ea.c_str()), 0);
  ASSERT_EQ(tnet_rtt_probe_open(&b, eb.c_str()), 0);
  ASSERT_EQ(tnet_rtt_probe_set_peer(a, eb.c_str()), 0);
  ASSERT_EQ(tnet_rtt_probe_set_peer(b, ea.c_str()), 0);
  uint64_t sent_a = 0, sent_b = 0;
  ASSERT_EQ(tnet_rtt_probe_ping_ts(a, &sent_a), 0);
  ASSERT_EQ(tnet_rtt_probe_ping_ts(b, &sent_b), 0);
  uint32_t rtt_a = 99999, rtt_b = 99999;
  uint64_t echo_a = 0, echo_b = 0;
  bool got_a = false, got_b = false;
  ASSERT_TRUE(loop_until([&] {
    if (!got_a) got_a = tnet_rtt_probe_pump_ex(a, &rtt_a, &echo_a) == 1;
    if (!got_b) got_b = tnet_rtt_probe_pump_ex(b, &rtt_b, &echo_b) == 1;
    return got_a && got_b;
  }));
  EXPECT_EQ(echo_a, sent_a);
  EXPECT_EQ(echo_b, sent_b);
  EXPECT_LT(rtt_a, 60000u);
  EXPECT_LT(rtt_b, 60000u);
  tnet_rtt_probe_close(&a);
  tnet_rtt_probe_close(&b);
  EXPECT_EQ(a, nullptr);
}

TEST(RttProbeLoopback, ProbeWithoutPeerAnswersAndLearnsIt) {
  const uint16_t port = free_udp_port();
  tnet_rtt_probe *p = nullptr;
  ASSERT_EQ(tnet_rtt_probe_open(&p, ("127.0.0.1:" + std::to_string(port)).c_str()), 0);
  EXPECT_FALSE(tnet_rtt_probe_peer_known(p));
  EXPECT_EQ(tnet_rtt_probe_ping(p), -1) << "no peer";
  const int raw = reach_udp();
  const auto to = reach_addr("127.0.0.1", port);
  reach_send(raw, "TNETDJ1\r\nPING\r\n", to);  // no value: echoed as "0"
  std::string pong;
  ASSERT_TRUE(loop_until([&] {
    tnet_rtt_probe_pump(p, nullptr);
    return reach_recv(raw, &pong, 0);
  }));
  EXPECT_EQ(pong, "TNETDJ1\nPONG\n0\n");
  EXPECT_TRUE(tnet_rtt_probe_peer_known(p));
  // The learned peer is the pinger: our own ping reaches it.
  ASSERT_EQ(tnet_rtt_probe_ping(p), 0);
  std::string ping;
  ASSERT_TRUE(reach_recv(raw, &ping, 2000));
  EXPECT_EQ(ping.rfind("TNETDJ1\nPING\n", 0), 0u) << ping;
  // A datagram with more after "TNETDJ1" is not answered.
  reach_send(raw, "TNETDJ1 \nPING\n5\n", to);
  reach_send(raw, "TNETDJ1\nPING\n6\n", to);
  ASSERT_TRUE(loop_until([&] {
    tnet_rtt_probe_pump(p, nullptr);
    return reach_recv(raw, &pong, 0);
  }));
  EXPECT_EQ(pong, "TNETDJ1\nPONG\n6\n");
  ::close(raw);
  tnet_rtt_probe_close(&p);
}

TEST(RttProbeLoopback, RoundTripOnTheLibraryClockAndPingBudget) {
  ReachClock clock(1042);
  const uint16_t port = free_udp_port();
  tnet_rtt_probe *p = nullptr;
  ASSERT_EQ(tnet_rtt_probe_open(&p, ("127.0.0.1:" + std::to_string(port)).c_str()), 0);
  const int raw = reach_udp();
  const auto to = reach_addr("127.0.0.1", port);
  struct Case {
    int64_t now;
    const char *pong;
    int result;
    uint32_t rtt;
  } cases[] = {
      {1042, "TNETDJ1\nPONG\n1000\n", 1, 42},
      {71000, "TNETDJ1\nPONG\n1000\n", 1, 60000},
      {1000, "TNETDJ1\nPONG\n1000\n", 1, 0},
  };
  for (const auto &c : cases) {
    clock.set(c.now);
    reach_send(raw, c.pong, to);
    uint32_t rtt = 12345;
    ASSERT_TRUE(loop_until([&] { return tnet_rtt_probe_pump(p, &rtt) == 1; })) << c.now;
    EXPECT_EQ(rtt, c.rtt) << c.now;
  }
  // A stamp from the future is ignored; the echoed stamp is still given.
  clock.set(999);
  reach_send(raw, "TNETDJ1\nPONG\n1000\n", to);
  reach_send(raw, "TNETDJ1\nPING\nmark\n", to);  // answered once the PONG is handled
  std::string pong;
  uint64_t echoed = 0;
  uint32_t rtt = 5;
  ASSERT_TRUE(loop_until([&] {
    EXPECT_EQ(tnet_rtt_probe_pump_ex(p, &rtt, &echoed), 0);
    return reach_recv(raw, &pong, 0);
  }));
  EXPECT_EQ(rtt, 5u);
  EXPECT_EQ(echoed, 1000u);
  // 64 PINGs a second are answered, the rest dropped; a new second answers again.
  clock.set(500000);
  for (int i = 0; i < 70; ++i) reach_send(raw, "TNETDJ1\nPING\n" + std::to_string(i) + "\n", to);
  size_t answered = 0;
  loop_until([&] {
    tnet_rtt_probe_pump(p, nullptr);
    answered += reach_drain(raw).size();
    return false;
  }, 200);
  EXPECT_EQ(answered, 64u);
  clock.advance(1000);
  reach_send(raw, "TNETDJ1\nPING\nlater\n", to);
  ASSERT_TRUE(loop_until([&] {
    tnet_rtt_probe_pump(p, nullptr);
    return reach_recv(raw, &pong, 0);
  }));
  EXPECT_EQ(pong, "TNETDJ1\nPONG\nlater\n");
  ::close(raw);
  tnet_rtt_probe_close(&p);
}

TEST(RttProbeLoopback, OpenPeerAndOnce) {
  tnet_rtt_probe *p = nullptr;
  EXPECT_EQ(tnet_rtt_probe_open(&p, "127.0.0.1:0"), -1);
  EXPECT_EQ(tnet_rtt_probe_open(&p, "nohost.invalid:7000"), -1);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(tnet_rtt_probe_open(&p, nullptr), 0);
  EXPECT_EQ(tnet_rtt_probe_set_peer(p, "127.0.0.1:0"), -1);
  EXPECT_EQ(tnet_rtt_probe_set_peer(p, ":7000"), -1);
  EXPECT_EQ(tnet_rtt_probe_set_peer(p, "127.0.0.1"), -1);
  EXPECT_FALSE(tnet_rtt_probe_peer_known(p));
  EXPECT_EQ(tnet_rtt_probe_set_peer(p, "127.0.0.1:9"), 0);
  EXPECT_TRUE(tnet_rtt_probe_peer_known(p));
  EXPECT_EQ(tnet_rtt_probe_set_peer(p, ""), 0);
  EXPECT_FALSE(tnet_rtt_probe_peer_known(p));
  tnet_rtt_probe_close(&p);
  tnet_rtt_probe_close(nullptr);
  EXPECT_EQ(tnet_rtt_probe_pump(nullptr, nullptr), -1);

  uint32_t rtt = 7;
  EXPECT_EQ(tnet_rtt_probe_once("nohost.invalid:7000", 60000, &rtt), 0);
  EXPECT_EQ(tnet_rtt_probe_once("127.0.0.1", 60000, &rtt), 0);
  // A probe on the other side answers the one-shot form.
  const uint16_t port = free_udp_port();
  tnet_rtt_probe *host = nullptr;
  ASSERT_EQ(tnet_rtt_probe_open(&host, ("127.0.0.1:" + std::to_string(port)).c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread answer([&] {
    while (!stop) {
      tnet_rtt_probe_pump(host, nullptr);
      usleep(500);
    }
  });
  EXPECT_EQ(tnet_rtt_probe_once(("127.0.0.1:" + std::to_string(port)).c_str(), 5000, &rtt), 1);
  EXPECT_LT(rtt, 5000u);
  stop = true;
  answer.join();
  tnet_rtt_probe_close(&host);
}

// ----------------------------------------------------------------- STUN --

// A STUN server on loopback: answers each request as `answer` says (empty:
// silent), records what it received.
class StunResponder {
 public:
  using Answer = std::function<std::vector<std::string>(const uint8_t *txid, const sockaddr_in &from)>;
  explicit StunResponder(Answer answer) : answer_(std::move(answer)) {
    sock_ = reach_udp();
    port_ = reach_port_of(sock_);
    thread_ = std::thread([this] { run(); });
  }
  ~StunResponder() {
    stop_ = true;
    thread_.join();
    ::close(sock_);
  }
  uint16_t port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  size_t requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_.size();
  }
  std::vector<std::pair<std::string, sockaddr_in>> received() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }
  // An answer of the right form: XOR-MAPPED-ADDRESS of the sender.
  static std::vector<std::string> mirror(const uint8_t *txid, const sockaddr_in &from) {
    return {kelvantor::test::stun_response(
        txid, kelvantor::test::stun_attr(0x0020, kelvantor::test::stun_addr_value(ntohl(from.sin_addr.s_addr),
                                                                                   ntohs(from.sin_port), true)))};
  }

 private:
  void run() {
    while (!stop_) {
      std::string d;
      sockaddr_in from{};
      if (!reach_recv(sock_, &d, 20, &from)) continue;
      {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.emplace_back(d, from);
      }
      if (d.size() < 20) continue;
      for (const auto &a : answer_(reinterpret_cast<const uint8_t *>(d.data()) + 8, from)) reach_send(sock_, a, from);
    }
  }
  Answer answer_;
  int sock_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::pair<std::string, sockaddr_in>> requests_;
};

tnet_external_ipv4_config stun_cfg(const StunResponder &r, int timeout_ms) {
  tnet_external_ipv4_config c;
  tnet_external_ipv4_config_init(&c);
  c.stun_host = "127.0.0.1";
  c.stun_port = r.port();
  c.timeout_ms = timeout_ms;
  return c;
}

TEST(StunLoopback, DiscoversTheMappedEndpoint) {
  StunResponder server([](const uint8_t *tx, const sockaddr_in &from) {
    // A stale answer of another transaction first: neither success nor malformed.
    uint8_t other[12];
    std::memcpy(other, tx, 12);
    other[0] ^= 0xFF;
    auto answers = StunResponder::mirror(other, from);
    auto good = StunResponder::mirror(tx, from);
    answers.push_back(good[0]);
    return answers;
  });
  tnet_external_ipv4_config cfg = stun_cfg(server, 750);
  const uint16_t local = free_udp_port();
  char out[64] = "unset";
  ASSERT_EQ(tnet_external_udp_endpoint_discover(&cfg, ("127.0.0.1:" + std::to_string(local)).c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "127.0.0.1:" + std::to_string(local));
  ASSERT_EQ(server.requests(), 1u);
  const auto req = server.received()[0].first;
  ASSERT_EQ(req.size(), 20u);
  EXPECT_EQ(req.substr(0, 8), std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8));
  EXPECT_EQ(ntohs(server.received()[0].second.sin_port), local) << "sent from the given local endpoint";
  ASSERT_EQ(tnet_external_ipv4_discover(&cfg, out, sizeof out), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  char tiny[8];
  EXPECT_EQ(tnet_external_udp_endpoint_discover(&cfg, ("127.0.0.1:" + std::to_string(local)).c_str(), tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");
  const auto ids = server.received();
  ASSERT_GE(ids.size(), 3u);
  EXPECT_NE(ids[0].first.substr(8), ids[1].first.substr(8)) << "a new transaction id each call";
}

TEST(StunLoopback, SilentServerBudgets) {
  StunResponder server([](const uint8_t *, const sockaddr_in &) { return std::vector<std::string>{}; });
  struct Case {
    int timeout;
    size_t requests;
  } cases[] = {{750, 2}, {1000, 3}, {5000, 3}};
  size_t before = 0;
  for (const auto &c : cases) {
    tnet_external_ipv4_config cfg = stun_cfg(server, c.timeout);
    char out[64];
    EXPECT_EQ(tnet_external_ipv4_discover(&cfg, out, sizeof out), TNET_STUN_ERR_TIMEOUT) << c.timeout;
    usleep(30000);  // the responder's thread records the last request
    EXPECT_EQ(server.requests() - before, c.requests) << c.timeout;
    before = server.requests();
  }
  const auto all = server.received();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].first, all[1].first) << "a retransmission repeats the transaction id";
}

TEST(StunLoopback, MalformedAnswersForeignSendersAndBadArguments) {
  StunResponder ipv6([](const uint8_t *tx, const sockaddr_in &) {
    return std::vector<std::string>{kelvantor::test::stun_response(
        tx, kelvantor::test::stun_attr(0x0020, kelvantor::test::stun_addr_value(0x01020304u, 5, true, 2)))};
  });
  tnet_external_ipv4_config cfg = stun_cfg(ipv6, 750);
  char out[64];
  EXPECT_EQ(tnet_external_ipv4_discover(&cfg, out, sizeof out), TNET_STUN_ERR_MALFORMED);

  // A good answer from another port than the server's does not count.
  const int other = reach_udp();
  StunResponder silent([&](const uint8_t *tx, const sockaddr_in &from) {
    reach_send(other, StunResponder::mirror(tx, from)[0], from);
    return std::vector<std::string>{};
  });
  cfg = stun_cfg(silent, 750);
  EXPECT_EQ(tnet_external_ipv4_discover(&cfg, out, sizeof out), TNET_STUN_ERR_TIMEOUT);
  ::close(other);

  const size_t before = silent.requests();
  EXPECT_EQ(tnet_external_udp_endpoint_discover(&cfg, "127.0.0.1:0", out, sizeof out), -1);
  EXPECT_EQ(tnet_external_udp_endpoint_discover(&cfg, "127.0.0.1", out, sizeof out), -1);
  EXPECT_EQ(tnet_external_udp_endpoint_discover(&cfg, "", out, sizeof out), -1);
  usleep(30000);
  EXPECT_EQ(silent.requests(), before) << "nothing sent";
  // No server configured and no default: nothing to resolve.
  tnet_external_ipv4_config none;
  tnet_external_ipv4_config_init(&none);
  EXPECT_STREQ(tnet_stun_default_server(), "");
  EXPECT_EQ(tnet_external_ipv4_discover(&none, out, sizeof out), TNET_STUN_ERR_RESOLVE);
  uint32_t a;
  uint16_t p;
  EXPECT_EQ(stun_binding_discover(&cfg, nullptr, nullptr, &p), -1);
  EXPECT_EQ(stun_binding_discover(&cfg, nullptr, &a, nullptr), -1);
}

// ---------------------------------------------------------- HTTP client --

// A TCP server on loopback that answers one connection with `reply`, then
// closes it or (with `hold`) keeps it open until the test ends.
class HttpScript {
 public:
  HttpScript(std::string reply, bool hold) : reply_(std::move(reply)), hold_(hold) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = reach_addr("127.0.0.1", 0);
    ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listen_, 4);
    port_ = reach_port_of(listen_);
    thread_ = std::thread([this] { run(); });
  }
  ~HttpScript() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::string url(const std::string &path = "/desc.xml") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string request() {
    std::lock_guard<std::mutex> lock(lock_);
    return request_;
  }

 private:
  void run() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 20) <= 0) {
    }
    if (stop_) return;
    const int c = ::accept(listen_, nullptr, nullptr);
    const std::string req = kelvantor::test::reach_read_http_request(c, stop_);
    {
      std::lock_guard<std::mutex> lock(lock_);
      request_ = req;
    }
    size_t off = 0;
    while (off < reply_.size() && !stop_) {
      const ssize_t n = ::send(c, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    while (hold_ && !stop_) usleep(2000);
    ::close(c);
  }
  std::string reply_;
  bool hold_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string request_;
};

// Pumps until the client is done or failed, or until `until` holds.
int http_run(tnet_http_client *c, const std::function<bool()> &until = nullptr) {
  loop_until([&] {
    const int st = http_pump(c);
    return st == TNET_HTTP_DONE || st == TNET_HTTP_FAILED || (until && until());
  });
  return c->state;
}

TEST(HttpClientLoopback, ResponsesToTheirEnd) {
  ReachClock clock;
  const std::string body = "<root>hello</root>";
  struct Case {
    const char *what;
    std::string reply;
    bool hold;
    bool advance_past_deadline;
    int state;
    int status;
    std::string body;
  } cases[] = {
      {"closed without length", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n" + body, false, false, TNET_HTTP_DONE, 200, body},
      {"length, kept open", "HTTP/1.1 200 OK\r\ncontent-LENGTH:  18\r\n\r\n" + body, true, false, TNET_HTTP_DONE, 200,
       body},
      {"stalled body ends at the deadline", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<root>", true, true,
       TNET_HTTP_DONE, 200, "<root>"},
      {"no end of headers by the deadline", "HTTP/1.1 200 OK\r\nContent-Length: 5", true, true, TNET_HTTP_FAILED, 0, ""},
      {"no headers at all", "", false, false, TNET_HTTP_FAILED, 0, ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, false, TNET_HTTP_FAILED, 0, ""},
      {"error status", "HTTP/1.1 500 Internal Server Error\r\n\r\n<s:Fault/>", false, false, TNET_HTTP_DONE, 500,
       "<s:Fault/>"},
  };
  tnet_http_client c{};
  for (const auto &k : cases) {
    HttpScript server(k.reply, k.hold);
    ASSERT_EQ(http_begin(&c, server.url().c_str(), nullptr, nullptr, 4000), 0) << k.what;
    if (k.advance_past_deadline) {
      // Everything the server sends has arrived once the request was read
      // and the reply's bytes are in; then the deadline passes.
      ASSERT_TRUE(loop_until([&] {
        http_pump(&c);
        return c.response_len >= k.reply.size();
      })) << k.what;
      EXPECT_EQ(http_pump(&c), TNET_HTTP_RECEIVING) << k.what;
      clock.advance(4000);
    }
    EXPECT_EQ(http_run(&c), k.state) << k.what;
    EXPECT_EQ(c.sock, -1) << k.what;
    if (k.state == TNET_HTTP_DONE) {
      EXPECT_EQ(c.status, k.status) << k.what;
      size_t len = 0;
      const char *b = http_body(&c, &len);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(std::string(b, len), k.body) << k.what;
    }
    const std::string req = server.request();
    EXPECT_EQ(req, "GET /desc.xml HTTP/1.1\r\nHost: 127.0.0.1:" + server.url().substr(17, server.url().find('/', 17) - 17) +
                       "\r\nUser-Agent: tarvic-net\r\nAccept: text/xml\r\nConnection: close\r\n\r\n")
        << k.what;
    http_reset(&c);
  }
  http_free(&c);
}

TEST(HttpClientLoopback, PostLimitsAndRefusals) {
  tnet_http_client c{};
  {
    HttpScript server("HTTP/1.1 200 OK\r\n\r\n<ok/>", false);
    ASSERT_EQ(http_begin(&c, server.url("/ctl/IPConn").c_str(), "urn:x#GetExternalIPAddress", "<b/>", 4000), 0);
    EXPECT_EQ(http_run(&c), TNET_HTTP_DONE);
    const std::string req = server.request();
    EXPECT_EQ(req.rfind("POST /ctl/IPConn HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << req;
    EXPECT_NE(req.find("\r\nUser-Agent: tarvic-net\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                       "SOAPAction: \"urn:x#GetExternalIPAddress\"\r\nContent-Length: 4\r\nConnection: close\r\n\r\n<b/>"),
              std::string::npos)
        << req;
  }
  {
    // More than 64 KiB: the response stops at 65,535 bytes.
    HttpScript server("HTTP/1.1 200 OK\r\n\r\n" + std::string(80000, 'x'), true);
    ASSERT_EQ(http_begin(&c, server.url().c_str(), nullptr, nullptr, 4000), 0);
    EXPECT_EQ(http_run(&c), TNET_HTTP_DONE);
    EXPECT_EQ(c.response_len, size_t{TNET_HTTP_RESPONSE_MAX});
    EXPECT_EQ(std::strlen(c.response), size_t{TNET_HTTP_RESPONSE_MAX});
  }
  EXPECT_EQ(http_begin(&c, "https://127.0.0.1/desc.xml", nullptr, nullptr, 4000), -1);
  EXPECT_EQ(http_begin(&c, "http://nohost.invalid/desc.xml", nullptr, nullptr, 4000), -1);
  EXPECT_EQ(c.state, TNET_HTTP_IDLE);
  // Nothing listening: the connection fails.
  const uint16_t closed_port = free_udp_port();
  ASSERT_EQ(http_begin(&c, ("http://127.0.0.1:" + std::to_string(closed_port) + "/").c_str(), nullptr, nullptr, 4000), 0);
  EXPECT_EQ(http_run(&c), TNET_HTTP_FAILED);
  http_free(&c);
  EXPECT_EQ(c.response, nullptr);
  char ip[48];
  EXPECT_EQ(local_ip_toward("127.0.0.1", ip), 1);
  EXPECT_STREQ(ip, "127.0.0.1");
}

// ---------------------------------------------------------- room socket --

std::string probe_text(size_t len) {
  std::string p = "DOVRA_HOSTPROBE1 ";
  p += std::string(len - p.size(), '7');
  return p;
}

TEST(HostPortLoopback, NoRouterAsksStunFromTheRoomSocket) {
  SavedEnv keep("TNET_HOST_RELAY_NO_ROUTER");
  SavedEnv keep_ep("TNET_HOST_RELAY_ENDPOINT");
  unsetenv("TNET_HOST_RELAY_ENDPOINT");
  setenv("TNET_HOST_RELAY_NO_ROUTER", "1", 1);
  StunResponder server(StunResponder::mirror);
  const uint16_t room = free_udp_port();
  tnet_host_port *hp = nullptr;
  ASSERT_EQ(tnet_host_port_open(&hp, room, server.endpoint().c_str(), 1), 0);
  tnet_host_port_report st{};
  tnet_host_port_status(hp, &st);
  EXPECT_EQ(st.port, room);
  EXPECT_STREQ(st.stage, "stun");
  EXPECT_EQ(std::string(st.message), "Opening UDP port " + std::to_string(room) + "...");
  ASSERT_TRUE(loop_until([&] {
    tnet_host_port_pump(hp);
    tnet_host_port_status(hp, &st);
    return st.done != 0;
  }));
  EXPECT_EQ(std::string(st.endpoint), "127.0.0.1:" + std::to_string(room));
  EXPECT_STREQ(st.method, "stun");
  EXPECT_STREQ(st.stage, "done");
  EXPECT_EQ(std::string(st.message), "No UPnP or NAT-PMP router answered. Players reach you only if UDP port " +
                                         std::to_string(room) +
                                         " is forwarded to this machine; otherwise the lobby server relays the match.");
  const auto got = server.received();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(ntohs(got[0].second.sin_port), room) << "the first datagram is the binding request from the room port";
  tnet_host_port_unmap_release(&hp);
  EXPECT_EQ(hp, nullptr);
}

TEST(HostPortLoopback, StunSilenceEndsWithTheRelaySentence) {
  SavedEnv keep("TNET_HOST_RELAY_NO_ROUTER");
  SavedEnv keep_ep("TNET_HOST_RELAY_ENDPOINT");
  unsetenv("TNET_HOST_RELAY_ENDPOINT");
  setenv("TNET_HOST_RELAY_NO_ROUTER", "1", 1);
  ReachClock clock;
  StunResponder server([](const uint8_t *, const sockaddr_in &) { return std::vector<std::string>{}; });
  tnet_host_port *hp = nullptr;
  ASSERT_EQ(tnet_host_port_open(&hp, free_udp_port(), server.endpoint().c_str(), 0), 0);
  tnet_host_port_report st{};
  for (int i = 0; i < 3; ++i) {
    tnet_host_port_pump(hp);
    ASSERT_TRUE(loop_until([&] { return server.requests() == static_cast<size_t>(i + 1); })) << i;
    tnet_host_port_pump(hp);  // not due yet: nothing more
    clock.advance(499);
    tnet_host_port_pump(hp);
    clock.advance(1);
  }
  tnet_host_port_status(hp, &st);
  EXPECT_EQ(st.done, 0);
  tnet_host_port_pump(hp);
  tnet_host_port_status(hp, &st);
  EXPECT_EQ(st.done, 1);
  EXPECT_STREQ(st.endpoint, "");
  EXPECT_STREQ(st.method, "");
  EXPECT_STREQ(st.message, "Could not find a public address for this machine: the lobby server will relay the match.");
  usleep(30000);
  EXPECT_EQ(server.requests(), 3u);
  tnet_host_port_release(&hp);

  // No STUN server at all (the default is empty): the same sentence at once.
  ASSERT_EQ(tnet_host_port_open(&hp, free_udp_port(), nullptr, 1), 0);
  tnet_host_port_status(hp, &st);
  EXPECT_EQ(st.done, 1);
  EXPECT_STREQ(st.message, "Could not find a public address for this machine: the lobby server will relay the match.");
  tnet_host_port_release(&hp);
}

TEST(HostPortLoopback, AnswersHostProbesWithinTheirLimits) {
  SavedEnv keep_ep("TNET_HOST_RELAY_ENDPOINT");
  setenv("TNET_HOST_RELAY_ENDPOINT", "198.51.100.4:7777", 1);
  ReachClock clock;
  const uint16_t room = free_udp_port();
  tnet_host_port *hp = nullptr;
  ASSERT_EQ(tnet_host_port_open(&hp, room, nullptr, 1), 0);
  tnet_host_port_report st{};
  tnet_host_port_status(hp, &st);
  EXPECT_EQ(st.done, 1);
  EXPECT_STREQ(st.endpoint, "198.51.100.4:7777");
  EXPECT_STREQ(st.method, "env");
  EXPECT_STREQ(st.message, "Advertising TNET_HOST_RELAY_ENDPOINT (test override).");
  const int raw = reach_udp();
  const auto to = reach_addr("127.0.0.1", room);
  struct Case {
    std::string probe;
    size_t answer_len;
  } cases[] = {
      {probe_text(251), 255}, {probe_text(252), 0}, {probe_text(18), 22}, {"DOVRA_HOSTPROBE1", 0},
      {"DOVRA_HOSTPROBE1x123", 0}, {std::string(20, '\0'), 0},
  };
  for (const auto &c : cases) {
    reach_send(raw, c.probe, to);
    reach_send(raw, probe_text(20), to);  // a marker that is always answered
    std::vector<std::string> got;
    ASSERT_TRUE(loop_until([&] {
      tnet_host_port_pump(hp);
      for (auto &d : reach_drain(raw)) got.push_back(d);
      return !got.empty() && got.back() == "DOVRA_HOSTPROBE1_ACK 777";
    })) << c.probe.size();
    if (c.answer_len) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].size(), c.answer_len);
      EXPECT_EQ(got[0], "DOVRA_HOSTPROBE1_ACK " + c.probe.substr(17));
    } else {
      EXPECT_EQ(got.size(), 1u) << c.probe.size();
    }
    clock.advance(1000);  // a fresh budget for the next case
  }
  // Sixteen answers a second for one source.
  const uint32_t before = (tnet_host_port_status(hp, &st), st.probe_answers);
  for (int i = 0; i < 20; ++i) reach_send(raw, probe_text(18), to);
  size_t answered = 0;
  loop_until([&] {
    tnet_host_port_pump(hp);
    answered += reach_drain(raw).size();
    return false;
  }, 200);
  EXPECT_EQ(answered, 16u);
  tnet_host_port_status(hp, &st);
  EXPECT_EQ(st.probe_answers, before + 16);
  ::close(raw);
  tnet_host_port_release(&hp);
  tnet_host_port_status(nullptr, &st);
  EXPECT_EQ(st.done, 0);
  EXPECT_EQ(st.port, 0);
}

TEST(HostPortLoopback, NoFreeRoomPortGivesMinusTwo) {
  // Ports are per namespace: a namespace of its own keeps the search away
  // from the rest of the machine.
  kelvantor::test::NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string ns = lab.add_namespace("ports");
  ASSERT_FALSE(ns.empty()) << lab.error();
  int open_rc = 0, busy_rc = 0, single_rc = 0;
  uint16_t first_port = 0;
  ASSERT_TRUE(lab.run_inside(ns, [&] {
    tnet_host_port *hp = nullptr;
    open_rc = tnet_host_port_open(&hp, 0, "127.0.0.1:9", 0);
    tnet_host_port_report st{};
    tnet_host_port_status(hp, &st);
    first_port = st.port;
    tnet_host_port_release(&hp);
    std::vector<int> held;
    for (int p = 7777; p <= 7808; ++p) held.push_back(reach_udp("0.0.0.0", static_cast<uint16_t>(p)));
    busy_rc = tnet_host_port_open(&hp, 0, "127.0.0.1:9", 0);
    single_rc = tnet_host_port_open(&hp, 7790, "127.0.0.1:9", 0);
    for (int s : held) ::close(s);
  }));
  EXPECT_EQ(open_rc, 0);
  EXPECT_EQ(first_port, 7777);
  EXPECT_EQ(busy_rc, -2);
  EXPECT_EQ(single_rc, -2);
  EXPECT_EQ(tnet_host_port_open(nullptr, 0, nullptr, 0), -1);
}

// ----------------------------------------------------------- host relay --

struct SendRecorder {
  std::vector<std::string> messages;
  int refuse = 0;  // refuse this many messages first
  static int send(const char *msg, void *user) {
    auto *self = static_cast<SendRecorder *>(user);
    self->messages.emplace_back(msg);
    if (self->refuse > 0) {
      --self->refuse;
      return -1;
    }
    return 0;
  }
};

TEST(HostRelayLoopback, AnnouncesTheEndpointOnceAndAgainAfterARefusal) {
  SavedEnv keep_ep("TNET_HOST_RELAY_ENDPOINT");
  setenv("TNET_HOST_RELAY_ENDPOINT", "198.51.100.4:7777", 1);
  ReachClock clock;
  SendRecorder rec;
  rec.refuse = 1;
  tnet_host_relay *relay = tnet_host_relay_create();
  ASSERT_NE(relay, nullptr);
  tnet_host_relay_input in{};
  in.active = 1;
  in.port_opening = 1;
  in.room_port = free_udp_port();
  in.send = &SendRecorder::send;
  in.user = &rec;
  for (int i = 0; i < 4; ++i) tnet_host_relay_update(relay, &in);
  const std::string msg = "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.4:7777\"}";
  EXPECT_EQ(rec.messages, (std::vector<std::string>{msg, msg}));
  tnet_host_relay_status_rec st{};
  tnet_host_relay_status(relay, &st);
  EXPECT_EQ(st.mode, 1);
  EXPECT_STREQ(st.announced, "198.51.100.4:7777");
  EXPECT_STREQ(st.port.method, "env");
  EXPECT_EQ(st.port.port, in.room_port);

  // A port in use: the retry sentence, another try 5 s later.
  const int blocker = reach_udp("0.0.0.0");
  tnet_host_relay_leave(relay);
  tnet_host_relay_status(relay, &st);
  EXPECT_EQ(st.mode, 0);
  EXPECT_STREQ(st.announced, "");
  in.room_port = reach_port_of(blocker);
  tnet_host_relay_update(relay, &in);
  tnet_host_relay_status(relay, &st);
  EXPECT_EQ(std::string(st.port.message), "UDP port " + std::to_string(in.room_port) + " is in use; retrying.");
  ::close(blocker);
  clock.advance(4999);
  tnet_host_relay_update(relay, &in);
  tnet_host_relay_status(relay, &st);
  EXPECT_EQ(st.port.done, 0) << "not retried before 5 s";
  clock.advance(1);
  tnet_host_relay_update(relay, &in);
  tnet_host_relay_status(relay, &st);
  EXPECT_EQ(st.port.done, 1);
  EXPECT_EQ(st.port.port, in.room_port);
  in.active = 0;
  tnet_host_relay_update(relay, &in);
  tnet_host_relay_status(relay, &st);
  EXPECT_EQ(st.mode, 0);
  tnet_host_relay_destroy(&relay);
  EXPECT_EQ(relay, nullptr);
  tnet_host_relay_update(nullptr, &in);
  tnet_host_relay_status(nullptr, &st);
  EXPECT_EQ(st.mode, 0);
}

TEST(HostRelayLoopback, ProbeModeReportsDirectAndFail) {
  SavedEnv keep_ep("TNET_HOST_RELAY_ENDPOINT");
  const uint16_t room = free_udp_port();
  const std::string target = "127.0.0.1:" + std::to_string(room);
  setenv("TNET_HOST_RELAY_ENDPOINT", target.c_str(), 1);
  ReachClock clock;
  // The host's relay answers probes on its room socket.
  SendRecorder host_rec, join_rec;
  tnet_host_relay *host = tnet_host_relay_create();
  tnet_host_relay *join = tnet_host_relay_create();
  tnet_host_relay_input hin{1, 1, room, nullptr, nullptr, &SendRecorder::send, &host_rec};
  tnet_host_relay_input jin{1, 0, 0, target.c_str(), nullptr, &SendRecorder::send, &join_rec};
  tnet_host_relay_update(host, &hin);
  tnet_host_relay_status_rec st{};
  ASSERT_TRUE(loop_until([&] {
    tnet_host_relay_update(host, &hin);
    tnet_host_relay_update(join, &jin);
    tnet_host_relay_status(join, &st);
    return st.path_reports > 0;
  }));
  EXPECT_EQ(join_rec.messages, std::vector<std::string>{"{\"op\":\"path_report\",\"path\":\"direct\"}"});
  EXPECT_STREQ(st.last_path, "direct");
  EXPECT_EQ(st.mode, 2);
  EXPECT_EQ(st.probe_running, 0);
  EXPECT_EQ(std::string(st.probe_target), target);
  // The next probe 45 s later.
  clock.advance(44999);
  tnet_host_relay_update(join, &jin);
  tnet_host_relay_status(join, &st);
  EXPECT_EQ(st.probe_running, 0);
  clock.advance(1);
  tnet_host_relay_update(join, &jin);
  tnet_host_relay_status(join, &st);
  EXPECT_EQ(st.probe_running, 1);

  // The host turns to probe mode itself: its room socket closes and the
  // join side's probes go unanswered: six tries 400 ms apart, then "fail".
  tnet_host_relay_input host_probe{1, 0, 0, nullptr, nullptr, &SendRecorder::send, &host_rec};
  tnet_host_relay_update(host, &host_probe);
  tnet_host_relay_path_cleared(join);  // a probe is running: no effect
  tnet_host_relay_update(join, &jin);  // the first probe was sent on the update that opened it
  for (int i = 0; i < 6 && join_rec.messages.size() < 2; ++i) {
    clock.advance(400);
    tnet_host_relay_update(join, &jin);
  }
  ASSERT_EQ(join_rec.messages.size(), 2u);
  EXPECT_EQ(join_rec.messages[1], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  tnet_host_relay_status(join, &st);
  EXPECT_STREQ(st.last_path, "fail");
  EXPECT_EQ(st.path_reports, 2u);
  clock.advance(19999);
  tnet_host_relay_update(join, &jin);
  tnet_host_relay_status(join, &st);
  EXPECT_EQ(st.probe_running, 0);
  tnet_host_relay_path_cleared(join);
  tnet_host_relay_status(join, &st);
  EXPECT_STREQ(st.last_path, "");
  tnet_host_relay_update(join, &jin);
  tnet_host_relay_status(join, &st);
  EXPECT_EQ(st.probe_running, 1) << "cleared: probed again at once";

  // A target without a port or with port 0 cannot be probed: retried after 20 s.
  for (const char *bad : {"127.0.0.1", "127.0.0.1:0"}) {
    tnet_host_relay_input bin{1, 0, 0, bad, nullptr, &SendRecorder::send, &join_rec};
    tnet_host_relay_update(join, &bin);
    tnet_host_relay_status(join, &st);
    EXPECT_EQ(st.probe_running, 0) << bad;
    EXPECT_STREQ(st.probe_target, bad);
  }
  tnet_host_relay_destroy(&host);
  tnet_host_relay_destroy(&join);
}

TEST(HostRelayLoopback, ProbeCountsTheRightAnswerFromAnyAddress) {
  ReachClock clock;
  const int host = reach_udp();
  tnet_host_probe *probe = nullptr;
  ASSERT_EQ(tnet_host_probe_open(&probe, ("127.0.0.1:" + std::to_string(reach_port_of(host))).c_str(), 0), 0);
  EXPECT_EQ(tnet_host_probe_pump(probe), 0);
  std::string p;
  sockaddr_in from{};
  ASSERT_TRUE(reach_recv(host, &p, 2000, &from));
  ASSERT_EQ(p.rfind("DOVRA_HOSTPROBE1 ", 0), 0u);
  const int other = reach_udp();
  reach_send(other, "DOVRA_HOSTPROBE1_ACK " + p.substr(17) + "0", from);  // wrong token
  reach_send(other, "DOVRA_HOSTPROBE1_ACK " + p.substr(17), from);
  int r = 0;
  ASSERT_TRUE(loop_until([&] { return (r = tnet_host_probe_pump(probe)) != 0; }));
  EXPECT_EQ(r, 1);
  tnet_host_probe_close(&probe);
  EXPECT_EQ(probe, nullptr);
  // Six tries, then -1.
  ASSERT_EQ(tnet_host_probe_open(&probe, ("127.0.0.1:" + std::to_string(reach_port_of(host))).c_str(), -3), 0);
  int sent = 0;
  for (int i = 0; i < 10; ++i) {
    r = tnet_host_probe_pump(probe);
    if (r != 0) break;
    clock.advance(400);
    ++sent;
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(sent, 6);
  tnet_host_probe_close(&probe);
  EXPECT_EQ(tnet_host_probe_open(&probe, "127.0.0.1:0", 6), -1);
  EXPECT_EQ(tnet_host_probe_open(&probe, "nohost.invalid:7000", 6), -1);
  ::close(other);
  ::close(host);
}

}  // namespace
