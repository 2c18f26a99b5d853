// The datagram transport over loopback: direct links (listening, a known
// peer, strangers, adopting the pending peer), the LAN hub's checked learning
// and relay, start failures, the ICE kinds through fake agent functions and
// the link simulator between the socket and the caller. Every wait for a
// datagram is a poll on the socket; time is the library clock, replaced here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/link_sim.h"
#include "net/os.h"
#include "net/proto.h"
#include "net/transport.h"
#include "tests/support/saved_env.h"

namespace {

using kelvantor::test::SavedEnv;

constexpr uint32_t kTransportTestSession = 0x00C0FFEE;
constexpr int kTransportPollMs = 5000;  // a bound on a loopback wait, never a pace

int64_t transport_test_clock(void *user) { return *static_cast<int64_t *>(user); }

uint16_t transport_test_port(int fd) {
  struct sockaddr_in a {};
  socklen_t len = sizeof a;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
  return ntohs(a.sin_port);
}

// The descriptor number the next socket gets (the lowest free one).
int transport_next_fd() {
  tnet_socket s = tnet_os_socket_create_dgram();
  const int fd = s;
  tnet_os_socket_destroy(&s);
  return fd;
}

// A plain UDP socket on 127.0.0.1 standing for a peer, a guest or a stranger.
class TransportRawPeer {
 public:
  TransportRawPeer() {
    fd_ = tnet_os_socket_create_dgram();
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(tnet_os_bind(fd_, &a), 0);
    EXPECT_EQ(tnet_os_set_nonblocking(fd_), 0);
  }
  ~TransportRawPeer() { tnet_os_socket_destroy(&fd_); }
  TransportRawPeer(const TransportRawPeer &) = delete;
  TransportRawPeer &operator=(const TransportRawPeer &) = delete;

