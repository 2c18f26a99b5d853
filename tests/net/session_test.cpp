// The game session's object, lifecycle and handshake over real loopback UDP:
// creation rules, refused starts that change nothing, the HELLO / READY /
// START exchange between real sessions (observer, active mask), the late
// READY answered with START, HELLO delay adoption, another wire version,
// BYE, the receive loop's checks on crafted datagrams from a raw socket, and
// the one sending rule. Time is the library clock, replaced by the fixture
// and stepped by the tests; loopback delivers a sent datagram into the
// receiving socket before sendto returns, so one pump sees it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "net/os.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"

namespace {

constexpr uint32_t kSessTMagic = TNET_PROTO_MAGIC;
constexpr uint32_t kSessTId = 0x5E551017u;
constexpr int kSessTRounds = 400;  // pump rounds before a test gives up

int64_t g_sesst_clock_ms = 0;
int64_t sesst_clock(void *) { return g_sesst_clock_ms; }

// The host of one session: sampled frames are f(seat, tick).
struct SessTHost {
  uint8_t seat = 0;
  uint32_t published = 0;
  std::vector<uint32_t> row_hashes;  // by tick, of every published row
};

void sesst_sample(uint32_t tick, tnet_input_frame *out, void *user) {
  const auto *h = static_cast<const SessTHost *>(user);
  out->length = 2;
  out->payload[0] = static_cast<uint8_t>(tick);
  out->payload[1] = h->seat;
}

void sesst_publish(uint32_t tick, const tnet_input_frame *row, uint32_t seats, void *user) {
  auto *h = static_cast<SessTHost *>(user);
  ++h->published;
  uint32_t hash = tnet_checksum(&tick, sizeof tick);
  for (uint32_t i = 0; i < seats; ++i) hash ^= tnet_checksum(row[i].payload, row[i].length) + i;
  if (h->row_hashes.size() <= tick) h->row_hashes.resize(tick + 1);
  h->row_hashes[tick] = hash;
}

struct SessTDeleter {
  void operator()(tnet_session *s) const { tnet_session_destroy(s); }
};
using SessTPtr = std::unique_ptr<tnet_session, SessTDeleter>;

tnet_session_config sesst_config(uint8_t seats, uint8_t local, uint8_t delay = 4, uint32_t mask = 0,
                                 uint8_t wire_slot = 0) {
  tnet_session_config c{};
  c.seat_count = seats;
  c.local_seat = local;
  c.wire_slot = wire_slot;
  c.input_delay = delay;
  c.input_redundancy = 3;
  c.session_id = kSessTId;
  c.magic = kSessTMagic;
  c.active_mask = mask;
  return c;
}

uint16_t sesst_port(const tnet_session *s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(s->transport.socket, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::string sesst_endpoint(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

using SessTBytes = std::vector<uint8_t>;

// A plain UDP socket on loopback that crafts and reads match datagrams.
class SessTRaw {
 public:
  SessTRaw() {
    sock_ = tnet_os_socket_create_dgram();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (tnet_os_bind(sock_, &a) != 0 || tnet_os_set_nonblocking(sock_) != 0) return;
    socklen_t len = sizeof a;
    if (getsockname(sock_, reinterpret_cast<sockaddr *>(&a), &len) == 0) port_ = ntohs(a.sin_port);
  }
  ~SessTRaw() { tnet_os_socket_destroy(&sock_); }
  SessTRaw(const SessTRaw &) = delete;
  SessTRaw &operator=(const SessTRaw &) = delete;

  uint16_t port() const { return port_; }
  std::string endpoint() const { return sesst_endpoint(port_); }

  bool send_to(uint16_t port, const SessTBytes &d) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return tnet_os_sendto(sock_, d.data(), d.size(), &to) == static_cast<int>(d.size());
  }

  // Every datagram waiting, as received.
  std::vector<SessTBytes> drain() const {
    std::vector<SessTBytes> out;
    uint8_t buf[TNET_PROTO_MAX_DATAGRAM + 64];
    for (;;) {
      const int n = tnet_os_recvfrom(sock_, buf, sizeof buf, nullptr, nullptr);
      if (n < 0) break;
      out.emplace_back(buf, buf + n);
    }
    return out;
  }

  // The kinds of every waiting datagram that decodes for the test session.
  std::vector<uint16_t> drain_kinds() const {
    std::vector<uint16_t> kinds;
    auto m = std::make_unique<tnet_msg>();
    for (const SessTBytes &d : drain()) {
      if (tnet_proto_decode(d.data(), d.size(), kSessTMagic, m.get()) == 0 && m->session_id == kSessTId) {
        kinds.push_back(m->kind);
      }
    }
    return kinds;
  }

 private:
  tnet_socket sock_ = -1;
  uint16_t port_ = 0;
};

size_t sesst_count(const std::vector<uint16_t> &kinds, uint16_t kind) {
  size_t n = 0;
  for (uint16_t k : kinds) n += k == kind;
  return n;
}

// Encoded datagrams of the test session.
SessTBytes sesst_wire(int n, const uint8_t *buf) { return n > 0 ? SessTBytes(buf, buf + n) : SessTBytes{}; }

SessTBytes sesst_hello(uint8_t seat, uint8_t seats, uint8_t delay, uint8_t version = TNET_PROTO_WIRE_VERSION,
                       uint32_t sid = kSessTId) {
  uint8_t b[64];
  const int n = tnet_proto_encode_hello(b, sizeof b, kSessTMagic, sid, seat, seats, delay);
  b[13] = version;  // the encoder writes this build's version
  le_bytes::put32(b + n - 4, tnet_proto_checksum(b, static_cast<size_t>(n) - 4));
  return sesst_wire(n, b);
}

SessTBytes sesst_ready(uint8_t seat, uint32_t sid = kSessTId) {
  uint8_t b[64];
  return sesst_wire(tnet_proto_encode_ready(b, sizeof b, kSessTMagic, sid, seat), b);
}

SessTBytes sesst_start(uint32_t tick = 0) {
  uint8_t b[64];
  return sesst_wire(tnet_proto_encode_start(b, sizeof b, kSessTMagic, kSessTId, tick), b);
}

SessTBytes sesst_bye(uint8_t seat) {
  uint8_t b[64];
  return sesst_wire(tnet_proto_encode_bye(b, sizeof b, kSessTMagic, kSessTId, seat), b);
}

SessTBytes sesst_resolved(uint8_t seat, int epoch_tag) {  // epoch_tag < 0: untagged
  uint8_t b[64];
  int n = tnet_proto_encode_rb_resolved(b, sizeof b, kSessTMagic, kSessTId, seat, 77);
  if (epoch_tag >= 0)
    n = tnet_proto_tag_rb_epoch(b, static_cast<size_t>(n), sizeof b, static_cast<uint16_t>(epoch_tag));
  return sesst_wire(n, b);
}

SessTBytes sesst_input(uint8_t seat, uint16_t epoch, uint32_t tick) {
  tnet_input_frame f{};
  f.tick = tick;
  f.length = 1;
  f.payload[0] = 9;
  f.valid = 1;
  uint8_t b[TNET_PROTO_MAX_DATAGRAM];
  return sesst_wire(tnet_proto_encode_input(b, sizeof b, kSessTMagic, kSessTId, seat, epoch, 0, &f, 1), b);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sesst_clock_ms = 1000000;
    tnet_os_set_clock(sesst_clock, nullptr);
    tnet_sess_reset_log_latches();
  }
  void TearDown() override {
    sessions_.clear();
    tnet_os_set_clock(nullptr, nullptr);
  }

  tnet_session *make(const tnet_session_config &c) {
    hosts_.push_back(std::make_unique<SessTHost>());
    hosts_.back()->seat = c.local_seat;
    tnet_session_host h{};
    h.sample_local = sesst_sample;
    h.publish = sesst_publish;
    h.user = hosts_.back().get();
    sessions_.emplace_back(tnet_session_create(&c, &h));
    return sessions_.back().get();
  }

  // A session listening on a loopback port of its own.
  tnet_session *make_listening(const tnet_session_config &c) {
    tnet_session *s = make(c);
    if (s && tnet_session_start_lan(s, "127.0.0.1:0", nullptr) != 0) return nullptr;
    return s;
  }

  // A session on a loopback port of its own that dials `peer`.
  tnet_session *make_dialing(const tnet_session_config &c, const std::string &peer) {
    tnet_session *s = make(c);
    if (s && tnet_session_start_lan(s, "127.0.0.1:0", peer.c_str()) != 0) return nullptr;
    return s;
  }

  // One round: the clock steps, every session pumps once.
  void round(const std::vector<tnet_session *> &ss, int64_t step_ms) {
    g_sesst_clock_ms += step_ms;
    for (tnet_session *s : ss) tnet_session_pump(s);
  }

  template <class Done>
  bool pump_until(const std::vector<tnet_session *> &ss, Done done, int64_t step_ms = 10) {
    for (int i = 0; i < kSessTRounds && !done(); ++i) round(ss, step_ms);
    return done();
  }

  std::vector<std::unique_ptr<SessTHost>> hosts_;
  std::vector<SessTPtr> sessions_;
};

// ---- creation -------------------------------------------------------------

TEST_F(SessionTest, CreationRefusesBadSettings) {
  struct Row {
    const char *what;
    tnet_session_config config;
    bool null_sample, null_publish;
  };
  const Row rows[] = {
      {"one seat", sesst_config(1, 0), false, false},
      {"nine seats", sesst_config(9, 0), false, false},
      {"local seat above the seat count", sesst_config(2, 3), false, false},
      {"observer with a player's wire slot", sesst_config(3, 3, 4, 0, 2), false, false},
      {"no sample_local", sesst_config(2, 0), true, false},
      {"no publish", sesst_config(2, 0), false, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    tnet_session_host h{};
    h.sample_local = r.null_sample ? nullptr : sesst_sample;
    h.publish = r.null_publish ? nullptr : sesst_publish;
    tnet_session *s = tnet_session_create(&r.config, &h);
    EXPECT_EQ(s, nullptr);
    tnet_session_destroy(s);
  }
  tnet_session_host h{sesst_sample, sesst_publish, nullptr, nullptr, nullptr};
  const tnet_session_config c = sesst_config(2, 0);
  EXPECT_EQ(tnet_session_create(nullptr, &h), nullptr);
  EXPECT_EQ(tnet_session_create(&c, nullptr), nullptr);
  tnet_session_destroy(nullptr);  // null-safe
}

TEST_F(SessionTest, CreationSetsTheWireSlotAndRoles) {
  struct Row {
    tnet_session_config config;
    uint8_t wire_slot;
    uint32_t is_host, is_observer;
  };
  const Row rows[] = {
      {sesst_config(2, 0), 0, 1, 0},          {sesst_config(4, 2), 2, 0, 0},
      {sesst_config(4, 2, 4, 0, 6), 6, 0, 0},  // a configured slot wins
      {sesst_config(3, 3), 3, 0, 1},           // observer, slot 0: its own seat number
      {sesst_config(3, 3, 4, 0, 7), 7, 0, 1},  // observer on a relay slot
      {sesst_config(8, 8, 4, 0, 8), 8, 0, 1},
  };
  g_sesst_clock_ms = 424242;
  for (const Row &r : rows) {
    tnet_session *s = make(r.config);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->wire_slot, r.wire_slot);
    EXPECT_EQ(s->is_host, r.is_host);
    EXPECT_EQ(s->is_observer, r.is_observer);
    EXPECT_EQ(tnet_session_is_observer(s), int(r.is_observer));
    EXPECT_EQ(s->state, uint32_t{TNET_SESSION_IDLE});
    EXPECT_EQ(s->delay, r.config.input_delay);
    EXPECT_EQ(s->created_ms, 424242u);
    EXPECT_EQ(s->rb_peer_slot, -1);
    EXPECT_EQ(s->taken_slot, -1);
    EXPECT_EQ(s->rb_last_take_from, -1);
    for (uint32_t t : s->contig_tick) EXPECT_EQ(t, 0xFFFFFFFFu);
    EXPECT_EQ(s->transport.kind, uint32_t{TNET_TRANSPORT_NONE});
  }
}

TEST_F(SessionTest, RefusedStartsLeaveTheSessionAsItWas) {
  tnet_session *s = make(sesst_config(2, 1));
  ASSERT_NE(s, nullptr);
  const char *bad_binds[] = {"nonsense", "127.0.0.1:70000", "127.0.0.1:12x"};
  for (const char *bind : bad_binds) {
    SCOPED_TRACE(bind);
    EXPECT_EQ(tnet_session_start_lan(s, bind, nullptr), -1);
    EXPECT_EQ(tnet_session_start_lan_hub(s, bind), -1);
    EXPECT_EQ(s->state, uint32_t{TNET_SESSION_IDLE});
    EXPECT_EQ(s->transport.kind, uint32_t{TNET_TRANSPORT_NONE});
  }
  // A working session keeps its socket and state through a refused restart,
  // an unresolvable peer among them.
  SessTRaw raw;
  ASSERT_EQ(tnet_session_start_lan(s, "127.0.0.1:0", raw.endpoint().c_str()), 0);
  const int32_t sock = s->transport.socket;
  const uint16_t port = sesst_port(s);
  EXPECT_EQ(tnet_session_start_lan(s, "127.0.0.1:0", "peer.invalid:5000"), -1);
  EXPECT_EQ(tnet_session_start_lan(s, "127.0.0.1:0", "127.0.0.1:"), -1);
  EXPECT_EQ(s->transport.socket, sock);
  EXPECT_EQ(sesst_port(s), port);
  EXPECT_EQ(s->state, uint32_t{TNET_SESSION_HELLO});
  tnet_session_pump(s);
  EXPECT_EQ(sesst_count(raw.drain_kinds(), TNET_MSG_HELLO), 1u);
}

TEST_F(SessionTest, IcePathsAreRefusedWithoutChange) {
  tnet_session *s = make(sesst_config(2, 1));
  ASSERT_NE(s, nullptr);
  tnet_ice_signal sig{};
  tnet_session_ice_seat pair{1, nullptr};
  EXPECT_EQ(tnet_session_start_ice(s, nullptr), -1);
  EXPECT_EQ(tnet_session_start_ice_hub(s, nullptr, 2), -1);
  EXPECT_EQ(tnet_session_start_ice_hub_adopt(s, &pair, 1), -1);
  EXPECT_EQ(tnet_session_adopt_ice_agent(s, nullptr), -1);
  EXPECT_EQ(tnet_session_push_signal_from(s, 1, &sig), -1);
  tnet_session_push_signal(s, &sig);
  EXPECT_EQ(s->state, uint32_t{TNET_SESSION_IDLE});
  EXPECT_EQ(s->ice_agent, nullptr);
  EXPECT_EQ(s->hub_seat_mask, 0u);
  EXPECT_EQ(s->transport.kind, uint32_t{TNET_TRANSPORT_NONE});
}

// ---- handshake between real sessions ---------------------------------------

// A guest takes the host's delay from a HELLO it hears before running. A
// listening host hears the guest first: the guest's HELLO and READY arrive
// together, the host leaves hello at once and starts, so no HELLO of the
// host's goes out and each side keeps its own delay.
TEST_F(SessionTest, PairHandshakesAndTheGuestTakesTheHostDelayWhenItHearsIt) {
  struct Row {
    const char *what;
    bool host_listens;
    uint8_t guest_delay;
  };
  const Row rows[] = {{"host dials a listening guest", false, 6}, {"guest dials a listening host", true, 3}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sessions_.clear();
    tnet_session *host = nullptr;
    tnet_session *guest = nullptr;
    if (r.host_listens) {
      host = make_listening(sesst_config(2, 0, 6));
      ASSERT_NE(host, nullptr);
      guest = make_dialing(sesst_config(2, 1, 3), sesst_endpoint(sesst_port(host)));
    } else {
      guest = make_listening(sesst_config(2, 1, 3));
      ASSERT_NE(guest, nullptr);
      host = make_dialing(sesst_config(2, 0, 6), sesst_endpoint(sesst_port(guest)));
    }
    ASSERT_NE(host, nullptr);
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(host->state, uint32_t{TNET_SESSION_HELLO});
    ASSERT_TRUE(
        pump_until({host, guest}, [&] { return tnet_session_is_running(host) && tnet_session_is_running(guest); }));
    EXPECT_EQ(host->start_sent, 1);
    EXPECT_EQ(guest->start_sent, 0);
    EXPECT_EQ(host->delay, 6);
    EXPECT_EQ(guest->delay, r.guest_delay);
    EXPECT_EQ(guest->config.input_delay, r.guest_delay);
    EXPECT_EQ(host->sim_tick, 0u);
    EXPECT_EQ(guest->sim_tick, 0u);
    EXPECT_EQ(host->transport.peer_known, 1u);
    EXPECT_EQ(guest->transport.peer_known, 1u);
    // Both seeded neutral frames for their delay prefix.
    for (tnet_session *s : {host, guest}) {
      for (uint32_t t = 0; t < s->delay; ++t) {
        tnet_input_frame f{};
        ASSERT_EQ(tnet_ring_get(&s->local_ring, t, &f), 1) << t;
        EXPECT_EQ(f.length, 0);
      }
    }
  }
}

TEST_F(SessionTest, ActiveMaskDecidesWhichSeatsTheHostWaitsFor) {
  struct Row {
    const char *what;
    uint32_t mask;
    std::vector<uint8_t> guests;
    bool starts;
  };
  const Row rows[] = {
      {"seats 0 and 2 of three, seat 2 joins", 0b101, {2}, true},
      {"all three seats, only seat 2 joins", 0, {2}, false},
      {"all three seats, both guests join", 0, {1, 2}, true},
      {"seats 0 and 1 of three, seat 1 joins", 0b011, {1}, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sessions_.clear();
    tnet_session *host = make(sesst_config(3, 0, 4, r.mask));
    ASSERT_EQ(tnet_session_start_lan_hub(host, "127.0.0.1:0"), 0);
    std::vector<tnet_session *> all{host};
    for (uint8_t g : r.guests) {
      all.push_back(make_dialing(sesst_config(3, g, 4, r.mask), sesst_endpoint(sesst_port(host))));
      ASSERT_NE(all.back(), nullptr);
    }
    // Every guest is heard and ready long before the bound.
    pump_until(all, [&] {
      for (size_t i = 1; i < all.size(); ++i)
        if (!host->ready[r.guests[i - 1]]) return false;
      return true;
    });
    for (int i = 0; i < 20; ++i) round(all, 10);
    EXPECT_EQ(tnet_session_is_running(host), int(r.starts));
    for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(tnet_session_is_running(all[i]), int(r.starts));
    if (r.mask == 0b101) {
      EXPECT_EQ(host->ready[1], 0);  // never heard, counted as ready
    }
  }
}

TEST_F(SessionTest, ObserverNeverMarksReadyAndNeverSendsInputs) {
  tnet_session *host = make(sesst_config(2, 0));
  ASSERT_EQ(tnet_session_start_lan_hub(host, "127.0.0.1:0"), 0);
  const std::string hub = sesst_endpoint(sesst_port(host));
  tnet_session *guest = make_dialing(sesst_config(2, 1), hub);
  tnet_session *observer = make_dialing(sesst_config(2, 2, 4, 0, 5), hub);
  ASSERT_NE(guest, nullptr);
  ASSERT_NE(observer, nullptr);
  const std::vector<tnet_session *> all{host, guest, observer};
  ASSERT_TRUE(pump_until(all, [&] {
    return tnet_session_is_running(host) && tnet_session_is_running(guest) && tnet_session_is_running(observer);
  }));
  for (int i = 0; i < 50; ++i) round(all, 10);
  for (uint8_t r : observer->ready) EXPECT_EQ(r, 0);
  EXPECT_EQ(observer->input_sent, 0u);
  EXPECT_EQ(host->ready[5], 0);  // its READY names a relay slot, not a seat
  EXPECT_GT(host->seat_rx_ms[5], 0u);
  EXPECT_GT(guest->input_sent + host->input_sent, 0u);
}

// ---- handshake against a crafted peer --------------------------------------

TEST_F(SessionTest, HostAnswersEveryLateReadyWithStart) {
  tnet_session *host = make_listening(sesst_config(3, 0, 4, 0b011));  // seat 2 unoccupied
  ASSERT_NE(host, nullptr);
  SessTRaw guest;
  ASSERT_TRUE(guest.send_to(sesst_port(host), sesst_hello(1, 3, 4)));
  ASSERT_TRUE(guest.send_to(sesst_port(host), sesst_ready(1)));
  round({host}, 10);
  ASSERT_TRUE(tnet_session_is_running(host));
  EXPECT_EQ(sesst_count(guest.drain_kinds(), TNET_MSG_START), 1u);
  // The START was lost: each READY the guest repeats gets one START.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(guest.send_to(sesst_port(host), sesst_ready(1)));
    round({host}, 10);
    EXPECT_EQ(sesst_count(guest.drain_kinds(), TNET_MSG_START), 1u) << i;
  }
  // No READY, no START; nor for a READY naming an unoccupied seat or a
  // relay slot.
  round({host}, 10);
  EXPECT_EQ(sesst_count(guest.drain_kinds(), TNET_MSG_START), 0u);
  for (uint8_t seat : {2, 5}) {
    ASSERT_TRUE(guest.send_to(sesst_port(host), sesst_ready(seat)));
    round({host}, 10);
    EXPECT_EQ(sesst_count(guest.drain_kinds(), TNET_MSG_START), 0u) << int(seat);
  }
}

TEST_F(SessionTest, GuestRepeatsReadyUntilStartAndHelloOnlyInHello) {
  SessTRaw host;
  tnet_session *guest = make_dialing(sesst_config(2, 1), host.endpoint());
  ASSERT_NE(guest, nullptr);
  g_sesst_clock_ms = 5;  // a clock still near zero: nothing was sent yet, so both go out at once
  round({guest}, 0);
  std::vector<uint16_t> k = host.drain_kinds();
  EXPECT_EQ(sesst_count(k, TNET_MSG_HELLO), 1u);
  EXPECT_EQ(sesst_count(k, TNET_MSG_READY), 1u);
  round({guest}, 50);  // not yet 100 ms
  EXPECT_TRUE(host.drain_kinds().empty());
  round({guest}, 50);
  k = host.drain_kinds();
  EXPECT_EQ(sesst_count(k, TNET_MSG_HELLO), 1u);
  EXPECT_EQ(sesst_count(k, TNET_MSG_READY), 1u);
  // The host's HELLO moves the guest to ready: READY repeats, HELLO stops.
  ASSERT_TRUE(host.send_to(sesst_port(guest), sesst_hello(0, 2, 4)));
  round({guest}, 100);
  EXPECT_EQ(guest->state, uint32_t{TNET_SESSION_READY});
  host.drain_kinds();
  for (int i = 0; i < 3; ++i) {
    round({guest}, 100);
    k = host.drain_kinds();
    EXPECT_EQ(sesst_count(k, TNET_MSG_HELLO), 0u);
    EXPECT_EQ(sesst_count(k, TNET_MSG_READY), 1u);
  }
  ASSERT_TRUE(host.send_to(sesst_port(guest), sesst_start(0)));
  round({guest}, 100);
  EXPECT_TRUE(tnet_session_is_running(guest));
  host.drain_kinds();
  for (int i = 0; i < 3; ++i) round({guest}, 100);
  k = host.drain_kinds();
  EXPECT_EQ(sesst_count(k, TNET_MSG_READY), 0u);
  EXPECT_EQ(sesst_count(k, TNET_MSG_HELLO), 0u);
  EXPECT_EQ(sesst_count(k, TNET_MSG_START), 0u);
}

// Running, HELLO goes out only as a keep-alive while inputs are held back
// (suppressed, or a state transfer busy), every 250 ms.
TEST_F(SessionTest, RunningSendsHelloOnlyAsKeepAlive) {
  struct Row {
    const char *what;
    uint32_t suppress, busy;
    size_t hellos;  // over 1000 ms in steps of 50
  };
  const Row rows[] = {{"inputs flowing", 0, 0, 0}, {"inputs suppressed", 1, 0, 4}, {"transfer busy", 0, 1, 4}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sessions_.clear();
    SessTRaw host;
    tnet_session *guest = make_dialing(sesst_config(2, 1), host.endpoint());
    ASSERT_NE(guest, nullptr);
    ASSERT_TRUE(host.send_to(sesst_port(guest), sesst_start(0)));
    round({guest}, 10);
    ASSERT_TRUE(tnet_session_is_running(guest));
    guest->input_send_suppress = r.suppress;
    guest->busy = r.busy;
    host.drain();
    size_t hellos = 0;
    for (int i = 0; i < 20; ++i) {
      round({guest}, 50);
      hellos += sesst_count(host.drain_kinds(), TNET_MSG_HELLO);
    }
    EXPECT_EQ(hellos, r.hellos);
  }
}

TEST_F(SessionTest, HelloDelayIsAdoptedOnlyFromTheHostBeforeRunning) {
  struct Row {
    const char *what;
    uint8_t seat, seats, delay;
    uint8_t expect_delay;
    uint32_t expect_state;
  };
  const Row rows[] = {
      {"host's delay 6", 0, 2, 6, 6, TNET_SESSION_READY},
      {"delay 20 is the top of the range", 0, 2, 20, 20, TNET_SESSION_READY},
      {"delay 21 is out of range", 0, 2, 21, 3, TNET_SESSION_READY},
      {"delay 1 is out of range", 0, 2, 1, 3, TNET_SESSION_READY},
      {"a guest's HELLO", 2, 3, 6, 3, TNET_SESSION_READY},
      {"another seat count", 0, 4, 6, 3, TNET_SESSION_HELLO},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sessions_.clear();
    SessTRaw peer;
    tnet_session *guest = make_dialing(sesst_config(r.seats == 4 ? 2 : r.seats, 1, 3), peer.endpoint());
    ASSERT_NE(guest, nullptr);
    ASSERT_TRUE(peer.send_to(sesst_port(guest), sesst_hello(r.seat, r.seats, r.delay)));
    round({guest}, 10);
    EXPECT_EQ(guest->delay, r.expect_delay);
    EXPECT_EQ(guest->config.input_delay, r.expect_delay);
    EXPECT_EQ(guest->state, r.expect_state);
    uint32_t held = 0;
    for (uint32_t t = 0; t < 32; ++t) {
      tnet_input_frame f{};
      held += tnet_ring_get(&guest->local_ring, t, &f);
    }
    EXPECT_EQ(held, r.expect_delay == 3 ? 0u : uint32_t{r.expect_delay});
  }
}

TEST_F(SessionTest, RunningGuestTakesADelayOnlyAtTickZeroAndSaysSoOncePerProcess) {
  SessTRaw peer;
  tnet_session *guest = make_dialing(sesst_config(2, 1, 3), peer.endpoint());
  ASSERT_NE(guest, nullptr);
  ASSERT_TRUE(peer.send_to(sesst_port(guest), sesst_start(0)));
  round({guest}, 10);
  ASSERT_TRUE(tnet_session_is_running(guest));
  ::testing::internal::CaptureStderr();
  // Running at tick 0: taken, and the raised delay's prefix is seeded.
  ASSERT_TRUE(peer.send_to(sesst_port(guest), sesst_hello(0, 2, 7)));
  round({guest}, 10);
  EXPECT_EQ(guest->delay, 7);
  for (uint32_t t = 0; t < 7; ++t) {
    tnet_input_frame f{};
    EXPECT_EQ(tnet_ring_get(&guest->local_ring, t, &f), 1) << t;
  }
  // Once ticks have run: kept, said once, in this session and in the next.
  guest->sim_tick = 40;
  ASSERT_TRUE(peer.send_to(sesst_port(guest), sesst_hello(0, 2, 8)));
  round({guest}, 10);
  ASSERT_TRUE(peer.send_to(sesst_port(guest), sesst_hello(0, 2, 9)));
  round({guest}, 10);
  tnet_session *second = make_dialing(sesst_config(2, 1, 3), peer.endpoint());
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(peer.send_to(sesst_port(second), sesst_start(0)));
  round({second}, 10);
  second->sim_tick = 5;
  ASSERT_TRUE(peer.send_to(sesst_port(second), sesst_hello(0, 2, 9)));
  round({second}, 10);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarvic-net: HELLO delay mismatch local=7 peer=8 after RUNNING \xE2\x80\x94 not adopting\n");
  EXPECT_EQ(guest->delay, 7);
  EXPECT_EQ(second->delay, 3);
}

// A real pair: the listening host starts without ever sending a HELLO, so the
// host's HELLO with its delay reaches the running guest late (sent here from
// the host's socket). Taken at tick 0, ignored after ticks ran; either way
// both sides go on admitting the same rows.
TEST_F(SessionTest, LateHostDelayKeepsBothSidesAdmitting) {
  struct Row {
    const char *what;
    uint8_t guest_delay;
    uint32_t hello_at_tick;
    uint8_t guest_delay_after;
  };
  const Row rows[] = {
      {"raised at tick 0", 3, 0, 6},
      {"lowered at tick 0", 9, 0, 6},
      {"after ten ticks", 3, 10, 3},
  };
  constexpr uint32_t kTicks = 80;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sessions_.clear();
    hosts_.clear();
    tnet_session *host = make_listening(sesst_config(2, 0, 6));
    ASSERT_NE(host, nullptr);
    tnet_session *guest = make_dialing(sesst_config(2, 1, r.guest_delay), sesst_endpoint(sesst_port(host)));
    ASSERT_NE(guest, nullptr);
    ASSERT_TRUE(
        pump_until({host, guest}, [&] { return tnet_session_is_running(host) && tnet_session_is_running(guest); }));
    ASSERT_EQ(guest->delay, r.guest_delay);
    bool hello_sent = false;
    const auto admitted_all = [&] { return host->sim_tick >= kTicks && guest->sim_tick >= kTicks; };
    for (int i = 0; i < 20 * kSessTRounds && !admitted_all(); ++i) {
      if (!hello_sent && guest->sim_tick == r.hello_at_tick) {
        const SessTBytes hello = sesst_hello(0, 2, 6);
        ASSERT_EQ(tnet_transport_send(&host->transport, hello.data(), hello.size()), int(hello.size()));
        hello_sent = true;
      }
      round({host, guest}, 2);
      for (tnet_session *s : {host, guest}) {
        if (s->sim_tick < kTicks && tnet_session_try_admit(s, s->sim_tick)) tnet_session_advance(s);
      }
    }
    ASSERT_TRUE(admitted_all()) << "host at " << host->sim_tick << ", guest at " << guest->sim_tick;
    EXPECT_EQ(guest->delay, r.guest_delay_after);
    EXPECT_EQ(hosts_[0]->published, kTicks);
    EXPECT_EQ(hosts_[1]->published, kTicks);
    EXPECT_EQ(hosts_[0]->row_hashes, hosts_[1]->row_hashes);
  }
}

TEST_F(SessionTest, PeerOfAnotherWireVersionIsNeverLinked) {
  struct Row {
    uint8_t version;
    uint8_t recorded;
    const char *line;
  };
  const Row rows[] = {
      {3, 3,
       "tarvic-net: peer slot 1 speaks wire version 3, this build 2 \xE2\x80\x94 not linking (update both to the same "
       "build)\n"},
      {0, 255,
       "tarvic-net: peer slot 1 speaks wire version 0, this build 2 \xE2\x80\x94 not linking (update both to the same "
       "build)\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(int(r.version));
    sessions_.clear();
    tnet_session *host = make_listening(sesst_config(2, 0));
    ASSERT_NE(host, nullptr);
    SessTRaw guest;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(guest.send_to(sesst_port(host), sesst_hello(1, 2, 4, r.version)));
      ASSERT_TRUE(guest.send_to(sesst_port(host), sesst_ready(1)));
      round({host}, 100);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.line);
    EXPECT_EQ(host->peer_wire_version, r.recorded);
    EXPECT_EQ(host->state, uint32_t{TNET_SESSION_HELLO});
    EXPECT_EQ(host->start_sent, 0);
    EXPECT_EQ(sesst_count(guest.drain_kinds(), TNET_MSG_START), 0u);
  }
  // A guest that heard another version from the host takes no START from it.
  sessions_.clear();
  SessTRaw host;
  tnet_session *guest = make_dialing(sesst_config(2, 1), host.endpoint());
  ASSERT_NE(guest, nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host.send_to(sesst_port(guest), sesst_hello(0, 2, 4, 3)));
  ASSERT_TRUE(host.send_to(sesst_port(guest), sesst_start(0)));
  round({guest}, 10);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("peer slot 0 speaks wire version 3"), std::string::npos);
  EXPECT_FALSE(tnet_session_is_running(guest));
  EXPECT_EQ(guest->state, uint32_t{TNET_SESSION_HELLO});
}

