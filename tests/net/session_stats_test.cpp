// Session statistics and peer liveness: the grace before the first datagram,
// silence and BYE per session and per seat, touching liveness after a local
// stall, seat ages, and the statistics record of a LAN session. Time is the
// library clock, replaced by the fixture; where the session clock matters a
// host clock that differs from it shows which one each query reads. The
// liveness fields are set the way the receive loop sets them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "net/os.h"
#include "net/session.h"
#include "net/session_internal.h"

namespace {

constexpr uint64_t kStatsTStart = 5000000;  // library clock at creation

int64_t g_statst_library_ms = 0;
int64_t statst_library_clock(void *) { return g_statst_library_ms; }

uint64_t g_statst_host_ms = 0;
uint64_t statst_host_clock(void *) { return g_statst_host_ms; }

void statst_sample(uint32_t, tnet_input_frame *out, void *) { out->length = 0; }
void statst_publish(uint32_t, const tnet_input_frame *, uint32_t, void *) {}

struct StatsTDeleter {
  void operator()(tnet_session *s) const { tnet_session_destroy(s); }
};
using StatsTPtr = std::unique_ptr<tnet_session, StatsTDeleter>;

class SessionStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_statst_library_ms = static_cast<int64_t>(kStatsTStart);
    tnet_os_set_clock(statst_library_clock, nullptr);
  }
  void TearDown() override { tnet_os_set_clock(nullptr, nullptr); }

  // `host_clock`: the session clock is the host's now_ms, else the library's.
  static StatsTPtr make(uint8_t seats, uint8_t local, uint32_t mask = 0, bool host_clock = false) {
    tnet_session_config c{};
    c.seat_count = seats;
    c.local_seat = local;
    c.input_delay = 4;
    c.input_redundancy = 3;
    c.session_id = 0x57A75u;
    c.magic = TNET_PROTO_MAGIC;
    c.active_mask = mask;
    tnet_session_host h{};
    h.sample_local = statst_sample;
    h.publish = statst_publish;
    if (host_clock) h.now_ms = statst_host_clock;
    return StatsTPtr(tnet_session_create(&c, &h));
  }

  static void at(uint64_t library_ms) { g_statst_library_ms = static_cast<int64_t>(library_ms); }
};

// ---- liveness -----------------------------------------------------------------

TEST_F(SessionStatsTest, GraceBeforeTheFirstDatagram) {
  struct Row {
    uint32_t state;
    uint64_t timeout_ms;
    uint64_t since_creation_ms;
    int disconnected;
  };
  const Row rows[] = {
      {TNET_SESSION_HELLO, 1000, 90000, 0},  // 60 x 1000 is below the floor: 90 s
      {TNET_SESSION_HELLO, 1000, 90001, 1},
      {TNET_SESSION_HELLO, 1500, 90000, 0},  // 90000 is still below 90004
      {TNET_SESSION_HELLO, 1500, 90001, 1},
      {TNET_SESSION_HELLO, 1501, 90001, 0},  // 90060 reaches the floor
      {TNET_SESSION_HELLO, 1501, 90061, 1},
      {TNET_SESSION_RUNNING, 5000, 300000, 0},  // 300 s
      {TNET_SESSION_RUNNING, 5000, 300001, 1},
      {TNET_SESSION_HELLO, 0, 10000000, 0},  // time-out 0: only a BYE counts
      {TNET_SESSION_IDLE, 1000, 10000000, 0},
      {TNET_SESSION_READY, 1000, 10000000, 0},
      {TNET_SESSION_RUNNING, UINT64_MAX, 10000000, 0},  // no overflow into a short grace
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "state " << r.state << " timeout " << r.timeout_ms << " after "
                                      << r.since_creation_ms);
    at(kStatsTStart);
    StatsTPtr s = make(2, 0);
    ASSERT_NE(s, nullptr);
    s->state = r.state;
    at(kStatsTStart + r.since_creation_ms);
    EXPECT_EQ(tnet_session_peer_disconnected(s.get(), r.timeout_ms), r.disconnected);
    EXPECT_EQ(tnet_session_peer_slot_disconnected(s.get(), 1, r.timeout_ms), r.disconnected);
    EXPECT_EQ(tnet_session_disconnected_peers(s.get(), r.timeout_ms), r.disconnected ? 2u : 0u);
  }
}

