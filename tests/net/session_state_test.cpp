// State transfer between sessions: the blob matrix over a loopback pair and a
// LAN-hub trio (clean and with simulated loss), the roles and ids, the
// window over UDP and over the single-ICE transport kind (an in-memory pair
// behind the transport's send and receive), a relay that flips a data byte
// under a recomputed datagram checksum, chunks at wrong offsets or of wrong
// lengths, repeated STATE_BEGINs, lost final acknowledgements, probes and
// departed peers, and 8 MiB between two network namespaces whose nftables
// rules drop a tenth of the datagrams. Time is the test clock; every loop is
// bounded in rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "net/link_sim.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"
#include "session_harness.h"
#include "support/netns.h"

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

constexpr uint32_t kStSession = 0x57A7E;
constexpr uint32_t kStBig = TNET_STATE_BLOB_MAX;

std::vector<uint8_t> st_blob(size_t size, uint32_t seed) {
  std::vector<uint8_t> b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t &v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return b;
}

// Pumps every session once per round and moves the clock 1 ms, until `done`
// holds; false when it never did within `rounds`.
bool st_run(TestClock &clock, const std::vector<LockstepSeat *> &seats, const std::function<bool()> &done, int rounds,
            const std::function<void()> &each = {}) {
  for (int i = 0; i < rounds; ++i) {
    if (done()) return true;
    for (LockstepSeat *s : seats) tnet_session_pump(s->session);
    if (each) each();
    clock.advance(1);
  }
  return done();
}

bool st_all_running(const std::vector<LockstepSeat *> &seats) {
  for (LockstepSeat *s : seats)
    if (!tnet_session_is_running(s->session)) return false;
  return true;
}

// ---- The in-memory pair: the single-ICE transport kind ------------------------

struct StPipe {
  std::deque<std::vector<uint8_t>> queue[2];
  // Sees every datagram sent from side `from`; false drops it.
  std::function<bool(int from, std::vector<uint8_t> &d)> filter;
};

struct StPipeEnd {
  StPipe *pipe;
  int side;
};