TEST_F(SessionTest, HostTakesNoStart) {
  tnet_session *host = make_listening(sesst_config(2, 0));
  ASSERT_NE(host, nullptr);
  SessTRaw guest;
  ASSERT_TRUE(guest.send_to(sesst_port(host), sesst_start(0)));
  round({host}, 10);
  EXPECT_FALSE(tnet_session_is_running(host));
  EXPECT_EQ(host->rx_count, 1u);  // a valid datagram all the same
}

// ---- BYE --------------------------------------------------------------------

TEST_F(SessionTest, SendByeGivesThreeIdenticalDatagrams) {
  tnet_session *s = make(sesst_config(3, 2, 4, 0, 6));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tnet_session_send_bye(s), -1);  // no transport
  EXPECT_EQ(tnet_session_send_bye(nullptr), -1);
  SessTRaw peer;
  ASSERT_EQ(tnet_session_start_lan(s, "127.0.0.1:0", peer.endpoint().c_str()), 0);
  ASSERT_EQ(tnet_session_send_bye(s), 0);
  const std::vector<SessTBytes> got = peer.drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[1], got[2]);
  auto m = std::make_unique<tnet_msg>();
  ASSERT_EQ(tnet_proto_decode(got[0].data(), got[0].size(), kSessTMagic, m.get()), 0);
  EXPECT_EQ(m->kind, TNET_MSG_BYE);
  EXPECT_EQ(m->sender_seat, 6);  // the wire slot
  EXPECT_EQ(m->session_id, kSessTId);
}

