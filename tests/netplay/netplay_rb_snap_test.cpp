// The rollback core's snapshot cadence driven tick by tick against a real
// snapshot ring: the poll's save is played by the driver, which stores a
// small blob for every tick the cadence marks pending.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "net/snap_ring.h"
#include "netplay/netplay_rb.h"
#include "netplay/netplay_rb_snap.h"
#include "support/saved_env.h"

namespace kelvantor::test::netplay_rb_snap_test {

class SnapCadence : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_NET_SNAP_INTERVAL");
    unsetenv("PSX_NET_SNAP_DENSE");
    np_rb_test::reread_snap_settings();
    ring_ = rbe_snap_ring_create(40);
    np_rb::set_snap_ring(ring_);
    np_rb::reset_snap_state(true);
    np_rb::snap_context() = np_rb::SnapContext{};
  }
  void TearDown() override {
    np_rb::set_snap_ring(nullptr);
    np_rb::reset_snap_state(true);
    np_rb::snap_context() = np_rb::SnapContext{};
    rbe_snap_ring_destroy(ring_);
    np_rb_test::reread_snap_settings();
    np_rb_test::set_sim_tick_source(nullptr);
    psx_netplay_rb_bind(nullptr);
  }

  // Finishes ticks first..last; answers the ticks the cadence wanted.
  std::vector<uint32_t> drive(uint32_t first, uint32_t last) {
    std::vector<uint32_t> wanted;
    for (uint32_t t = first; t <= last; ++t) {
      psx_netplay_rb_request_snap(t);
      np_rb::PendingSave &p = np_rb::pending_save();
      if (!p.valid || p.tick != t) continue;
      wanted.push_back(t);
      EXPECT_EQ(rbe_snap_ring_store(ring_, t, std::malloc(8), 8), 1);
      p = np_rb::PendingSave{};
    }
    return wanted;
  }
  std::set<uint32_t> held(uint32_t last) const {
    std::set<uint32_t> out;
    for (uint32_t t = 0; t <= last; ++t)
      if (rbe_snap_ring_has(ring_, t)) out.insert(t);
    return out;
  }
  static std::vector<uint32_t> range(uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t t = a; t <= b; ++t) v.push_back(t);
    return v;
  }

  SavedEnv interval_{"PSX_NET_SNAP_INTERVAL"};
  SavedEnv dense_{"PSX_NET_SNAP_DENSE"};
  rbe_snap_ring *ring_ = nullptr;
};

