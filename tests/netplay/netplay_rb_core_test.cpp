// The rollback core's binding, start, shutdown and cold reset, and the host
// callbacks it hands the rollback-episode record, in process. The core never
// reads the session itself: a binding whose slot holds any non-null session
// pointer starts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "net/hash_confirm.h"
#include "net/input_hist.h"
#include "net/rb_episode.h"
#include "net/snap_ring.h"
#include "netplay/netplay.h"
#include "netplay/netplay_rb.h"
#include "netplay/netplay_rb_core.h"
#include "netplay/netplay_rb_snap.h"

namespace kelvantor::test::netplay_rb_core_test {

// The state a binding points into.
struct Match {
  tnet_session *session = reinterpret_cast<tnet_session *>(0x1000);
  CPUState *cpu = nullptr;
  tnet_ih ih{};
  tnet_hc hc{};
  uint32_t bios = 0x1234, entry = 0x80010000u;
  int seats = 2, local = 1, delay = 5;

  psx_netplay_rb_binding binding() {
    psx_netplay_rb_binding b{};
    b.session = &session;
    b.cpu = &cpu;
    b.input_history = &ih;
    b.hash_confirm = &hc;
    b.bios_checksum = &bios;
    b.entry_pc = &entry;
    b.seat_count = &seats;
    b.local_slot = &local;
    b.input_delay = &delay;
    return b;
  }
};

class RbCore : public ::testing::Test {
 protected:
  void SetUp() override {
    tnet_ih_reset(&match_.ih, 2);
    tnet_hc_reset(&match_.hc);
  }
  void TearDown() override {
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
  }
  // Starts the core for `b` with its start line captured.
  std::string start(const psx_netplay_rb_binding &b) {
    psx_netplay_rb_bind(&b);
    ::testing::internal::CaptureStderr();
    psx_netplay_rb_start();
    return ::testing::internal::GetCapturedStderr();
  }
  Match match_;
};

TEST_F(RbCore, StartingTwiceReplacesTheFirstCoreWithAFreshOne) {
  EXPECT_EQ(start(match_.binding()), "kelvantor: rb snap ring ready depth=40 snap_interval=16 tip_dense=8\n");
  rbe_snap_ring *first = np_rb::snap_ring();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(np_rb::rb_session(), nullptr);
  ASSERT_EQ(rbe_snap_ring_store(first, 7, std::malloc(8), 8), 1);
  EXPECT_TRUE(np_rb::host_load_state(nullptr, 7));
  start(match_.binding());
  ASSERT_NE(np_rb::snap_ring(), nullptr);
  EXPECT_EQ(rbe_snap_ring_count(np_rb::snap_ring()), 0u) << "no snapshot of the first match survives";
  EXPECT_FALSE(np_rb::pending_load().valid);

  psx_netplay_rb_shutdown();
  EXPECT_EQ(np_rb::snap_ring(), nullptr);
  EXPECT_EQ(np_rb::rb_session(), nullptr);
  psx_netplay_rb_shutdown();  // twice is harmless
}

TEST_F(RbCore, WithoutASessionNothingStarts) {
  match_.session = nullptr;
  EXPECT_EQ(start(match_.binding()), "");
  EXPECT_EQ(np_rb::snap_ring(), nullptr);
  psx_netplay_rb_bind(nullptr);
  psx_netplay_rb_start();
  EXPECT_EQ(np_rb::rb_session(), nullptr);
}

TEST_F(RbCore, SeatAndDelayDefaultsAndClamps) {
  struct {
    bool seats_set;
    int seats;
    bool delay_set;
    int delay;
    uint32_t want_seats, want_delay, want_local;
  } const cases[] = {
      {false, 0, false, 0, 2, 2, 1}, {true, 1, true, -3, 2, 0, 1}, {true, 2, true, 5, 2, 5, 1},
      {true, 3, true, 7, 3, 7, 1},   {true, 12, true, 0, 8, 0, 1},
  };
  for (const auto &c : cases) {
    match_.seats = c.seats;
    match_.delay = c.delay;
    psx_netplay_rb_binding b = match_.binding();
    if (!c.seats_set) b.seat_count = nullptr;
    if (!c.delay_set) b.input_delay = nullptr;
    psx_netplay_rb_bind(&b);
    const tnet_rb_config cfg = np_rb::rb_config();
    EXPECT_EQ(cfg.seat_count, c.want_seats) << c.seats;
    EXPECT_EQ(cfg.input_delay, c.want_delay) << c.delay;
    EXPECT_EQ(cfg.local_seat, c.want_local);
    EXPECT_EQ(cfg.tip_runway, 24u);
    EXPECT_EQ(cfg.light_tip_max_depth, 24u);
    EXPECT_EQ(cfg.seal_window, 0u);
  }
  psx_netplay_rb_binding b = match_.binding();
  b.local_slot = nullptr;
  psx_netplay_rb_bind(&b);
  EXPECT_EQ(np_rb::rb_config().local_seat, 0u);
}

TEST_F(RbCore, HostCallbacksRecordLoadsRefuseSavesWithoutAMachineAndInventIdleRows) {
  start(match_.binding());
  // A load is only recorded; a later one replaces it.
  EXPECT_TRUE(np_rb::host_load_state(nullptr, 12));
  EXPECT_TRUE(np_rb::host_load_state(nullptr, 14));
  EXPECT_TRUE(np_rb::pending_load().valid);
  EXPECT_EQ(np_rb::pending_load().tick, 14u);

  // No CPU bound, then no entry PC: refused, the ring unchanged.
  EXPECT_FALSE(np_rb::host_save_state(nullptr, 3));
  CPUState cpu{};
  match_.cpu = &cpu;
  psx_netplay_rb_binding b = match_.binding();
  b.entry_pc = nullptr;
  psx_netplay_rb_bind(&b);
  EXPECT_FALSE(np_rb::host_save_state(nullptr, 3));
  EXPECT_EQ(rbe_snap_ring_count(np_rb::snap_ring()), 0u);
  match_.cpu = nullptr;
  EXPECT_EQ(np_rb::host_state_digest(nullptr, 0), 0u) << "no machine, no digest";

  // A seat neither the history nor anything else holds: an invented idle
  // row with the pad type of the seat's newest known frame.
  tnet_pad_frame known{};
  known.tick = 20;
  known.buttons = 0x0FFF;
  known.valid = 1;
  known.pad_mode = 1;
  ASSERT_EQ(tnet_ih_put(&match_.ih, 1, &known), 1);
  tnet_pad_frame out{};
  EXPECT_TRUE(np_rb::host_get_input_row(nullptr, 1, 20, &out));
  EXPECT_EQ(out.buttons, 0x0FFF) << "a held row is read as it is";
  EXPECT_EQ(out.invented, 0);
  EXPECT_TRUE(np_rb::host_get_input_row(nullptr, 1, 21, &out));
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(out.pad_mode, 1);
  EXPECT_EQ(out.invented, 1);
  EXPECT_FALSE(np_rb::host_get_input_row(nullptr, 1, 22, nullptr));
  EXPECT_FALSE(np_rb::host_hash_confirm_through(nullptr, 5)) << "nothing confirmed yet";
}

TEST_F(RbCore, ColdResetKeepsTheRingAndRecordButForgetsPerBootState) {
  start(match_.binding());
  rbe_snap_ring *ring = np_rb::snap_ring();
  tnet_rb_session *rb = np_rb::rb_session();
  ASSERT_EQ(rbe_snap_ring_store(ring, 16, std::malloc(8), 8), 1);
  np_rb::host_load_state(nullptr, 16);
  note_good_bb_pc(0x80010000u);
  psx_netplay_rb_request_snap(17);
  ASSERT_TRUE(np_rb::pending_save().valid);
  psx_netplay_rb_cold_reset();
  EXPECT_EQ(np_rb::snap_ring(), ring);
  EXPECT_EQ(np_rb::rb_session(), rb);
  EXPECT_TRUE(rbe_snap_ring_has(ring, 16));
  EXPECT_FALSE(np_rb::pending_load().valid);
  EXPECT_FALSE(np_rb::pending_save().valid);
  EXPECT_EQ(np_rb::tip_dense_count(), 0u);
  EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0u);
}

}  // namespace kelvantor::test::netplay_rb_core_test