TEST_F(SessionTest, ByeMarksTheSenderGoneButNotOurOwnSlot) {
  tnet_session *s = make_listening(sesst_config(4, 1));
  ASSERT_NE(s, nullptr);
  SessTRaw peer;
  ASSERT_TRUE(peer.send_to(sesst_port(s), sesst_bye(1)));  // names our own slot
  round({s}, 10);
  EXPECT_EQ(s->bye_seen, 0u);
  EXPECT_EQ(s->gone_mask, 0u);
  ASSERT_TRUE(peer.send_to(sesst_port(s), sesst_bye(3)));
  ASSERT_TRUE(peer.send_to(sesst_port(s), sesst_bye(9)));  // beyond the mask: only bye_seen
  round({s}, 10);
  EXPECT_EQ(s->bye_seen, 1u);
  EXPECT_EQ(s->gone_mask, 1u << 3);
  EXPECT_EQ(tnet_session_peer_gone(s, 3), 1);
  EXPECT_EQ(tnet_session_peer_gone(s, 2), 0);
}

// ---- receive loop -----------------------------------------------------------

// Undecodable datagrams, another magic or session id and a stale epoch are
// dropped before they count: no liveness, no learned peer.
TEST_F(SessionTest, ReceiveLoopDropsBadDatagramsWithoutAnyChange) {
  const SessTBytes ready = sesst_ready(1);
  SessTBytes bad_trailer = ready;
  bad_trailer.back() ^= 0x01;
  SessTBytes other_magic = ready;
  le_bytes::put32(other_magic.data(), 0x12345678u);
  le_bytes::put32(other_magic.data() + other_magic.size() - 4,
                  tnet_proto_checksum(other_magic.data(), other_magic.size() - 4));
  struct Row {
    const char *what;
    SessTBytes wire;
  };
  const Row rows[] = {
      {"bad trailer", bad_trailer},
      {"another magic", other_magic},
      {"another session id", sesst_ready(1, kSessTId + 1)},
      {"truncated", SessTBytes(ready.begin(), ready.begin() + 12)},
      {"INPUT of another epoch", sesst_input(1, 1, 5)},
      {"RB_RESOLVED of another epoch", sesst_resolved(1, 3)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    sessions_.clear();
    tnet_session *s = make_listening(sesst_config(2, 0));
    ASSERT_NE(s, nullptr);
    SessTRaw peer;
    for (int i = 0; i < 3; ++i) peer.send_to(sesst_port(s), r.wire);
    round({s}, 10);
    EXPECT_EQ(s->rx_count, 0u);
    EXPECT_EQ(s->last_rx_ms, 0u);
    EXPECT_EQ(s->seat_rx_ms[1], 0u);
    EXPECT_EQ(s->ready[1], 0);
    EXPECT_EQ(s->transport.peer_known, 0u);
    EXPECT_TRUE(peer.drain().empty());  // the listening session has no one to talk to
    // The same socket's first valid datagram is taken and teaches the peer.
    ASSERT_TRUE(peer.send_to(sesst_port(s), sesst_ready(1)));
    round({s}, 10);
    EXPECT_EQ(s->rx_count, 1u);
    EXPECT_EQ(s->transport.peer_known, 1u);
    EXPECT_EQ(s->ready[1], 1);
  }
}

TEST_F(SessionTest, ReceiveLoopStampsSendersAndChecksRollbackEpochs) {
  tnet_session *s = make_listening(sesst_config(4, 0));
  ASSERT_NE(s, nullptr);
  s->rb_epoch = 5;
  SessTRaw peer;
  struct Row {
    const char *what;
    SessTBytes wire;
    bool counted;
    int stamped_seat;  // -1: none
  };
  uint8_t b[TNET_PROTO_MAX_DATAGRAM];
  const Row rows[] = {
      {"RB_RESOLVED tagged with the epoch", sesst_resolved(2, 5), true, 2},
      {"RB_RESOLVED untagged", sesst_resolved(2, -1), false, -1},
      {"RB_RESOLVED of the last epoch", sesst_resolved(2, 4), false, -1},
      {"INPUT of the epoch", sesst_input(3, 5, 1), true, 3},
      {"INPUT of epoch 0", sesst_input(3, 0, 1), false, -1},
      {"START: seat 0", sesst_start(0), true, -1},  // seat 0 is our own wire slot
      {"DELAY_SYNC: no seat", sesst_wire(tnet_proto_encode_delay_sync(b, sizeof b, kSessTMagic, kSessTId, 4, 99), b),
       true, -1},
      {"STATE_ACK: dropped after it counted",
       sesst_wire(tnet_proto_encode_state_ack(b, sizeof b, kSessTMagic, kSessTId, 1, 7, 0), b), true, 1},
      {"MODSET: dropped after it counted",
       sesst_wire(tnet_proto_encode_modset(b, sizeof b, kSessTMagic, kSessTId, 2, "x"), b), true, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::memset(s->seat_rx_ms, 0, sizeof s->seat_rx_ms);
    const uint32_t before = s->rx_count;
    const uint64_t last_before = s->last_rx_ms;
    ASSERT_TRUE(peer.send_to(sesst_port(s), r.wire));
    round({s}, 10);
    EXPECT_EQ(s->rx_count, before + (r.counted ? 1u : 0u));
    EXPECT_EQ(s->last_rx_ms, r.counted ? uint64_t(g_sesst_clock_ms) : last_before);
    for (int seat = 0; seat < 8; ++seat) {
      EXPECT_EQ(s->seat_rx_ms[seat], seat == r.stamped_seat ? uint64_t(g_sesst_clock_ms) : 0u) << seat;
    }
  }
}

// ---- sending ----------------------------------------------------------------

TEST_F(SessionTest, SendingTagsRollbackControlWithTheEpoch) {
  SessTRaw peer;
  tnet_session *s = make_dialing(sesst_config(2, 0), peer.endpoint());
  ASSERT_NE(s, nullptr);
  s->rb_epoch = 0x1234;
  uint8_t b[TNET_PROTO_MAX_DATAGRAM];
  const int resolved = tnet_proto_encode_rb_resolved(b, sizeof b, kSessTMagic, kSessTId, 0, 42);
  ASSERT_GT(tnet_sess_send(s, b, resolved), 0);
  const int bye = tnet_proto_encode_bye(b, sizeof b, kSessTMagic, kSessTId, 0);
  ASSERT_GT(tnet_sess_send(s, b, bye), 0);
  EXPECT_EQ(tnet_sess_send(s, b, -1), -1);  // an encoder failure sends nothing
  EXPECT_EQ(tnet_sess_send(s, b, 0), -1);
  EXPECT_EQ(tnet_sess_send(s, nullptr, 18), -1);
  const std::vector<SessTBytes> got = peer.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), size_t(resolved) + 2);
  EXPECT_EQ(got[1].size(), size_t(bye));
  auto m = std::make_unique<tnet_msg>();
  ASSERT_EQ(tnet_proto_decode(got[0].data(), got[0].size(), kSessTMagic, m.get()), 0);
  EXPECT_EQ(m->kind, TNET_MSG_RB_RESOLVED);
  EXPECT_EQ(m->wire_epoch, 0x1234);
  EXPECT_EQ(m->resolved_tick, 42u);
}