  void send_to(int transport_fd, const std::vector<uint8_t> &d) {
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(transport_test_port(transport_fd));
    ASSERT_EQ(tnet_os_sendto(fd_, d.data(), d.size(), &to), static_cast<int>(d.size()));
  }
  // The next datagram waiting (polled with a bound), empty when none came.
  std::vector<uint8_t> next() {
    uint8_t buf[2048];
    if (tnet_os_poll_recv(fd_, kTransportPollMs) != 1) return {};
    int n = tnet_os_recvfrom(fd_, buf, sizeof buf, nullptr, nullptr);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
  }
  uint16_t port() const { return transport_test_port(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Match datagrams of the hub rows.
std::vector<uint8_t> transport_ready(uint8_t seat, uint32_t session = kTransportTestSession) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  int n = tnet_proto_encode_ready(buf, sizeof buf, TNET_PROTO_MAGIC, session, seat);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

std::vector<uint8_t> transport_input(uint8_t seat, uint32_t tick) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  tnet_input_frame f{};
  f.tick = tick;
  f.length = 2;
  f.payload[0] = seat;
  f.payload[1] = static_cast<uint8_t>(tick);
  f.valid = 1;
  int n = tnet_proto_encode_input(buf, sizeof buf, TNET_PROTO_MAGIC, kTransportTestSession, seat, 0, 0, &f, 1);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

std::vector<uint8_t> transport_start(uint32_t tick) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  int n = tnet_proto_encode_start(buf, sizeof buf, TNET_PROTO_MAGIC, kTransportTestSession, tick);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

std::vector<uint8_t> transport_delay_sync(uint8_t delay) {
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  int n = tnet_proto_encode_delay_sync(buf, sizeof buf, TNET_PROTO_MAGIC, kTransportTestSession, delay, 50);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    tnet_os_set_clock(transport_test_clock, &now_);
    for (const char *name : {"TNET_SIM_LATENCY_MS", "TNET_SIM_LOSS_PCT", "TNET_SIM_JITTER_MS", "TNET_SIM_SEED"})
      unsetenv(name);
    tnet_transport_init(&t_);
  }
  void TearDown() override {
    tnet_transport_shutdown(&t_);
    tnet_os_set_clock(nullptr, nullptr);
  }

  // Waits (bounded) until the transport's socket has a datagram, then
  // receives once: the bytes delivered, empty when the receive answered 0.
  std::vector<uint8_t> pump() {
    EXPECT_EQ(tnet_os_poll_recv(t_.socket, kTransportPollMs), 1);
    uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
    int n = tnet_transport_recv(&t_, buf, sizeof buf);
    EXPECT_GE(n, 0);
    return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
  }
  // Nothing more is waiting and the receive answers 0.
  void expect_drained() {
    uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
    EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 0);
  }

  SavedEnv keep_[4] = {SavedEnv("TNET_SIM_LATENCY_MS"), SavedEnv("TNET_SIM_LOSS_PCT"), SavedEnv("TNET_SIM_JITTER_MS"),
                       SavedEnv("TNET_SIM_SEED")};
  int64_t now_ = 5000;
  tnet_transport t_;
};

TEST_F(Transport, InitAndShutdownLeaveKindNone) {
  memset(&t_, 0xAB, sizeof t_);
  tnet_transport_init(&t_);
  EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_NONE));
  EXPECT_EQ(t_.socket, -1);
  EXPECT_EQ(t_.sim, nullptr);
  uint8_t buf[32] = {1};
  EXPECT_EQ(tnet_transport_send(&t_, buf, sizeof buf), -1);
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), -1);
  EXPECT_EQ(tnet_transport_send(nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(tnet_transport_recv(nullptr, buf, sizeof buf), -1);
  tnet_transport_init(nullptr);
  tnet_transport_shutdown(nullptr);
  tnet_transport_accept_pending_peer(nullptr);

  ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
  EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_UDP));
  EXPECT_GE(t_.socket, 0);
  EXPECT_EQ(t_.listening, 1u);
  EXPECT_EQ(tnet_transport_recv(&t_, buf, 0), -1);
  EXPECT_EQ(tnet_transport_send(&t_, buf, 0), -1);
  EXPECT_EQ(tnet_transport_send(&t_, buf, TNET_TRANSPORT_DATAGRAM_MAX + 1), -1);
  tnet_transport_set_session(&t_, TNET_PROTO_MAGIC, 9);
  tnet_transport_shutdown(&t_);
  EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_NONE));
  EXPECT_EQ(t_.socket, -1);
  EXPECT_EQ(t_.listening, 0u);
  EXPECT_EQ(t_.session_known, 1u);  // the session binding outlives a shutdown
  EXPECT_EQ(t_.session_id, 9u);
}

TEST_F(Transport, ListeningSendsNothingUntilThePendingPeerIsAccepted) {
  ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", ""), 0);
  TransportRawPeer first, second;
  const std::vector<uint8_t> hello = {1, 2, 3, 4, 5};
  EXPECT_EQ(tnet_transport_send(&t_, hello.data(), hello.size()), -1);

  first.send_to(t_.socket, {10, 11, 12});
  EXPECT_EQ(pump(), (std::vector<uint8_t>{10, 11, 12}));
  EXPECT_EQ(t_.pending_known, 1u);
  EXPECT_EQ(t_.peer_known, 0u);
  EXPECT_EQ(ntohs(t_.pending_addr.sin_port), first.port());
  // Delivered is not adopted: still nothing can be sent.
  EXPECT_EQ(tnet_transport_send(&t_, hello.data(), hello.size()), -1);

  // A later datagram (say the first one failed the session's checks) takes
  // over the pending address; the session accepts only after a good one.
  second.send_to(t_.socket, {20});
  EXPECT_EQ(pump(), (std::vector<uint8_t>{20}));
  EXPECT_EQ(ntohs(t_.pending_addr.sin_port), second.port());
  tnet_transport_accept_pending_peer(&t_);
  EXPECT_EQ(t_.peer_known, 1u);
  EXPECT_EQ(t_.pending_known, 0u);
  EXPECT_EQ(ntohs(t_.peer_addr.sin_port), second.port());
  EXPECT_EQ(tnet_transport_send(&t_, hello.data(), hello.size()), 5);
  EXPECT_EQ(second.next(), hello);

  // From now on the first sender is a stranger: dropped, and the peer's
  // datagram behind it is the one delivered.
  first.send_to(t_.socket, {30});
  second.send_to(t_.socket, {31});
  EXPECT_EQ(pump(), (std::vector<uint8_t>{31}));
  expect_drained();
  EXPECT_EQ(t_.pending_known, 0u);
  EXPECT_EQ(ntohs(t_.peer_addr.sin_port), second.port());
  // Accepting again changes nothing once a peer is known.
  tnet_transport_accept_pending_peer(&t_);
  EXPECT_EQ(ntohs(t_.peer_addr.sin_port), second.port());
}

