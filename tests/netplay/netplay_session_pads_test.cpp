// The match's pads: normalisation, staging and its one-per-tick latch, the
// seat-to-port map and what lands on the SIO, the rollback hooks' published
// pads, continuity after a snapshot load, and the pad <-> input-history
// frame conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/sio.h"
#include "net/input_hist.h"
#include "netplay/netplay_session_pads.h"

namespace {

PsxNetPad make_pad(uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t type) {
  PsxNetPad p;
  p.buttons = buttons;
  p.sticks[0] = lx;
  p.sticks[1] = ly;
  p.sticks[2] = rx;
  p.sticks[3] = ry;
  p.type = type;
  p.connected = 0;
  return p;
}

bool same(const PsxNetPad &a, const PsxNetPad &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class SessionPads : public ::testing::Test {
 protected:
  void SetUp() override {
    sio_init();
    np_pads_bind_session(nullptr);
  }
  void TearDown() override { np_pads_bind_session(nullptr); }
  void bind(int seats, bool spectate = false, bool running = true) {
    session_ = NpPadSession{};
    session_.enabled = 1;
    session_.running = running;
    session_.seat_count = seats;
    session_.host_spectates = spectate;
    session_.tick = 10;
    np_pads_bind_session(&session_);
  }
  NpPadSession session_;
};

TEST(NetplayPadNormalize, Table) {
  struct Row {
    const char *what;
    PsxNetPad in;
    PsxNetPad want;
  } rows[] = {
      {"analog 0x70 snaps, 0x68 and 0x98 stay", make_pad(0x1234, 0x70, 0x68, 0x98, 0x97, 1),
       make_pad(0x1234, 0x80, 0x68, 0x98, 0x80, 1)},
      {"JogCon snaps like analog", make_pad(0xFFFF, 0x69, 0x00, 0xFF, 0x7F, 2),
       make_pad(0xFFFF, 0x80, 0x00, 0xFF, 0x80, 2)},
      {"NeGcon snaps byte 2 only", make_pad(0xFFF7, 0x70, 0x70, 0x71, 0x72, 3),
       make_pad(0xFFF7, 0x80, 0x70, 0x71, 0x72, 3)},
      {"digital centres every stick", make_pad(0xFFFE, 0x00, 0xFF, 0x10, 0x20, 0),
       make_pad(0xFFFE, 0x80, 0x80, 0x80, 0x80, 0)},
      {"type 7 becomes digital", make_pad(0x0FFF, 0x00, 0x01, 0x02, 0x03, 7),
       make_pad(0x0FFF, 0x80, 0x80, 0x80, 0x80, 0)},
  };
  for (const Row &r : rows) {
    PsxNetPad p = r.in;
    psx_netplay_normalize_pad(&p);
    PsxNetPad want = r.want;
    want.connected = 1;
    EXPECT_TRUE(same(p, want)) << r.what;
  }
  psx_netplay_normalize_pad(nullptr);  // ignored
}

TEST(NetplayPadCount, OverPortMaps) {
  const int32_t none[3] = {-1, -1, -1};
  const int32_t swapped[3] = {1, 0, -1};
  const int32_t one_port[3] = {-1, 0, -1};
  const int32_t high[3] = {0, -1, 1};
  struct Row {
    uint32_t seats;
    const int32_t *map;
    int spectate;
    uint32_t want;
  } rows[] = {
      {0, nullptr, 0, 0}, {0, swapped, 0, 0},  {1, nullptr, 0, 1}, {2, nullptr, 0, 2},   {5, nullptr, 0, 3},
      {2, nullptr, 1, 1}, {1, nullptr, 1, 0},  {3, nullptr, 1, 2}, {2, swapped, 0, 2},   {2, none, 0, 0},
      {2, one_port, 0, 1}, {2, high, 0, 1},    {3, high, 0, 2},    {8, high, 1, 2},
  };
  for (const Row &r : rows)
    EXPECT_EQ(np_pad_count_for(r.seats, r.map, r.map != nullptr, r.spectate), r.want)
        << "seats " << r.seats << " spectate " << r.spectate;
}

TEST_F(SessionPads, NoSessionAnswersNone) {
  EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
  PsxNetPad out;
  EXPECT_EQ(psx_netplay_sim_pad(0, &out), 0);
  uint16_t b = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&b), 0);
  EXPECT_EQ(b, 0xFFFF);
  const uint16_t before = sio_get_pad_buttons_slot(0);
  PsxNetPad p = make_pad(0x0000, 0x80, 0x80, 0x80, 0x80, 0);
  apply_pad_slot(0, &p);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), before);
}