TEST_F(SessionTest, WaitRecvReportsAWaitingDatagram) {
  tnet_session *s = make(sesst_config(2, 0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tnet_session_wait_recv(s, 0), 0);  // no transport
  EXPECT_EQ(tnet_session_wait_recv(nullptr, 0), 0);
  ASSERT_EQ(tnet_session_start_lan(s, "127.0.0.1:0", nullptr), 0);
  EXPECT_EQ(tnet_session_wait_recv(s, -5), 0);
  SessTRaw peer;
  ASSERT_TRUE(peer.send_to(sesst_port(s), sesst_ready(1)));
  EXPECT_EQ(tnet_session_wait_recv(s, 10000), 1);  // returns as soon as it is readable
  round({s}, 10);
  EXPECT_EQ(s->rx_count, 1u);
  EXPECT_EQ(tnet_session_wait_recv(s, 0), 0);
}

TEST(SessionLibrary, VersionAndChecksum) {
  EXPECT_STREQ(tnet_version_string(), "0.1.0");
  const char text[] = "kelvantor";
  EXPECT_EQ(tnet_checksum(text, 9), tnet_proto_checksum(text, 9));
  EXPECT_EQ(tnet_checksum(nullptr, 0), 0x811C9DC5u);
  EXPECT_EQ(tnet_checksum("a", 1), 0xE40C292Cu);  // FNV-1a-32 of "a"
}

}  // namespace