TEST_F(Transport, KnownPeerDropsStrangers) {
  TransportRawPeer peer, stranger;
  const std::string to = "127.0.0.1:" + std::to_string(peer.port());
  ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", to.c_str()), 0);
  EXPECT_EQ(t_.peer_known, 1u);
  EXPECT_EQ(t_.listening, 0u);
  const std::vector<uint8_t> d = {7, 7, 7};
  EXPECT_EQ(tnet_transport_send(&t_, d.data(), d.size()), 3);
  EXPECT_EQ(peer.next(), d);

  stranger.send_to(t_.socket, {1});
  stranger.send_to(t_.socket, {2});
  peer.send_to(t_.socket, {3});
  EXPECT_EQ(pump(), (std::vector<uint8_t>{3}));
  expect_drained();
  // Only the stranger wrote: the receive drains it and answers 0.
  stranger.send_to(t_.socket, {4});
  EXPECT_EQ(pump(), std::vector<uint8_t>{});
  EXPECT_EQ(t_.pending_known, 0u);
  tnet_transport_accept_pending_peer(&t_);  // no listening link: nothing to adopt
  EXPECT_EQ(ntohs(t_.peer_addr.sin_port), peer.port());
}

TEST_F(Transport, FailedStartsLeaveTheTransportReset) {
  // A port taken without address reuse cannot be shared.
  TransportRawPeer holder;
  const std::string busy = "127.0.0.1:" + std::to_string(holder.port());
  struct Case {
    const char *what;
    bool hub;
    std::string bind, peer;
  };
  const Case cases[] = {
      {"busy port", false, busy, ""},
      {"busy port, hub", true, busy, ""},
      {"no colon", false, "127.0.0.1", ""},
      {"port too large", false, "127.0.0.1:70000", ""},
      {"port not decimal", true, "127.0.0.1:12ab", ""},
      {"unresolvable bind host", false, "nohost.invalid:0", ""},
      {"unresolvable peer", false, "127.0.0.1:0", "nohost.invalid:7777"},
      {"peer without a port", false, "127.0.0.1:0", "127.0.0.1:"},
      {"peer without a colon", false, "127.0.0.1:0", "127.0.0.1"},
  };
  const int free_fd = transport_next_fd();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Whatever was running is replaced, even by a start that fails.
    ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
    const int r = c.hub ? tnet_transport_start_lan_hub(&t_, c.bind.c_str())
                        : tnet_transport_start_lan(&t_, c.bind.c_str(), c.peer.c_str());
    EXPECT_EQ(r, -1);
    // No descriptor is left open: the lowest free one is the same as before
    // the first start (the old socket and the failed one are both closed).
    EXPECT_EQ(transport_next_fd(), free_fd);
    EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_NONE));
    EXPECT_EQ(t_.socket, -1);
    EXPECT_EQ(t_.peer_known + t_.listening + t_.hub, 0u);
  }
  EXPECT_EQ(tnet_transport_start_lan(&t_, nullptr, nullptr), -1);
  EXPECT_EQ(tnet_transport_start_lan_hub(&t_, nullptr), -1);
  EXPECT_EQ(tnet_transport_start_lan(nullptr, "127.0.0.1:0", nullptr), -1);
  // Not everything fails: an empty host binds every address.
  EXPECT_EQ(tnet_transport_start_lan_hub(&t_, ":0"), 0);
  EXPECT_EQ(t_.hub, 1u);
}