int32_t st_pipe_send(void *ctx, const void *data, size_t length) {
  auto *end = static_cast<StPipeEnd *>(ctx);
  std::vector<uint8_t> d(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
  if (!end->pipe->filter || end->pipe->filter(end->side, d)) end->pipe->queue[1 - end->side].push_back(std::move(d));
  return static_cast<int32_t>(length);
}

int32_t st_pipe_recv(void *ctx, void *buf, size_t cap, size_t *out_len) {
  auto *end = static_cast<StPipeEnd *>(ctx);
  auto &q = end->pipe->queue[end->side];
  if (q.empty()) return 1;
  const std::vector<uint8_t> d = std::move(q.front());
  q.pop_front();
  const size_t n = d.size() < cap ? d.size() : cap;
  std::memcpy(buf, d.data(), n);
  *out_len = n;
  return 0;
}

// Rewrites a datagram's trailer after its bytes were changed.
void st_reseal(std::vector<uint8_t> &d) {
  le_bytes::put32(d.data() + d.size() - 4, tnet_proto_checksum(d.data(), d.size() - 4));
}

uint16_t st_kind(const std::vector<uint8_t> &d) { return d.size() >= 6 ? le_bytes::get16(d.data() + 4) : 0; }

bool st_decode(const std::vector<uint8_t> &d, tnet_msg *m) {
  return tnet_proto_decode(d.data(), d.size(), TNET_PROTO_MAGIC, m) == 0;
}

// Two sessions of `seats` seats (0 and 1) joined by a pipe, forced running:
// the ICE path has no start of its own here.
struct StIcePair {
  TestClock clock;
  LockstepSeat host, guest;
  StPipe pipe;
  StPipeEnd ends[2] = {{&pipe, 0}, {&pipe, 1}};

  bool make(uint32_t seats = 2) {
    if (!host.create(seats, 0, 2, 2, kStSession, &clock) || !guest.create(seats, 1, 2, 2, kStSession, &clock))
      return false;
    if (tnet_transport_start_ice(&host.session->transport, st_pipe_send, st_pipe_recv, &ends[0]) != 0) return false;
    if (tnet_transport_start_ice(&guest.session->transport, st_pipe_send, st_pipe_recv, &ends[1]) != 0) return false;
    host.session->state = TNET_SESSION_RUNNING;
    guest.session->state = TNET_SESSION_RUNNING;
    return true;
  }
  bool run(const std::function<bool()> &done, int rounds, const std::function<void()> &each = {}) {
    return st_run(clock, {&host, &guest}, done, rounds, each);
  }
};

// ---- Loopback UDP: a pair and a LAN-hub trio ------------------------------------

struct StUdpMatch {
  TestClock clock;
  LockstepSeat seat[3];
  std::vector<LockstepSeat *> all;

  // Two seats direct, or three through the host's LAN hub; loss in percent
  // on every receive.
  bool make(uint32_t seats, uint32_t loss, uint32_t seed) {
    for (uint32_t i = 0; i < seats; ++i) {
      if (!seat[i].create(seats, i, 2, 2, kStSession, &clock)) return false;
      all.push_back(&seat[i]);
    }
    if (seats == 2) {
      if (!rb_script::start_loopback_pair(seat[0], seat[1])) return false;
    } else {
      if (tnet_session_start_lan_hub(seat[0].session, "127.0.0.1:0") != 0) return false;
      const std::string hub = rb_script::loopback_endpoint(seat[0].session);
      for (uint32_t i = 1; i < seats; ++i)
        if (tnet_session_start_lan(seat[i].session, "127.0.0.1:0", hub.c_str()) != 0) return false;
    }
    if (loss)
      for (uint32_t i = 0; i < seats; ++i)
        tnet_transport_attach_sim(&seat[i].session->transport, tnet_link_sim_create(0, 0, loss, seed + i));
    return st_run(
        clock, all, [&] { return st_all_running(all); }, 5000);
  }
};

// Every session's busy flag and busy answer are clear.
void st_expect_idle(const std::vector<LockstepSeat *> &seats, const std::string &what) {
  for (LockstepSeat *s : seats) {
    EXPECT_EQ(s->session->busy, 0u) << what << " seat " << s->seat;
    EXPECT_EQ(tnet_session_state_busy(s->session), 0) << what << " seat " << s->seat;
  }
}

// Sends `blob` from seat `from` (kind 0 from the host, 5 from a guest) and
// runs until every session holds it ready; then takes and checks it
// everywhere and finishes. The sender never reports complete while a
// receiver's slot is unchecked.
void st_move_blob(StUdpMatch &m, uint32_t from, const std::vector<uint8_t> &blob, int rounds, const std::string &what) {
  const uint8_t kind = from == 0 ? 0 : TNET_STATE_KIND_GUEST;
  tnet_session *sender = m.seat[from].session;
  ASSERT_EQ(tnet_session_state_begin(sender, kind, 3, blob.data(), blob.size()), 0) << what;
  const uint32_t receivers = sender->tx_receivers;
  bool early = false;
  const bool done = st_run(
      m.clock, m.all,
      [&] {
        if (!sender->tx_complete) return false;
        for (uint32_t r = 0; r < 3; ++r)
          if ((receivers >> r) & 1u && !m.seat[r].session->rx[from].complete) return false;
        return true;
      },
      rounds,
      [&] {
        if (!sender->tx_complete) return;
        for (uint32_t r = 0; r < 3; ++r)
          if ((receivers >> r) & 1u && !m.seat[r].session->rx[from].complete) early = true;
      });
  ASSERT_TRUE(done) << what << ": acked " << tnet_session_state_pending_receivers(sender);
  EXPECT_FALSE(early) << what;
  uint8_t k = 0, aux = 0;
  uint8_t *data = nullptr;
  size_t size = 0;
  int32_t seat = -1;
  ASSERT_EQ(tnet_session_state_take_ready_from(sender, &seat, &k, &aux, &data, &size), 1) << what;
  EXPECT_EQ(seat, static_cast<int32_t>(from));
  EXPECT_EQ(size, blob.size());
  tnet_session_state_finish(sender, 0);
  for (uint32_t r = 0; r < 3; ++r) {
    if (!((receivers >> r) & 1u)) continue;
    ASSERT_EQ(tnet_session_state_take_ready_from(m.seat[r].session, &seat, &k, &aux, &data, &size), 1) << what;
    EXPECT_EQ(seat, static_cast<int32_t>(from)) << what;
    EXPECT_EQ(k, kind);
    EXPECT_EQ(aux, 3);
    ASSERT_EQ(size, blob.size()) << what;
    EXPECT_EQ(std::memcmp(data, blob.data(), size), 0) << what << " receiver " << r;
    EXPECT_EQ(tnet_checksum(data, size), tnet_checksum(blob.data(), blob.size()));
    tnet_session_state_finish(m.seat[r].session, 0);
  }
  st_expect_idle(m.all, what);
}

// ---- The blob matrix ------------------------------------------------------------

struct StMatrixRow {
  uint32_t seats;
  uint32_t loss;
};

class StateBlobMatrix : public ::testing::TestWithParam<StMatrixRow> {};

TEST_P(StateBlobMatrix, EverySizeArrivesEqualAndBusyClears) {
  const StMatrixRow row = GetParam();
  StUdpMatch m;
  ASSERT_TRUE(m.make(row.seats, row.loss, 11));
  const size_t sizes[] = {1, 1120, 1121, 65536, kStBig};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    const std::string what =
        std::to_string(row.seats) + " seats, loss " + std::to_string(row.loss) + ", size " + std::to_string(size);
    st_move_blob(m, 0, st_blob(size, seed++), 400000, what);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // A guest's kind-5 blob goes to the host alone.
  st_move_blob(m, row.seats - 1, st_blob(70000, 99), 100000, "kind 5");
  EXPECT_EQ(m.seat[0].session->tx_window, 0u) << "nothing outgoing left on the host";
}

INSTANTIATE_TEST_SUITE_P(Rows, StateBlobMatrix,
                         ::testing::Values(StMatrixRow{2, 0}, StMatrixRow{2, 10}, StMatrixRow{3, 0},
                                           StMatrixRow{3, 10}),
                         [](const ::testing::TestParamInfo<StMatrixRow> &info) {
                           return (info.param.seats == 2 ? std::string("Pair") : std::string("HubTrio")) +
                                  (info.param.loss ? "Loss" + std::to_string(info.param.loss) : "Clean");
                         });

TEST(StateTransfer, ChunkCountsAndRefusedSizes) {
  StIcePair p;
  ASSERT_TRUE(p.make());
  std::vector<uint32_t> lengths;
  p.pipe.filter = [&](int from, std::vector<uint8_t> &d) {
    tnet_msg m;
    if (from == 0 && st_kind(d) == TNET_MSG_STATE_CHUNK && st_decode(d, &m)) lengths.push_back(m.data_length);
    return true;
  };
  const struct {
    size_t size;
    std::vector<uint32_t> lengths;
  } rows[] = {{1120, {1120}}, {1121, {1120, 1}}, {1, {1}}};
  for (const auto &row : rows) {
    lengths.clear();
    const std::vector<uint8_t> blob = st_blob(row.size, 5);
    ASSERT_EQ(tnet_session_state_begin(p.host.session, 0, 0, blob.data(), blob.size()), 0);
    ASSERT_TRUE(p.run([&] { return p.host.session->tx_complete != 0; }, 2000)) << row.size;
    EXPECT_EQ(lengths, row.lengths) << row.size;
    tnet_session_state_finish(p.host.session, 0);
    tnet_session_state_finish(p.guest.session, 0);
  }
  // 8 MiB + 1, 0 bytes and no data are refused and change nothing.
  const std::vector<uint8_t> big(kStBig + 1, 7);
  EXPECT_EQ(tnet_session_state_begin(p.host.session, 0, 0, big.data(), big.size()), -1);
  EXPECT_EQ(tnet_session_state_begin(p.host.session, 0, 0, big.data(), 0), -1);
  EXPECT_EQ(tnet_session_state_begin(p.host.session, 0, 0, nullptr, 10), -1);
  EXPECT_EQ(p.host.session->tx_active, 0u);
  EXPECT_EQ(p.host.session->busy, 0u);
}

// Two namespaces joined by a veth pair, each dropping 10 % of the session's
// UDP at random in its nftables rules; both sessions live in this thread
// (each socket was made inside its namespace).
TEST(StateTransfer, EightMiBBetweenTwoNamespacesWithTenPercentDropped) {
  kelvantor::test::NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string a = lab.add_namespace("st-a");
  const std::string b = lab.add_namespace("st-b");
  ASSERT_TRUE(lab.add_veth(a, "v0", b, "v0")) << lab.error();
  ASSERT_TRUE(lab.add_address(a, "v0", "10.77.6.1/24")) << lab.error();
  ASSERT_TRUE(lab.add_address(b, "v0", "10.77.6.2/24")) << lab.error();
  TestClock clock;
  LockstepSeat host, guest;
  ASSERT_TRUE(host.create(2, 0, 2, 2, kStSession, &clock));
  ASSERT_TRUE(guest.create(2, 1, 2, 2, kStSession, &clock));
  int started = -1;
  ASSERT_TRUE(lab.run_inside(a, [&] { started = tnet_session_start_lan(host.session, "10.77.6.1:0", nullptr); }));
  ASSERT_EQ(started, 0);
  const uint16_t port = rb_script::bound_port(host.session->transport.socket);
  const std::string peer = "10.77.6.1:" + std::to_string(port);
  ASSERT_TRUE(lab.run_inside(b, [&] { started = tnet_session_start_lan(guest.session, "10.77.6.2:0", peer.c_str()); }));
  ASSERT_EQ(started, 0);
  ASSERT_TRUE(lab.drop_udp_random(a, port, 10)) << lab.error();
  ASSERT_TRUE(lab.drop_udp_random(b, port, 10)) << lab.error();
  const std::vector<LockstepSeat *> both = {&host, &guest};
  ASSERT_TRUE(st_run(
      clock, both, [&] { return st_all_running(both); }, 20000));
  const std::vector<uint8_t> blob = st_blob(kStBig, 77);
  ASSERT_EQ(tnet_session_state_begin(host.session, 0, 0, blob.data(), blob.size()), 0);
  bool early = false;
  ASSERT_TRUE(st_run(
      clock, both, [&] { return host.session->tx_complete != 0; }, 2000000,
      [&] { early = early || (host.session->tx_complete && !guest.session->rx[0].complete); }))
      << "acknowledged " << host.session->tx_acked[1];
  EXPECT_FALSE(early);
  uint8_t *data = nullptr;
  size_t size = 0;
  ASSERT_EQ(tnet_session_state_take_ready(guest.session, nullptr, nullptr, &data, &size), 1);
  ASSERT_EQ(size, blob.size());
  EXPECT_EQ(std::memcmp(data, blob.data(), size), 0);
  tnet_session_state_finish(guest.session, 0);
  tnet_session_state_finish(host.session, 0);
  st_expect_idle(both, "namespaces");
}

// ---- Roles and ids ------------------------------------------------------------------

TEST(StateTransfer, RolesAndIds) {
  TestClock clock;
  LockstepSeat host, guest3;
  ASSERT_TRUE(host.create(4, 0, 2, 2, kStSession, &clock));
  ASSERT_TRUE(guest3.create(4, 3, 2, 2, kStSession, &clock));
  StPipe pipe;
  StPipeEnd ends[2] = {{&pipe, 0}, {&pipe, 1}};
  ASSERT_EQ(tnet_transport_start_ice(&host.session->transport, st_pipe_send, st_pipe_recv, &ends[0]), 0);
  ASSERT_EQ(tnet_transport_start_ice(&guest3.session->transport, st_pipe_send, st_pipe_recv, &ends[1]), 0);
  host.session->state = TNET_SESSION_RUNNING;
  guest3.session->state = TNET_SESSION_RUNNING;
  const std::vector<uint8_t> blob = st_blob(100, 3);
  // The wrong kind for the role is refused.
  EXPECT_EQ(tnet_session_state_begin(host.session, TNET_STATE_KIND_GUEST, 0, blob.data(), blob.size()), -1);
  EXPECT_EQ(tnet_session_state_begin(guest3.session, 0, 0, blob.data(), blob.size()), -1);
  EXPECT_EQ(tnet_session_state_begin(guest3.session, 7, 0, blob.data(), blob.size()), -1);
  EXPECT_EQ(guest3.session->tx_active, 0u);
  ASSERT_EQ(tnet_session_state_begin(guest3.session, TNET_STATE_KIND_GUEST, 1, blob.data(), blob.size()), 0);
  const uint32_t id = guest3.session->tx_id;
  EXPECT_EQ((id >> 24) & 0x3Fu, 2u);
  EXPECT_NE(id & 0x40000000u, 0u);
  EXPECT_EQ(guest3.session->tx_receivers, 1u);
  // A second begin while one runs is refused.
  EXPECT_EQ(tnet_session_state_begin(guest3.session, TNET_STATE_KIND_GUEST, 1, blob.data(), blob.size()), -1);
  ASSERT_TRUE(st_run(
      clock, {&host, &guest3}, [&] { return guest3.session->tx_complete != 0; }, 1000));
  EXPECT_EQ(host.session->rx[3].complete, 1u);
  EXPECT_EQ(tnet_session_state_inbound_mask(host.session), 1u << 3);
}

// A guest takes a kind-0 STATE_BEGIN only from seat 0, and the host no kind
// other than 5; nothing is allocated for a refused one.
TEST(StateTransfer, ForeignBeginsAllocateNothing) {
  StIcePair p;
  ASSERT_TRUE(p.make(3));
  struct Row {
    tnet_session *to;
    uint8_t from;
    uint8_t kind;
    uint32_t id;
    uint32_t size;
    bool taken;
  };
  const Row rows[] = {
      {p.guest.session, 2, 0, 9, 100, false},                      // a guest pushing a snapshot into another guest
      {p.guest.session, 2, TNET_STATE_KIND_GUEST, 9, 100, false},  // kind 5 is for the host
      {p.host.session, 1, 0, 9, 100, false},                       // the host takes only kind 5
      {p.host.session, 0, TNET_STATE_KIND_GUEST, 9, 100, false},   // its own seat
      {p.guest.session, 0, 0, 0, 100, false},                      // id 0
      {p.guest.session, 0, 0, 9, kStBig + 1, false},               // too large
      {p.guest.session, 0, 0, 9, 0, false},                        // empty
      {p.guest.session, 0, 9, 9, 100, false},                      // no such kind
      {p.guest.session, 0, 0, 9, 100, true},
  };
  for (const Row &r : rows) {
    tnet_msg m{};
    m.kind = TNET_MSG_STATE_BEGIN;
    m.state_kind = r.kind;
    m.transfer_id = r.id;
    m.state_size = r.size;
    m.state_digest = 1;
    tnet_sess_on_state(r.to, &m, r.from, 5);
    const bool has = r.to->rx[r.from].active != 0;
    EXPECT_EQ(has, r.taken) << "from " << int(r.from) << " kind " << int(r.kind) << " size " << r.size;
    EXPECT_EQ(r.to->rx[r.from].data != nullptr, r.taken);
    EXPECT_EQ(r.to->busy != 0, r.taken);
  }
}

// ---- Window ------------------------------------------------------------------------

TEST(StateWindow, OneSilentReceiverOverIceShrinksAndIsRemembered) {
  StIcePair p;
  ASSERT_TRUE(p.make(3));  // seat 2 is a receiver nobody hears from
  const std::vector<uint8_t> blob = st_blob(65536, 8);
  ASSERT_EQ(tnet_session_state_begin(p.host.session, 0, 0, blob.data(), blob.size()), 0);
  tnet_session *h = p.host.session;
  EXPECT_EQ(h->tx_receivers, 6u);
  EXPECT_EQ(h->tx_window, 32768u);
  EXPECT_EQ(h->tx_chunks, 16u);
  EXPECT_EQ(h->tx_timeout_ms, 80u);
  ASSERT_TRUE(p.run([&] { return h->tx_timeout_ms == 180u && h->tx_window == 8192u && h->tx_chunks == 4u; }, 5000));
  // The sender keeps going back to the silent receiver's 0 and never sends
  // past the shrunken window (the last chunk starts below 8192).
  uint32_t highest = 0;
  p.run([] { return false; }, 400, [&] { highest = h->tx_cursor > highest ? h->tx_cursor : highest; });
  EXPECT_EQ(highest, 8960u);
  EXPECT_EQ(h->learned_window, 8192u);
  EXPECT_EQ(h->learned_chunks, 4u);
  uint32_t acked = 0, size = 0;
  ASSERT_EQ(tnet_session_state_progress(h, 1, &acked, &size), 1);
  EXPECT_EQ(acked, 33600u) << "seat 1 holds the first window of 32768 bytes (30 chunks)";
  EXPECT_EQ(size, 65536u);
  EXPECT_EQ(tnet_session_state_pending_receivers(h), 6u);
  tnet_session_stats st;
  tnet_session_get_stats(h, &st);
  EXPECT_EQ(st.xfer_active, 1u);
  EXPECT_EQ(st.xfer_outgoing, 1);
  EXPECT_EQ(st.xfer_size, 65536u);
  EXPECT_EQ(st.xfer_done, 0u) << "the smallest acknowledgement";
  EXPECT_EQ(st.xfer_receivers, 6);
  EXPECT_EQ(st.xfer_done_mask, 0);
  tnet_session_get_stats(p.guest.session, &st);
  EXPECT_EQ(st.xfer_active, 1u);
  EXPECT_EQ(st.xfer_outgoing, 0);
  EXPECT_EQ(st.inbound_mask, 1u);
  EXPECT_EQ(st.xfer_done, 33600u);
  // The silent seat leaves: the transfer completes with seat 1 alone.
  EXPECT_EQ(tnet_session_state_drop_peer(h, 2), 1);
  EXPECT_EQ(tnet_session_state_drop_peer(h, 2), 0);
  EXPECT_EQ(tnet_session_state_progress(h, 2, nullptr, nullptr), 0);
  ASSERT_TRUE(p.run([&] { return h->tx_complete != 0; }, 5000));
  EXPECT_EQ(std::memcmp(p.guest.session->rx[0].data, blob.data(), blob.size()), 0);
  tnet_session_state_finish(h, 0);
  tnet_session_state_finish(p.guest.session, 0);
  // The next transfer starts from the remembered values (within the bounds).
  const uint32_t learned = h->learned_window;
  ASSERT_EQ(tnet_session_state_begin(h, 0, 0, blob.data(), blob.size()), 0);
  EXPECT_EQ(h->tx_window, learned < 32768u ? 32768u : learned > 262144u ? 262144u : learned);
}

TEST(StateWindow, OneSilentReceiverOverUdpKeepsTheLanWindow) {
  TestClock clock;
  LockstepSeat host, guest;
  ASSERT_TRUE(host.create(3, 0, 2, 2, kStSession, &clock));
  ASSERT_TRUE(guest.create(3, 1, 2, 2, kStSession, &clock));
  ASSERT_EQ(tnet_session_start_lan(guest.session, "127.0.0.1:0", nullptr), 0);
  ASSERT_EQ(tnet_session_start_lan(host.session, "127.0.0.1:0", rb_script::loopback_endpoint(guest.session).c_str()),
            0);
  host.session->state = TNET_SESSION_RUNNING;
  guest.session->state = TNET_SESSION_RUNNING;
  const std::vector<uint8_t> blob = st_blob(600000, 9);
  ASSERT_EQ(tnet_session_state_begin(host.session, 0, 0, blob.data(), blob.size()), 0);
  tnet_session *h = host.session;
  bool changed = false;
  st_run(
      clock, {&host, &guest}, [] { return false; }, 600,
      [&] { changed = changed || h->tx_window != 262144u || h->tx_chunks != 128u || h->tx_timeout_ms != 40u; });
  EXPECT_FALSE(changed);
  EXPECT_EQ(h->tx_complete, 0u);
  // Seat 1 holds the whole window beyond the silent seat's 0, no more.
  EXPECT_EQ(guest.session->rx[0].received, 262144u - 262144u % 1120u + 1120u);
}

// ---- Soundness ---------------------------------------------------------------------

// A relay flips one data byte of one chunk and recomputes the datagram
// checksum: the receiver notices at the end, both restart, and the sender
// never reports complete before the receiver's check passed.
TEST(StateSoundness, CorruptChunkRestartsAndNeverCompletesEarly) {
  StIcePair p;
  ASSERT_TRUE(p.make());
  int flipped = 0;
  uint32_t zero_acks = 0;
  p.pipe.filter = [&](int from, std::vector<uint8_t> &d) {
    tnet_msg m;
    if (from == 0 && !flipped && st_kind(d) == TNET_MSG_STATE_CHUNK && st_decode(d, &m) && m.chunk_offset == 2240) {
      d[30 + 17] ^= 0x40;  // a data byte (the chunk's bytes start at 30)
      st_reseal(d);
      ++flipped;
    }
    if (from == 1 && st_kind(d) == TNET_MSG_STATE_ACK && st_decode(d, &m) && m.acked_bytes == 0) ++zero_acks;
    return true;
  };
  const std::vector<uint8_t> blob = st_blob(20000, 12);
  ASSERT_EQ(tnet_session_state_begin(p.host.session, 0, 0, blob.data(), blob.size()), 0);
  bool early = false;
  bool restarted = false;
  ASSERT_TRUE(p.run([&] { return p.host.session->tx_complete != 0; }, 5000,
                    [&] {
                      if (p.host.session->tx_complete && !p.guest.session->rx[0].complete) early = true;
                      if (zero_acks >= 2) restarted = true;
                    }));
  EXPECT_EQ(flipped, 1);
  EXPECT_TRUE(restarted) << "the receiver acknowledged 0 after the failed check";
  EXPECT_FALSE(early);
  ASSERT_EQ(p.guest.session->rx[0].complete, 1u);
  EXPECT_EQ(std::memcmp(p.guest.session->rx[0].data, blob.data(), blob.size()), 0);
}

TEST(StateSoundness, UnalignedAndWrongLengthChunksAreDropped) {
  StIcePair p;
  ASSERT_TRUE(p.make());
  tnet_session *g = p.guest.session;
  tnet_msg begin{};
  begin.kind = TNET_MSG_STATE_BEGIN;
  begin.transfer_id = 4;
  begin.state_size = 3000;
  const std::vector<uint8_t> blob = st_blob(3000, 4);
  begin.state_digest = tnet_checksum(blob.data(), blob.size());
  tnet_sess_on_state(g, &begin, 0, 10);
  ASSERT_EQ(g->rx[0].active, 1u);
  struct Row {
    uint32_t offset;
    uint16_t length;
    bool taken;
  };
  const Row rows[] = {
      {1, 1120, false},     // unaligned
      {1120, 1000, false},  // short in the middle
      {2240, 1120, false},  // beyond the size (760 are left)
      {2240, 759, false},   // one short of the tail
      {3360, 1, false},     // past the end
      {0, 1120, true},     {2240, 760, true}, {1120, 1120, true},
  };
  for (const Row &r : rows) {
    const uint8_t before[4] = {g->rx[0].map[0], g->rx[0].map[1], 0, 0};
    tnet_msg c{};
    c.kind = TNET_MSG_STATE_CHUNK;
    c.transfer_id = 4;
    c.chunk_offset = r.offset;
    c.data_length = r.length;
    if (r.offset < blob.size())
      std::memcpy(c.data, blob.data() + r.offset, std::min<size_t>(r.length, blob.size() - r.offset));
    tnet_sess_on_state(g, &c, 0, 20);
    const bool changed = std::memcmp(before, g->rx[0].map, 2) != 0 || g->rx[0].complete;
    EXPECT_EQ(changed, r.taken) << r.offset << "+" << r.length;
  }
  EXPECT_EQ(g->rx[0].complete, 1u);
  EXPECT_EQ(std::memcmp(g->rx[0].data, blob.data(), blob.size()), 0);
}

// A STATE_BEGIN repeated after completion gets a full acknowledgement, and a
// sender whose first final acknowledgement was lost still completes.
TEST(StateSoundness, LostFinalAckAndRepeatedBegin) {
  StIcePair p;
  ASSERT_TRUE(p.make());
  int dropped = 0;
  std::vector<uint32_t> acks;
  const std::vector<uint8_t> blob = st_blob(5000, 6);
  p.pipe.filter = [&](int from, std::vector<uint8_t> &d) {
    tnet_msg m;
    if (from == 1 && st_kind(d) == TNET_MSG_STATE_ACK && st_decode(d, &m)) {
      acks.push_back(m.acked_bytes);
      if (m.acked_bytes == blob.size() && !dropped) {
        ++dropped;
        return false;
      }
    }
    return true;
  };
  ASSERT_EQ(tnet_session_state_begin(p.host.session, 0, 0, blob.data(), blob.size()), 0);
  ASSERT_TRUE(p.run([&] { return p.host.session->tx_complete != 0; }, 3000));
  EXPECT_EQ(dropped, 1);
  // The guest finishes it (released, remembered as done); a repeated BEGIN
  // is answered with the whole size, a changed one is not.
  tnet_session_state_finish(p.guest.session, 0);
  EXPECT_EQ(p.guest.session->rx_last[0].done, 1u);
  struct Row {
    uint32_t size;
    bool full;
  } rows[] = {{5000, true}, {4999, false}};
  for (const Row &r : rows) {
    acks.clear();
    tnet_msg m{};
    m.kind = TNET_MSG_STATE_BEGIN;
    m.transfer_id = p.host.session->tx_id;
    m.state_size = r.size;
    m.state_digest = tnet_checksum(blob.data(), blob.size());
    tnet_sess_on_state(p.guest.session, &m, 0, 50);
    EXPECT_EQ(acks.size(), r.full ? 1u : 0u) << r.size;
    if (!acks.empty()) {
      EXPECT_EQ(acks[0], 5000u);
    }
    EXPECT_EQ(p.guest.session->rx[0].active, 0u) << "nothing allocated again";
  }
  // An older id is ignored as well.
  tnet_msg old{};
  old.kind = TNET_MSG_STATE_BEGIN;
  old.transfer_id = p.host.session->tx_id + 0x20000000u;  // behind by the id distance
  old.state_size = 10;
  tnet_sess_on_state(p.guest.session, &old, 0, 60);
  EXPECT_EQ(p.guest.session->rx[0].active, 0u);
}

// ---- Probes and departed peers ----------------------------------------------------------

TEST(StateProbe, AnsweredProbesAndDone) {
  StIcePair p;
  ASSERT_TRUE(p.make());
  tnet_session *h = p.host.session;
  tnet_session *g = p.guest.session;
  std::vector<uint16_t> to_host;
  p.pipe.filter = [&](int from, std::vector<uint8_t> &d) {
    if (from == 1) to_host.push_back(st_kind(d));
    return true;
  };
  // Guests may not probe; kind 5 may not be probed.
  EXPECT_EQ(tnet_session_state_probe(g, 0, 0, 10, 1), -1);
  EXPECT_EQ(tnet_session_state_probe(h, TNET_STATE_KIND_GUEST, 0, 10, 1), -1);
  EXPECT_EQ(tnet_session_state_probe(h, 0, 0, kStBig + 1, 1), -1);
  // A probe of size 0 never sets busy.
  ASSERT_EQ(tnet_session_state_probe(h, 0, 2, 0, 0x55), 0);
  EXPECT_EQ(h->busy, 0u);
  ASSERT_TRUE(p.run([&] { return tnet_session_state_probe_pending(g, nullptr, nullptr, nullptr, nullptr) == 1; }, 50));
  EXPECT_EQ(g->busy, 0u);
  ASSERT_EQ(tnet_session_state_probe_reply(g, 1), 0);
  int32_t all = -1;
  ASSERT_TRUE(p.run([&] { return tnet_session_state_probe_take_reply(h, &all) == 1; }, 50));
  EXPECT_EQ(all, 1);
  tnet_session_state_probe_finish(h);
  EXPECT_EQ(g->probe_wait_done, 0u) << "size 0 never waits for DONE";
  EXPECT_EQ(g->busy, 0u);
  // A real one: busy on both sides until DONE.
  ASSERT_EQ(tnet_session_state_probe(h, 0, 2, 4096, 0x77), 0);
  EXPECT_EQ(h->busy, 1u);
  ASSERT_TRUE(p.run([&] { return tnet_session_state_probe_pending(g, nullptr, nullptr, nullptr, nullptr) == 1; }, 50));
  uint8_t kind = 9, aux = 0;
  uint32_t size = 0, digest = 0;
  ASSERT_EQ(tnet_session_state_probe_pending(g, &kind, &aux, &size, &digest), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(aux, 2);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(digest, 0x77u);
  EXPECT_EQ(g->busy, 1u);
  ASSERT_EQ(tnet_session_state_probe_reply(g, 1), 0);
  EXPECT_EQ(tnet_session_state_probe_reply(g, 1), -1) << "answered already";
  // The host repeats the probe until answered; a guest that sees it again
  // re-sends its answer instead of recording it anew.
  ASSERT_TRUE(p.run([&] { return tnet_session_state_probe_take_reply(h, &all) == 1; }, 50));
  EXPECT_EQ(all, 1);
  to_host.clear();
  tnet_msg again{};
  again.kind = TNET_MSG_STATE_PROBE;
  again.state_slot = 2;
  again.state_size = 4096;
  again.state_digest = 0x77;
  tnet_sess_on_state(g, &again, 0, 0);
  EXPECT_EQ(tnet_session_state_probe_pending(g, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(to_host.size(), 1u);
  EXPECT_EQ(to_host[0], TNET_MSG_STATE_PROBE_REPLY);
  uint32_t probed = 0, replied = 0, have = 0;
  ASSERT_EQ(tnet_session_state_probe_replies(h, &probed, &replied, &have), 1);
  EXPECT_EQ(probed, 2u);
  EXPECT_EQ(replied, 2u);
  EXPECT_EQ(have, 2u);
  int32_t has = 0;
  EXPECT_EQ(tnet_session_state_probe_take_reply_from(h, 1, &has), 1);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(g->probe_wait_done, 1u);
  tnet_session_state_probe_finish(h);
  EXPECT_EQ(h->busy, 0u);
  ASSERT_TRUE(p.run([&] { return g->probe_active == 0; }, 50));
  EXPECT_EQ(g->busy, 0u);
}

TEST(StateProbe, AnswerHasNotThenTheBlobClearsIt) {
  StIcePair p;
  ASSERT_TRUE(p.make());
  tnet_session *h = p.host.session;
  tnet_session *g = p.guest.session;
  ASSERT_EQ(tnet_session_state_probe(h, 0, 1, 300, 0x99), 0);
  ASSERT_TRUE(p.run([&] { return tnet_session_state_probe_pending(g, nullptr, nullptr, nullptr, nullptr) == 1; }, 50));
  ASSERT_EQ(tnet_session_state_probe_reply(g, 0), 0);
  int32_t all = 1;
  ASSERT_TRUE(p.run([&] { return tnet_session_state_probe_take_reply(h, &all) == 1; }, 50));
  EXPECT_EQ(all, 0);
  tnet_session_state_probe_finish(h);
  EXPECT_EQ(g->probe_active, 1u) << "still recorded: the blob comes next";
  const std::vector<uint8_t> blob = st_blob(300, 1);
  ASSERT_EQ(tnet_session_state_begin(h, 0, 1, blob.data(), blob.size()), 0);
  ASSERT_TRUE(p.run([&] { return h->tx_complete != 0; }, 500));
  EXPECT_EQ(g->probe_active, 0u);
}

TEST(StateProbe, DropPeerEndsTransferAndProbe) {
  StIcePair p;
  ASSERT_TRUE(p.make(3));
  tnet_session *h = p.host.session;
  // A probe asking seats 1 and 2: seat 2 never answers until it is dropped.
  ASSERT_EQ(tnet_session_state_probe(h, 0, 0, 100, 5), 0);
  ASSERT_TRUE(p.run(
      [&] { return tnet_session_state_probe_pending(p.guest.session, nullptr, nullptr, nullptr, nullptr) == 1; }, 50));
  ASSERT_EQ(tnet_session_state_probe_reply(p.guest.session, 1), 0);
  p.run([] { return false; }, 30);
  int32_t all = 0;
  EXPECT_EQ(tnet_session_state_probe_take_reply(h, &all), 0);
  EXPECT_EQ(tnet_session_state_busy(h), 1);
  tnet_session_stats st;
  tnet_session_get_stats(h, &st);
  EXPECT_EQ(st.xfer_active, 1u);
  EXPECT_EQ(st.xfer_size, 0u) << "a probe";
  EXPECT_EQ(st.probe_mask, 6);
  EXPECT_EQ(st.probe_replied, 2u);
  EXPECT_EQ(tnet_session_state_drop_peer(h, 2), 1);
  ASSERT_EQ(tnet_session_state_probe_take_reply(h, &all), 1);
  EXPECT_EQ(all, 1);
  tnet_session_state_probe_finish(h);
  // A transfer to a departed seat alone completes once it is dropped.
  tnet_session_state_finish_from(p.guest.session, -1, 0);
  tnet_session_set_rb_peer_slot(h, 2);
  const std::vector<uint8_t> blob = st_blob(4000, 2);
  ASSERT_EQ(tnet_session_state_begin(h, 0, 0, blob.data(), blob.size()), 0);
  EXPECT_EQ(h->tx_receivers, 4u);
  p.run([] { return false; }, 100);
  EXPECT_EQ(h->tx_complete, 0u);
  EXPECT_EQ(tnet_session_state_drop_peer(h, 2), 1);
  EXPECT_EQ(h->tx_complete, 1u);
  EXPECT_EQ(tnet_session_state_take_ready(h, nullptr, nullptr, nullptr, nullptr), 1);
  tnet_session_state_finish(h, 0);
  EXPECT_EQ(h->tx_active, 0u);
  EXPECT_EQ(h->busy, 0u);
}

}  // namespace