TEST_F(SnapCadence, DefaultsSnapshotEveryTickButKeepOnlyTheLastEightDenseOnes) {
  EXPECT_EQ(drive(1, 15), range(1, 15));
  EXPECT_EQ(held(15), (std::set<uint32_t>{8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(np_rb::tip_dense_count(), 8u);
  // Interval ticks never enter the dense window: 16 and 32 stay.
  drive(16, 40);
  EXPECT_EQ(held(40), (std::set<uint32_t>{16, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
  EXPECT_EQ(np_rb::tip_dense_at(0), 33u);
}

TEST_F(SnapCadence, SettingsOutOfRangeKeepTheirDefaults) {
  struct {
    const char *interval, *dense;
    uint32_t want_interval, want_dense;
  } const cases[] = {{"0", "25", 16, 8}, {"33", "-1", 16, 8},  {"x", "", 16, 8},
                     {"1", "0", 1, 0},   {"32", "24", 32, 24}, {"7", "3", 7, 3}};
  for (const auto &c : cases) {
    setenv("PSX_NET_SNAP_INTERVAL", c.interval, 1);
    setenv("PSX_NET_SNAP_DENSE", c.dense, 1);
    np_rb_test::reread_snap_settings();
    EXPECT_EQ(np_rb::snap_interval(), c.want_interval) << c.interval;
    EXPECT_EQ(np_rb::tip_dense_window(), c.want_dense) << c.dense;
  }
}

TEST_F(SnapCadence, WithoutTheDenseWindowOnlyIntervalTicksAreTaken) {
  setenv("PSX_NET_SNAP_DENSE", "0", 1);
  np_rb_test::reread_snap_settings();
  EXPECT_EQ(drive(0, 40), (std::vector<uint32_t>{0, 16, 32}));
  EXPECT_EQ(np_rb::tip_dense_count(), 0u);
}

// Each row sets the context, finishes ticks 1..16 and expects the ticks
// wanted.
struct ContextCase {
  const char *what;
  void (*set)(np_rb::SnapContext &c);
  std::vector<uint32_t> wanted;
};

TEST_F(SnapCadence, TheContextOfTheTickDecidesFirst) {
  const std::vector<ContextCase> cases = {
      {"replaying", [](auto &c) { c.resimulating = true; }, range(1, 16)},
      {"replaying keeps the load tick",
       [](auto &c) {
         c.resimulating = true;
         c.episode_active = true;
         c.episode_load_tick = 4;
       },
       {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"the pin is never re-taken, not even while replaying",
       [](auto &c) {
         c.resimulating = true;
         c.pin_valid = true;
         c.pin_tick = 4;
       },
       {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"media, keyframes on", [](auto &c) { c.media = true, c.fmv_snap_interval = 2; }, {2, 4, 6, 8, 10, 12, 14, 16}},
      {"media, keyframes off", [](auto &c) { c.media = true, c.fmv_snap_interval = 4; }, {4, 8, 12, 16}},
      {"inside a post-movie zone", [](auto &c) { c.post_fmv_zone = true; }, range(1, 16)},
  };
  for (const ContextCase &c : cases) {
    SCOPED_TRACE(c.what);
    rbe_snap_ring_clear(ring_);
    np_rb::reset_snap_state(true);
    np_rb::snap_context() = np_rb::SnapContext{};
    c.set(np_rb::snap_context());
    setenv("PSX_NET_SNAP_DENSE", "0", 1);
    np_rb_test::reread_snap_settings();
    EXPECT_EQ(drive(1, 16), c.wanted);
  }
}

TEST_F(SnapCadence, AFifoFullAboveTheProtectedBoundTakesTheTickWithoutRecordingIt) {
  np_rb::snap_context().protected_bound = 5;
  // The bound widens the window to 24: ticks 6..30 minus 16 fill it.
  drive(6, 30);
  EXPECT_EQ(np_rb::tip_dense_count(), 24u);
  EXPECT_EQ(np_rb::tip_dense_at(0), 6u);
  EXPECT_EQ(np_rb::tip_dense_at(23), 30u);
  EXPECT_EQ(drive(31, 31), (std::vector<uint32_t>{31}));
  EXPECT_EQ(np_rb::tip_dense_count(), 24u);
  EXPECT_EQ(np_rb::tip_dense_at(23), 30u);
  EXPECT_TRUE(rbe_snap_ring_has(ring_, 6));
}

TEST_F(SnapCadence, AgreedSpanAndLoadTickSnapshotsLeaveTheFifoButStayInTheRing) {
  np_rb::SnapContext &c = np_rb::snap_context();
  c.agreed_valid = true;
  c.agreed_lo = 2;
  c.agreed_through = 3;
  c.episode_active = true;
  c.episode_load_tick = 5;
  drive(1, 4);
  drive(6, 14);
  EXPECT_EQ(held(14), (std::set<uint32_t>{2, 3, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(np_rb::tip_dense_at(0), 7u);
}

uint32_t tick_41() { return 41; }
int s_realigns = 0;
void count_realign() { ++s_realigns; }

TEST_F(SnapCadence, APendingTickThatTheSimulationPassedIsDroppedAndTheRealignApplied) {
  tnet_session *session = reinterpret_cast<tnet_session *>(0x1000);
  CPUState *cpu_slot = nullptr;
  const uint32_t bios = 1, entry = 0x80010000u;
  psx_netplay_rb_binding b{};
  b.session = &session;
  b.cpu = &cpu_slot;
  b.bios_checksum = &bios;
  b.entry_pc = &entry;
  psx_netplay_rb_bind(&b);
  np_rb_test::set_sim_tick_source(tick_41);
  s_realigns = 0;
  np_rb::snap_context().live_realign_pending = true;
  np_rb::snap_context().apply_live_realign = count_realign;
  psx_netplay_rb_request_snap(40);
  ASSERT_TRUE(np_rb::pending_save().valid);
  CPUState cpu{};
  ::testing::internal::CaptureStderr();
  psx_netplay_rb_poll(&cpu, 0);
  psx_netplay_rb_request_snap(48);
  np_rb::pending_save().tick = 40;
  psx_netplay_rb_poll(&cpu, 0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(np_rb::pending_save().valid);
  EXPECT_EQ(s_realigns, 2);
  EXPECT_EQ(rbe_snap_ring_count(ring_), 0u);
  // The drop line is said once.
  EXPECT_EQ(said,
            "kelvantor: rb snap save DROP tick=40 \xE2\x80\x94 sim advanced to 41 before a dispatchable PC (stale "
            "defer)\n");
}

}  // namespace kelvantor::test::netplay_rb_snap_test