TEST_F(SessionStatsTest, SilenceAfterTheLastDatagramAndBye) {
  StatsTPtr s = make(3, 1);
  ASSERT_NE(s, nullptr);
  s->state = TNET_SESSION_RUNNING;
  s->last_rx_ms = kStatsTStart + 1000;
  s->seat_rx_ms[0] = kStatsTStart + 1000;
  s->seat_rx_ms[2] = kStatsTStart + 1500;
  at(kStatsTStart + 2999);
  EXPECT_EQ(tnet_session_peer_disconnected(s.get(), 2000), 0);
  EXPECT_EQ(tnet_session_disconnected_peers(s.get(), 2000), 0u);
  at(kStatsTStart + 3000);
  EXPECT_EQ(tnet_session_peer_disconnected(s.get(), 2000), 1);
  EXPECT_EQ(tnet_session_disconnected_peers(s.get(), 2000), 1u << 0);
  at(kStatsTStart + 3500);
  EXPECT_EQ(tnet_session_disconnected_peers(s.get(), 2000), (1u << 0) | (1u << 2));
  EXPECT_EQ(tnet_session_peer_disconnected(s.get(), 0), 0);
  // A BYE decides at once, whatever the time-out; per seat only its own.
  at(kStatsTStart + 1600);
  s->bye_seen = 1;
  s->gone_mask = 1u << 2;
  EXPECT_EQ(tnet_session_peer_disconnected(s.get(), 0), 1);
  EXPECT_EQ(tnet_session_peer_disconnected(s.get(), 60000), 1);
  EXPECT_EQ(tnet_session_disconnected_peers(s.get(), 60000), 1u << 2);
  EXPECT_EQ(tnet_session_disconnected_peers(s.get(), 0), 1u << 2);
  EXPECT_EQ(tnet_session_peer_gone_mask(s.get()), 1u << 2);
}

TEST_F(SessionStatsTest, PerSeatQueriesCoverRemoteActiveSeatsOnly) {
  StatsTPtr s = make(4, 1, 0b1011);  // seat 2 unoccupied
  ASSERT_NE(s, nullptr);
  s->state = TNET_SESSION_RUNNING;
  s->gone_mask = 0xFF;  // even with every bit set
  struct Row {
    uint32_t seat;
    int counts;
  };
  const Row rows[] = {{0, 1}, {1, 0} /* local */, {2, 0} /* inactive */, {3, 1}, {4, 0}, {8, 0}, {200, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.seat);
    EXPECT_EQ(tnet_session_peer_slot_disconnected(s.get(), r.seat, 1000), r.counts);
  }
  EXPECT_EQ(tnet_session_disconnected_peers(s.get(), 1000), 0b1001u);
  // peer_gone: any seat below the seat count but the local one.
  EXPECT_EQ(tnet_session_peer_gone(s.get(), 0), 1);
  EXPECT_EQ(tnet_session_peer_gone(s.get(), 1), 0);
  EXPECT_EQ(tnet_session_peer_gone(s.get(), 2), 1);
  EXPECT_EQ(tnet_session_peer_gone(s.get(), 4), 0);
  EXPECT_EQ(tnet_session_peer_gone(s.get(), 9), 0);
}

TEST_F(SessionStatsTest, TouchRestartsSilenceButAByeStays) {
  g_statst_host_ms = 70000;
  StatsTPtr s = make(3, 0, 0, true);
  ASSERT_NE(s, nullptr);
  s->state = TNET_SESSION_RUNNING;
  s->seat_rx_ms[1] = 10000;
  s->seat_rx_ms[2] = 10000;
  s->last_rx_ms = 10000;
  s->gone_mask = 1u << 2;
  g_statst_host_ms = 90000;
  EXPECT_EQ(tnet_session_peer_slot_disconnected(s.get(), 1, 5000), 1);
  tnet_session_touch_peer_liveness(s.get());
  EXPECT_EQ(s->seat_rx_ms[1], 90000u);
  EXPECT_EQ(s->seat_rx_ms[2], 10000u);  // said BYE: not touched
  EXPECT_EQ(s->seat_rx_ms[0], 0u);      // the local seat
  EXPECT_EQ(s->last_rx_ms, 90000u);
  EXPECT_EQ(tnet_session_peer_slot_disconnected(s.get(), 1, 5000), 0);
  EXPECT_EQ(tnet_session_peer_slot_disconnected(s.get(), 2, 5000), 1);
  EXPECT_EQ(tnet_session_peer_gone(s.get(), 2), 1);
  // Once a BYE was seen the session-wide silence clock is left alone, and a
  // clock reading 0 still leaves a set stamp.
  s->bye_seen = 1;
  g_statst_host_ms = 0;
  tnet_session_touch_peer_liveness(s.get());
  EXPECT_EQ(s->last_rx_ms, 90000u);
  EXPECT_EQ(s->seat_rx_ms[1], 1u);
  tnet_session_touch_peer_liveness(nullptr);
}