// Three raw guests around a LAN hub.
class TransportHub : public Transport {
 protected:
  void SetUp() override {
    Transport::SetUp();
    ASSERT_EQ(tnet_transport_start_lan_hub(&t_, "127.0.0.1:0"), 0);
    tnet_transport_set_session(&t_, TNET_PROTO_MAGIC, kTransportTestSession);
  }
  // Guest 1 and guest 2 introduce themselves; each READY reaches the hub.
  void seat_guests() {
    g1_.send_to(t_.socket, transport_ready(1));
    ASSERT_EQ(pump(), transport_ready(1));
    g2_.send_to(t_.socket, transport_ready(2));
    ASSERT_EQ(pump(), transport_ready(2));
    ASSERT_EQ(g1_.next(), transport_ready(2));  // relayed to the guest heard before
  }
  // The hub's own datagram to everyone it knows: each known guest's next
  // datagram must be this marker, so nothing else was sent to it before.
  void expect_only_marker_next(std::initializer_list<TransportRawPeer *> guests) {
    const std::vector<uint8_t> marker = transport_ready(0);
    EXPECT_GT(tnet_transport_send(&t_, marker.data(), marker.size()), 0);
    for (TransportRawPeer *g : guests) EXPECT_EQ(g->next(), marker) << "guest on port " << g->port();
  }

  TransportRawPeer g1_, g2_, g3_, stranger_;
};

TEST_F(TransportHub, RelaysAGuestToTheOthersNeverBack) {
  // Before any seat is heard the hub has nobody to send to.
  const std::vector<uint8_t> d = transport_ready(0);
  EXPECT_EQ(tnet_transport_send(&t_, d.data(), d.size()), 0);
  seat_guests();
  EXPECT_EQ(t_.peer_known, 1u);
  EXPECT_EQ(t_.seat_known[1] + t_.seat_known[2], 2u);
  EXPECT_EQ(ntohs(t_.seat_addr[1].sin_port), g1_.port());
  EXPECT_EQ(ntohs(t_.seat_addr[2].sin_port), g2_.port());

  g3_.send_to(t_.socket, transport_ready(3));
  EXPECT_EQ(pump(), transport_ready(3));
  EXPECT_EQ(g1_.next(), transport_ready(3));
  EXPECT_EQ(g2_.next(), transport_ready(3));

  const auto input = transport_input(2, 40);
  g2_.send_to(t_.socket, input);
  EXPECT_EQ(pump(), input);
  EXPECT_EQ(g1_.next(), input);
  EXPECT_EQ(g3_.next(), input);
  // The hub's own send reaches every known guest once, and g2 saw neither
  // its own INPUT back nor anything else in between.
  expect_only_marker_next({&g1_, &g2_, &g3_});
}

TEST_F(TransportHub, DeliversNothingBeforeTheSessionIsSet) {
  tnet_transport_shutdown(&t_);
  tnet_transport_init(&t_);  // forgets the session too
  ASSERT_EQ(tnet_transport_start_lan_hub(&t_, "127.0.0.1:0"), 0);
  g1_.send_to(t_.socket, transport_ready(1));
  EXPECT_EQ(pump(), std::vector<uint8_t>{});
  EXPECT_EQ(t_.seat_known[1], 0u);
  tnet_transport_set_session(&t_, TNET_PROTO_MAGIC, kTransportTestSession);
  g1_.send_to(t_.socket, transport_ready(1));
  EXPECT_EQ(pump(), transport_ready(1));
  EXPECT_EQ(t_.seat_known[1], 1u);
}