TEST_F(SessionPads, SpectatingHostShiftsSeatsAndMutesSeatZero) {
  bind(3, /*spectate=*/true);
  const PsxNetPad seat0 = make_pad(0xAAAA, 0x80, 0x80, 0x80, 0x80, 0);
  const PsxNetPad seat1 = make_pad(0x5555, 0x80, 0x80, 0x80, 0x80, 0);
  sio_set_pad_state_slot(0, 0xFFFF);
  sio_set_pad_state_slot(1, 0xFFFF);
  apply_pad_slot(0, &seat0);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
  apply_pad_slot(1, &seat1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x5555);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
  // The spectating host stages the quiet pad whatever it holds.
  PsxNetPad held = make_pad(0x0000, 0x00, 0x00, 0x00, 0x00, 1);
  psx_netplay_stage_local(&held);
  PsxNetPad staged;
  ASSERT_EQ(np_pads_staged(&staged), 1);
  EXPECT_EQ(staged.buttons, 0xFFFF);
  EXPECT_EQ(staged.type, 0);
}

TEST_F(SessionPads, PortMapDecidesThePort) {
  bind(2);
  session_.port_map_valid = 1;
  session_.port_map[0] = 1;
  session_.port_map[1] = -1;
  const PsxNetPad a = make_pad(0x1111, 0x80, 0x80, 0x80, 0x80, 0);
  const PsxNetPad b = make_pad(0x2222, 0x80, 0x80, 0x80, 0x80, 0);
  sio_set_pad_state_slot(0, 0xFFFF);
  apply_pad_slot(0, &a);
  apply_pad_slot(1, &b);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1111);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(SessionPads, StagingLatchesOncePerTick) {
  bind(2);
  EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
  PsxNetPad first = make_pad(0xFFFE, 0x80, 0x80, 0x80, 0x80, 0);
  psx_netplay_stage_local(&first);
  EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
  PsxNetPad late = make_pad(0xFFBF, 0x80, 0x80, 0x80, 0x80, 0);
  psx_netplay_stage_local(&late);
  PsxNetPad staged;
  ASSERT_EQ(np_pads_staged(&staged), 1);
  EXPECT_EQ(staged.buttons, 0xFFFE);  // what was sent stays
  uint16_t live = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&live), 1);
  EXPECT_EQ(live, 0xFFBF);
  // The next tick takes a new sample.
  session_.tick = 11;
  EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
  psx_netplay_stage_local(&late);
  ASSERT_EQ(np_pads_staged(&staged), 1);
  EXPECT_EQ(staged.buttons, 0xFFBF);
  // A session not yet running stages every sample.
  session_.running = 0;
  EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
  psx_netplay_stage_local(&first);
  ASSERT_EQ(np_pads_staged(&staged), 1);
  EXPECT_EQ(staged.buttons, 0xFFFE);
  psx_netplay_stage_local(nullptr);
  EXPECT_EQ(np_pads_staged(&staged), 0);
  EXPECT_EQ(psx_netplay_live_pad_buttons(&live), 0);
}

TEST_F(SessionPads, RollbackRowLandsOnItsPortAndIsPublished) {
  bind(3);
  np_rb_apply_frame_slot(1, 10, 0xBFFF, -0x30, 0x20, 1, 0x11, 0xEE);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
  uint8_t sticks[4];
  sio_get_pad_sticks(1, sticks);
  EXPECT_EQ(sticks[0], 0x50);
  EXPECT_EQ(sticks[1], 0xA0);
  EXPECT_EQ(sticks[2], 0x11);
  EXPECT_EQ(sticks[3], 0xEE);
  PsxNetPad out;
  ASSERT_EQ(psx_netplay_sim_pad(1, &out), 1);
  EXPECT_EQ(out.buttons, 0xBFFF);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(psx_netplay_sim_pad(0, &out), 0);  // nothing published for seat 0
  // Published for tick 10 only.
  session_.tick = 11;
  EXPECT_EQ(psx_netplay_sim_pad(1, &out), 0);
  // A type above 3 becomes digital.
  np_rb_apply_frame_slot(0, 11, 0xFFF7, 0x40, 0x40, 9, 0, 0);
  ASSERT_EQ(psx_netplay_sim_pad(0, &out), 1);
  EXPECT_EQ(out.type, 0);
  EXPECT_EQ(out.sticks[0], 0x80);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
  // Seat 3 never has a simulated pad, even with enough seats.
  session_.seat_count = 4;
  np_rb_apply_frame_slot(3, 11, 0x0000, 0, 0, 0, 0x80, 0x80);
  EXPECT_EQ(psx_netplay_sim_pad(3, &out), 0);
}