// peer_disconnected reads the library clock, the per-seat queries and ages
// the session clock (the host's now_ms here).
TEST_F(SessionStatsTest, EachQueryReadsItsClock) {
  g_statst_host_ms = 50000;
  StatsTPtr s = make(2, 0, 0, true);
  ASSERT_NE(s, nullptr);
  s->state = TNET_SESSION_RUNNING;
  s->last_rx_ms = 50000;
  s->seat_rx_ms[1] = 50000;
  at(40000);  // the library clock lags the host's
  g_statst_host_ms = 60000;
  EXPECT_EQ(tnet_session_peer_disconnected(s.get(), 5000), 0);
  EXPECT_EQ(tnet_session_peer_slot_disconnected(s.get(), 1, 5000), 1);
  EXPECT_EQ(tnet_session_peer_rx_age_ms(s.get(), 1), 10000);
  at(55000);
  g_statst_host_ms = 50001;
  EXPECT_EQ(tnet_session_peer_disconnected(s.get(), 5000), 1);
  EXPECT_EQ(tnet_session_peer_slot_disconnected(s.get(), 1, 5000), 0);
  EXPECT_EQ(s->created_ms, 5000000u);  // creation read the library clock, not the host's
}

TEST_F(SessionStatsTest, SeatAges) {
  g_statst_host_ms = 20000;
  StatsTPtr s = make(3, 1, 0, true);
  ASSERT_NE(s, nullptr);
  for (uint64_t &t : s->seat_rx_ms) t = 15000;  // even where nothing should read it
  s->seat_rx_ms[2] = 0;                         // never heard
  s->seat_rx_ms[0] = 25000;                     // a stamp ahead of the clock
  struct Row {
    uint32_t seat;
    int64_t age;
  };
  const Row rows[] = {{0, 0}, {1, -1}, {2, -1}, {3, -1}, {7, -1}, {8, -1}, {1000, -1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.seat);
    EXPECT_EQ(tnet_session_peer_rx_age_ms(s.get(), r.seat), r.age);
  }
  s->seat_rx_ms[0] = 12000;
  EXPECT_EQ(tnet_session_peer_rx_age_ms(s.get(), 0), 8000);
  tnet_session_stats st{};
  tnet_session_get_stats(s.get(), &st);
  const int64_t expected[8] = {8000, -1, -1, -1, -1, -1, -1, -1};
  for (int seat = 0; seat < 8; ++seat) EXPECT_EQ(st.seat_rx_age_ms[seat], expected[seat]) << seat;
  EXPECT_EQ(tnet_session_peer_rx_age_ms(nullptr, 0), -1);
}

// ---- statistics ----------------------------------------------------------------