TEST_F(TransportHub, UncheckedOrMisattributedDatagramsAreDropped) {
  seat_guests();
  auto corrupt = transport_input(1, 5);
  corrupt[12] ^= 0x40;  // the trailer no longer matches
  auto wrong_magic = transport_ready(3);
  wrong_magic[0] ^= 1;
  struct Case {
    const char *what;
    TransportRawPeer *from;
    std::vector<uint8_t> datagram;
  };
  const Case cases[] = {
      {"another session id, new seat", &stranger_, transport_ready(3, kTransportTestSession + 1)},
      {"another session id, known seat", &g1_, transport_ready(1, kTransportTestSession + 1)},
      {"bad trailer", &g1_, corrupt},
      {"wrong magic", &stranger_, wrong_magic},
      {"too short", &stranger_, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"a guest naming another seat", &g1_, transport_input(2, 6)},
      {"a guest naming a new seat", &g1_, transport_ready(4)},
      {"a guest naming an observer slot", &g1_, transport_ready(200)},
      {"a stranger naming a learned seat", &stranger_, transport_input(1, 7)},
      {"anyone naming the hub's seat", &stranger_, transport_ready(0)},
      {"a START from a guest", &g1_, transport_start(0)},
      {"a START from a stranger", &stranger_, transport_start(3)},  // byte 10 = 3
  };
  const auto seats_before = std::vector<uint32_t>(t_.seat_known, t_.seat_known + TNET_TRANSPORT_SEATS);
  struct sockaddr_in addrs_before[TNET_TRANSPORT_SEATS];
  memcpy(addrs_before, t_.seat_addr, sizeof addrs_before);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.from->send_to(t_.socket, c.datagram);
    EXPECT_EQ(pump(), std::vector<uint8_t>{});
    EXPECT_EQ(std::vector<uint32_t>(t_.seat_known, t_.seat_known + TNET_TRANSPORT_SEATS), seats_before);
    EXPECT_EQ(memcmp(addrs_before, t_.seat_addr, sizeof addrs_before), 0);
  }
  // Nothing was relayed to either guest, and the stranger was never sent to.
  expect_only_marker_next({&g1_, &g2_});
  EXPECT_EQ(tnet_os_poll_recv(stranger_.fd(), 0), 0);
  // The guests still speak for themselves.
  const auto input = transport_input(1, 8);
  g1_.send_to(t_.socket, input);
  EXPECT_EQ(pump(), input);
  EXPECT_EQ(g2_.next(), input);
}

TEST_F(TransportHub, StartAndDelaySyncTeachNoAddress) {
  // DELAY_SYNC's byte 10 is its delay, START's the low byte of its tick:
  // neither is a seat. A DELAY_SYNC is checked, delivered and relayed to the
  // known guests; it teaches nothing, not even from a new address.
  seat_guests();
  const auto delay = transport_delay_sync(4);
  g3_.send_to(t_.socket, delay);
  EXPECT_EQ(pump(), delay);
  EXPECT_EQ(g1_.next(), delay);
  EXPECT_EQ(g2_.next(), delay);
  EXPECT_EQ(t_.seat_known[4], 0u);
  g3_.send_to(t_.socket, transport_start(3));
  EXPECT_EQ(pump(), std::vector<uint8_t>{});
  EXPECT_EQ(t_.seat_known[3], 0u);
  for (uint32_t k = 0; k < TNET_TRANSPORT_SEATS; ++k) {
    if (t_.seat_known[k]) {
      EXPECT_NE(ntohs(t_.seat_addr[k].sin_port), g3_.port()) << k;
    }
  }
  // g3 was never sent to; the first seat it names afterwards is its own.
  expect_only_marker_next({&g1_, &g2_});
  EXPECT_EQ(tnet_os_poll_recv(g3_.fd(), 0), 0);
  g3_.send_to(t_.socket, transport_ready(3));
  EXPECT_EQ(pump(), transport_ready(3));
  EXPECT_EQ(ntohs(t_.seat_addr[3].sin_port), g3_.port());
  EXPECT_EQ(g1_.next(), transport_ready(3));
  EXPECT_EQ(g2_.next(), transport_ready(3));
  expect_only_marker_next({&g1_, &g2_, &g3_});
}