TEST_F(SessionPads, HistoryFramesPublishedBeforeAReplayedTick) {
  bind(2);
  tnet_ih ih;
  tnet_ih_reset(&ih, 2);
  session_.history = &ih;
  tnet_pad_frame f;
  PsxNetPad p0 = make_pad(0xFEFF, 0x80, 0x80, 0x80, 0x80, 0);
  netplay_ih_pad_to_frame(&p0, 12, 0, &f);
  ASSERT_EQ(tnet_ih_put(&ih, 0, &f), 1);
  session_.tick = 12;
  np_publish_hist_sio(12);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFEFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);  // no frame: the released pad
  PsxNetPad out;
  EXPECT_EQ(psx_netplay_sim_pad(0, &out), 1);
  EXPECT_EQ(psx_netplay_sim_pad(1, &out), 1);
  EXPECT_EQ(sio_get_multitap(), 0);
  EXPECT_EQ(sio_get_pad_connected(1), 1);
}

TEST_F(SessionPads, SnapshotLoadKeepsAHeldButtonHeld) {
  bind(2);
  session_.local_seat = 1;
  sio_set_pad_state_slot(1, 0xFFF7);  // the snapshot's pad: Start held
  PsxNetPad sample = make_pad(0xBFFF, 0x80, 0x80, 0x80, 0x80, 0);  // the player holds cross
  psx_netplay_stage_local(&sample);
  EXPECT_EQ(psx_netplay_on_rb_snap_loaded(), 1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFF7);
  // A local seat above 1 drives no port.
  session_.local_seat = 2;
  sio_set_pad_state_slot(0, 0xFFFF);
  EXPECT_EQ(psx_netplay_on_rb_snap_loaded(), 0);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST(NetplayPadFrame, RoundTripEveryTypeAndStickValue) {
  for (uint8_t type = 0; type < 4; ++type)
    for (int v = 0; v < 256; ++v) {
      const uint8_t b = static_cast<uint8_t>(v);
      PsxNetPad in = make_pad(static_cast<uint16_t>(0x1000 | v), b, static_cast<uint8_t>(255 - v), b,
                              static_cast<uint8_t>(v ^ 0x5A), type);
      tnet_pad_frame f;
      netplay_ih_pad_to_frame(&in, 77, 1, &f);
      PsxNetPad want = in;
      psx_netplay_normalize_pad(&want);
      ASSERT_EQ(f.tick, 77u);
      ASSERT_EQ(f.invented, 1);
      ASSERT_EQ(f.valid, 1);
      ASSERT_EQ(f.pad_mode, type);
      // Left stick stored minus 128, right stick as it is.
      ASSERT_EQ(static_cast<uint8_t>(f.stick_x), static_cast<uint8_t>(want.sticks[0] - 128));
      ASSERT_EQ(static_cast<uint8_t>(f.stick_y), static_cast<uint8_t>(want.sticks[1] - 128));
      ASSERT_EQ(f.extra_axis[0], want.sticks[2]);
      ASSERT_EQ(f.extra_axis[1], want.sticks[3]);
      ASSERT_EQ(f.reserved[0] | f.reserved[1] | f.reserved[2], 0);
      PsxNetPad back;
      netplay_ih_frame_to_pad(&f, &back);
      ASSERT_TRUE(same(back, want)) << "type " << int(type) << " value " << v;
    }
}

TEST(NetplayPadFrame, NullPadInvalidFrameAndTypeAboveThree) {
  tnet_pad_frame f;
  std::memset(&f, 0xCC, sizeof f);
  netplay_ih_pad_to_frame(nullptr, 5, 0, &f);
  EXPECT_EQ(f.tick, 5u);
  EXPECT_EQ(f.buttons, 0xFFFF);
  EXPECT_EQ(f.stick_x, 0);
  EXPECT_EQ(f.stick_y, 0);
  EXPECT_EQ(f.pad_mode, 0);
  EXPECT_EQ(f.valid, 1);
  EXPECT_EQ(f.invented, 0);
  PsxNetPad back;
  netplay_ih_frame_to_pad(&f, &back);
  const PsxNetPad released{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
  EXPECT_TRUE(same(back, released));

  tnet_pad_frame invalid{};
  invalid.buttons = 0x0000;
  invalid.stick_x = 50;
  invalid.pad_mode = 1;
  invalid.valid = 0;
  netplay_ih_frame_to_pad(&invalid, &back);
  EXPECT_TRUE(same(back, released));
  netplay_ih_frame_to_pad(nullptr, &back);
  EXPECT_TRUE(same(back, released));

  tnet_pad_frame wire{};
  wire.valid = 1;
  wire.buttons = 0x7FFF;
  wire.stick_x = 100;
  wire.pad_mode = 6;
  netplay_ih_frame_to_pad(&wire, &back);
  EXPECT_EQ(back.type, 0);
  EXPECT_EQ(back.sticks[0], 0x80);
  EXPECT_EQ(back.buttons, 0x7FFF);
  netplay_ih_pad_to_frame(&released, 1, 0, nullptr);  // nothing written, no crash
}

}  // namespace