TEST_F(SessionStatsTest, StatisticsOfALanSession) {
  g_statst_host_ms = 100000;
  StatsTPtr s = make(3, 0, 0b011, true);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tnet_session_start_lan(s.get(), "127.0.0.1:0", nullptr), 0);
  tnet_session_stats st;
  std::memset(&st, 0xA5, sizeof st);
  tnet_session_get_stats(s.get(), &st);
  EXPECT_STREQ(st.ice_path, "lan");
  EXPECT_EQ(st.ice_state, 0u);
  EXPECT_EQ(tnet_session_ice_state(s.get()), 0);
  EXPECT_EQ(st.ice_local[0], '\0');
  EXPECT_EQ(st.ice_remote[0], '\0');
  EXPECT_EQ(st.remote_tip, 0u);
  EXPECT_EQ(st.remote_lead, 0);
  EXPECT_EQ(st.since_rx_ms, 0u);
  EXPECT_EQ(st.running, 0u);
  EXPECT_EQ(st.seat_count, 3);
  EXPECT_EQ(st.local_seat, 0);
  EXPECT_EQ(st.delay, 4);
  EXPECT_EQ(st.xfer_active, 0u);
  s->sim_tick = 25;  // still no remote frame: no lead either way
  tnet_session_get_stats(s.get(), &st);
  EXPECT_EQ(st.remote_lead, 0);
  EXPECT_EQ(st.sim_tick, 25u);

  // Frames held by remote active seats give the tip and the lead; the local
  // ring and an inactive seat's ring do not count.
  s->state = TNET_SESSION_RUNNING;
  s->sim_tick = 30;
  tnet_input_frame f{};
  f.valid = 1;
  f.tick = 33;
  tnet_ring_store(&s->seat_rings[1], &f);
  f.tick = 90;
  tnet_ring_store(&s->seat_rings[2], &f);  // seat 2 is not in the mask
  tnet_ring_store(&s->local_ring, &f);
  s->last_rx_ms = 99000;
  s->seat_rx_ms[1] = 99500;
  s->rx_count = 17;
  s->input_sent = 9;
  s->gone_mask = 1u << 1;
  s->bye_seen = 1;
  s->admitted = 12;
  s->stall_episodes = 3;
  s->stall_run = 4;
  s->last_admit_code = TNET_ADMIT_WAIT_REMOTE_INPUT;
  s->stall_start_ms = 99000;
  s->stall_ms = 200;
  s->max_stall_ms = 700;
  s->desync = 1;
  s->desync_tick = 21;
  s->desync_local_hash = 0xAAAA;
  s->desync_remote_hash = 0xBBBB;
  tnet_session_get_stats(s.get(), &st);
  EXPECT_EQ(st.remote_tip, 33u);
  EXPECT_EQ(st.remote_lead, 3);
  EXPECT_EQ(st.running, 1u);
  EXPECT_EQ(st.since_rx_ms, 1000u);
  EXPECT_EQ(st.seat_rx_age_ms[1], 500);
  EXPECT_EQ(st.rx_count, 17u);
  EXPECT_EQ(st.input_sent, 9u);
  EXPECT_EQ(st.gone_mask, 2u);
  EXPECT_EQ(st.bye_seen, 1u);
  EXPECT_EQ(st.admitted, 12u);
  EXPECT_EQ(st.stall_episodes, 3u);
  EXPECT_EQ(st.stall_run, 4u);
  EXPECT_EQ(st.admit_code, uint32_t{TNET_ADMIT_WAIT_REMOTE_INPUT});
  EXPECT_EQ(st.stall_ms, 1000u);      // live: now - stall start
  EXPECT_EQ(st.max_stall_ms, 1000u);  // raised to the live stall
  EXPECT_EQ(st.desync, 1u);
  EXPECT_EQ(st.desync_tick, 21u);
  EXPECT_EQ(st.desync_local_hash, 0xAAAAu);
  EXPECT_EQ(st.desync_remote_hash, 0xBBBBu);
  EXPECT_EQ(s->stall_ms, 200u);  // reading changes nothing

  // After an admission the last stall is reported as it was; a remote tip
  // behind the simulation gives a negative lead.
  s->last_admit_code = TNET_ADMIT_OK;
  s->sim_tick = 40;
  tnet_session_get_stats(s.get(), &st);
  EXPECT_EQ(st.stall_ms, 200u);
  EXPECT_EQ(st.max_stall_ms, 700u);
  EXPECT_EQ(st.remote_lead, -7);
}

TEST_F(SessionStatsTest, NullSessionAnswersZeroOrMinusOne) {
  tnet_session_stats st;
  std::memset(&st, 0x5A, sizeof st);
  tnet_session_get_stats(nullptr, &st);
  tnet_session_stats zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
  tnet_session_get_stats(nullptr, nullptr);
  EXPECT_EQ(tnet_session_is_running(nullptr), 0);
  EXPECT_EQ(tnet_session_local_slot(nullptr), -1);
  EXPECT_EQ(tnet_session_is_observer(nullptr), 0);
  EXPECT_EQ(tnet_session_ice_state(nullptr), 0);
  EXPECT_EQ(tnet_session_peer_disconnected(nullptr, 1000), 0);
  EXPECT_EQ(tnet_session_peer_slot_disconnected(nullptr, 1, 1000), 0);
  EXPECT_EQ(tnet_session_disconnected_peers(nullptr, 1000), 0u);
  EXPECT_EQ(tnet_session_peer_gone(nullptr, 1), 0);
  EXPECT_EQ(tnet_session_peer_gone_mask(nullptr), 0u);
  StatsTPtr s = make(4, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tnet_session_local_slot(s.get()), 2);
}

}  // namespace