// Fake ICE agents: a queue of datagrams to hand out and a log of sends.
struct TransportFakeAgent {
  std::deque<std::vector<uint8_t>> inbox;
  std::vector<std::vector<uint8_t>> sent;
  int32_t send_result = 0;  // 0: the length; otherwise this value
};

int32_t transport_fake_send(void *ctx, const void *data, size_t length) {
  auto *a = static_cast<TransportFakeAgent *>(ctx);
  const auto *p = static_cast<const uint8_t *>(data);
  a->sent.emplace_back(p, p + length);
  return a->send_result ? a->send_result : static_cast<int32_t>(length);
}

int32_t transport_fake_recv(void *ctx, void *buf, size_t cap, size_t *out_len) {
  auto *a = static_cast<TransportFakeAgent *>(ctx);
  if (a->inbox.empty()) return 1;
  auto d = a->inbox.front();
  a->inbox.pop_front();
  *out_len = d.size();
  memcpy(buf, d.data(), d.size() < cap ? d.size() : cap);
  return 0;
}

std::vector<uint8_t> transport_fake_datagram(uint8_t tag, size_t length = 20) {
  return std::vector<uint8_t>(length, tag);
}

TEST_F(Transport, IceHubReadsAgentsInRotationAndRelays) {
  TransportFakeAgent a1, a2, a5, a0;
  void *agents[TNET_TRANSPORT_SEATS] = {&a0, &a1, &a2, nullptr, nullptr, &a5, nullptr, nullptr};
  ASSERT_EQ(tnet_transport_start_ice_hub(&t_, transport_fake_send, transport_fake_recv, agents), 0);
  EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_ICE_HUB));
  EXPECT_EQ(t_.hub_agents[0], nullptr);  // seat 0 never has an agent
  a0.inbox.push_back(transport_fake_datagram(0xF0));
  a1.inbox = {transport_fake_datagram(0x11), transport_fake_datagram(0x12), transport_fake_datagram(0x13)};
  a2.inbox = {transport_fake_datagram(0x21), transport_fake_datagram(0x22)};
  a5.inbox = {transport_fake_datagram(0x50, 13), transport_fake_datagram(0x51, 14)};  // the short one is discarded

  std::vector<uint8_t> order;
  uint8_t buf[TNET_PROTO_MAX_DATAGRAM];
  for (int guard = 0; guard < 20; ++guard) {
    int n = tnet_transport_recv(&t_, buf, sizeof buf);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    order.push_back(buf[0]);
  }
  // A busy seat 1 does not starve seats 2 and 5.
  EXPECT_EQ(order, (std::vector<uint8_t>{0x11, 0x21, 0x51, 0x12, 0x22, 0x13}));
  EXPECT_EQ(a0.inbox.size(), 1u);
  EXPECT_EQ(t_.seat_known[1] + t_.seat_known[2] + t_.seat_known[5], 3u);
  EXPECT_EQ(t_.peer_known, 1u);
  EXPECT_EQ(t_.sim, nullptr);  // the ICE hub reads without the simulator
  // Each datagram went to every other agent, never back to its own.
  auto tags = [](const TransportFakeAgent &a) {
    std::vector<uint8_t> out;
    for (const auto &d : a.sent) out.push_back(d[0]);
    return out;
  };
  EXPECT_EQ(tags(a1), (std::vector<uint8_t>{0x21, 0x51, 0x22}));
  EXPECT_EQ(tags(a2), (std::vector<uint8_t>{0x11, 0x51, 0x12, 0x13}));
  EXPECT_EQ(tags(a5), (std::vector<uint8_t>{0x11, 0x21, 0x12, 0x22, 0x13}));
  EXPECT_TRUE(a0.sent.empty());

  // Sending: every present agent of seats 1..7 in order; the result is the
  // last success, failures ignored, 0 when none succeeded.
  a1.sent.clear(), a2.sent.clear(), a5.sent.clear();
  const auto d = transport_fake_datagram(0x77, 30);
  a5.send_result = -1;
  EXPECT_EQ(tnet_transport_send(&t_, d.data(), d.size()), 30);
  EXPECT_EQ(a1.sent.size() + a2.sent.size() + a5.sent.size(), 3u);
  a1.send_result = a2.send_result = -1;
  EXPECT_EQ(tnet_transport_send(&t_, d.data(), d.size()), 0);
  EXPECT_TRUE(a0.sent.empty());
}

TEST_F(Transport, IceHubRefusals) {
  TransportFakeAgent a;
  void *none[TNET_TRANSPORT_SEATS] = {&a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  void *one[TNET_TRANSPORT_SEATS] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &a};
  ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
  EXPECT_EQ(tnet_transport_start_ice_hub(&t_, transport_fake_send, transport_fake_recv, none), -1);
  EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_NONE));  // the socket was closed all the same
  EXPECT_EQ(t_.socket, -1);
  EXPECT_EQ(tnet_transport_start_ice_hub(&t_, nullptr, transport_fake_recv, one), -1);
  EXPECT_EQ(tnet_transport_start_ice_hub(&t_, transport_fake_send, nullptr, one), -1);
  EXPECT_EQ(tnet_transport_start_ice_hub(&t_, transport_fake_send, transport_fake_recv, nullptr), -1);
  EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_NONE));
  EXPECT_EQ(tnet_transport_start_ice_hub(&t_, transport_fake_send, transport_fake_recv, one), 0);
  EXPECT_EQ(t_.hub_agents[7], &a);
  EXPECT_EQ(tnet_transport_start_ice(&t_, transport_fake_send, transport_fake_recv, nullptr), -1);
  EXPECT_EQ(t_.kind, static_cast<uint32_t>(TNET_TRANSPORT_NONE));
}

TEST_F(Transport, SingleIceGoesThroughItsAgent) {
  TransportFakeAgent a;
  ASSERT_EQ(tnet_transport_start_ice(&t_, transport_fake_send, transport_fake_recv, &a), 0);
  const auto d = transport_fake_datagram(0x42, 3);
  EXPECT_EQ(tnet_transport_send(&t_, d.data(), d.size()), 3);
  ASSERT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(a.sent[0], d);
  a.send_result = -1;
  EXPECT_EQ(tnet_transport_send(&t_, d.data(), d.size()), -1);
  uint8_t buf[64];
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 0);  // empty queue
  a.inbox.push_back(transport_fake_datagram(0x43, 9));
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 9);
  EXPECT_EQ(buf[0], 0x43);
  a.inbox.push_back(transport_fake_datagram(0x44, 100));  // an agent reporting more than the buffer holds
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), -1);
  EXPECT_EQ(t_.pending_known, 0u);  // an ICE path has no addresses
}

TEST_F(Transport, SimulatorFromTheEnvironmentDelaysTheSocket) {
  setenv("TNET_SIM_LATENCY_MS", "30", 1);
  ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
  EXPECT_EQ(t_.sim_checked, 0u);
  TransportRawPeer peer;
  peer.send_to(t_.socket, {1, 1});
  testing::internal::CaptureStderr();
  EXPECT_EQ(pump(), std::vector<uint8_t>{});  // read and held
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LINK SIMULATOR ENGAGED *** +30ms"), std::string::npos);
  ASSERT_NE(t_.sim, nullptr);
  EXPECT_EQ(t_.sim_checked, 1u);
  EXPECT_EQ(t_.pending_known, 0u);  // nothing delivered yet
  now_ += 10;
  peer.send_to(t_.socket, {2, 2});
  EXPECT_EQ(pump(), std::vector<uint8_t>{});
  uint8_t buf[64];
  now_ += 19;  // 29 ms after the first
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 0);
  now_ += 1;
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 2);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(t_.pending_known, 1u);  // a delivered datagram's source is remembered while listening
  EXPECT_EQ(ntohs(t_.pending_addr.sin_port), peer.port());
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 0);
  now_ += 10;
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 2);
  EXPECT_EQ(buf[0], 2);
  // A too-small buffer loses a due datagram with the simulator's line.
  peer.send_to(t_.socket, {3, 3, 3, 3});
  EXPECT_EQ(pump(), std::vector<uint8_t>{});
  now_ += 30;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tnet_transport_recv(&t_, buf, 2), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dropping a 4-byte datagram into a 2-byte buffer"),
            std::string::npos);

  // Shutdown releases the simulator; the next start reads the environment
  // again, which now engages nothing.
  testing::internal::CaptureStderr();
  tnet_transport_shutdown(&t_);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("link simulator released"), std::string::npos);
  EXPECT_EQ(t_.sim, nullptr);
  EXPECT_EQ(t_.sim_checked, 0u);
  unsetenv("TNET_SIM_LATENCY_MS");
  ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
  peer.send_to(t_.socket, {4});
  EXPECT_EQ(pump(), std::vector<uint8_t>{4});
  EXPECT_EQ(t_.sim, nullptr);
}

TEST_F(Transport, AttachedSimulatorOverflowsUndelayed) {
  ASSERT_EQ(tnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
  testing::internal::CaptureStderr();
  tnet_transport_attach_sim(&t_, tnet_link_sim_create(1000, 0, 0, 1));
  ASSERT_NE(t_.sim, nullptr);
  TransportRawPeer peer;
  for (uint32_t i = 0; i <= TNET_LINK_SIM_SLOTS; ++i) {
    std::vector<uint8_t> d(8, 0);
    memcpy(d.data(), &i, sizeof i);
    peer.send_to(t_.socket, d);
  }
  // The clock stands still: the first 256 are held, the 257th goes out at
  // once however the socket hands them over.
  std::vector<uint8_t> got;
  for (int guard = 0; guard < 1000 && got.empty(); ++guard) got = pump();
  ASSERT_EQ(got.size(), 8u);
  uint32_t id;
  memcpy(&id, got.data(), sizeof id);
  EXPECT_EQ(id, static_cast<uint32_t>(TNET_LINK_SIM_SLOTS));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LINK SIMULATOR OVERFLOW"), std::string::npos);
  tnet_link_sim_stats s;
  tnet_link_sim_get_stats(t_.sim, &s);
  EXPECT_EQ(s.held, 256u);
  EXPECT_EQ(s.overflow, 1u);
  // The held ones come out in order once due.
  now_ += 1000;
  uint8_t buf[64];
  for (uint32_t i = 0; i < TNET_LINK_SIM_SLOTS; ++i) {
    ASSERT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 8) << i;
    memcpy(&id, buf, sizeof id);
    EXPECT_EQ(id, i);
  }
  EXPECT_EQ(tnet_transport_recv(&t_, buf, sizeof buf), 0);
  testing::internal::CaptureStderr();
  tnet_transport_attach_sim(&t_, nullptr);  // replaces (and releases) it; the environment stays unread
  EXPECT_NE(testing::internal::GetCapturedStderr().find("peak queue=256"), std::string::npos);
  EXPECT_EQ(t_.sim_checked, 1u);
}

}  // namespace
