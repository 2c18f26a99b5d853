// Serial-port snapshot section: layout, round trips, older sizes and
// refusal of sections that must not reach the protocols.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_test_util.h"
#include "support/saved_env.h"

namespace sio_snapshot_test {

using namespace sio_test;

namespace {

std::vector<uint8_t> section() {
  std::vector<uint8_t> s(sio_snapshot_bytes(), 0xCC);
  sio_snapshot_write(s.data());
  return s;
}

void put32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class SioSnapshot : public CardDirTest {
 protected:
  void SetUp() override {
    CardDirTest::SetUp();
    memcard_init(dir_.c_str());
    fresh();
  }
  static void fresh() {
    sio_init();
    for (int p = 0; p < 2; ++p) {
      sio_set_port_device(p, 0);
      sio_reset_dualshock(p);
      sio_set_pad_connected(p, 0);
    }
  }
};

TEST_F(SioSnapshot, LayoutWithoutModels) {
  EXPECT_EQ(sio_snapshot_bytes(), 569u);
  EXPECT_EQ(sio_replay_snapshot_bytes(), 561u);
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 569}));
  sio_write(kCtrl, 0x3003);
  const auto s = section();
  EXPECT_EQ(s[0], 0x00);  // TX data
  EXPECT_EQ(s[1], 0xFF);  // RX data
  EXPECT_EQ(s[2], 0x05);  // status
  EXPECT_EQ(s[6], 0x03);  // control, low byte
  EXPECT_EQ(s[7], 0x30);
  EXPECT_EQ(s[34], 0xFF);  // no type request, sign-extended
  EXPECT_EQ(s[35], 0xFF);
  EXPECT_EQ(s[184], 0x08);  // FLAG
  EXPECT_EQ(s[545], 0xFF);  // rumble mapping unassigned
  EXPECT_EQ(s[567], 1);     // analog device types
  EXPECT_EQ(s[568], 1);
  EXPECT_EQ(sio_snapshot_shape_ok(569), 1);
  for (uint32_t len : {545u, 561u, 565u}) EXPECT_EQ(sio_snapshot_shape_ok(len), 1) << len;
  for (uint32_t len : {0u, 544u, 560u, 570u}) EXPECT_EQ(sio_snapshot_shape_ok(len), 0) << len;
}

TEST_F(SioSnapshot, MidCardReadRestoredIntoFreshInstanceContinuesIdentically) {
  auto cmd = std::vector<uint8_t>{0x81, 0x52, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0};
  cmd.insert(cmd.end(), 130, 0x00);
  sio_write(kCtrl, select_ctrl(0));
  for (size_t i = 0; i < 50; ++i) exchange_byte(cmd[i]);
  // Leave a byte in flight too.
  sio_write(kData, cmd[50]);
  sio_advance(500);
  const auto saved = section();

  std::vector<uint8_t> reference;
  sio_advance(1088 + 170 - 500);
  reference.push_back(static_cast<uint8_t>(sio_read(kData)));
  sio_write(kCtrl, select_ctrl(0) | 0x10);
  for (size_t i = 51; i < cmd.size(); ++i) reference.push_back(exchange_byte(cmd[i]).byte);

  fresh();
  ASSERT_EQ(sio_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
  EXPECT_EQ(section(), saved);
  std::vector<uint8_t> resumed;
  sio_advance(1088 + 170 - 500);
  resumed.push_back(static_cast<uint8_t>(sio_read(kData)));
  sio_write(kCtrl, select_ctrl(0) | 0x10);
  for (size_t i = 51; i < cmd.size(); ++i) resumed.push_back(exchange_byte(cmd[i]).byte);
  EXPECT_EQ(resumed, reference);
  EXPECT_EQ(resumed.back(), 0x47);
}

TEST_F(SioSnapshot, SectionWithoutRumblePartRestoresDefaultMapping) {
  sio_connect_pad(0);
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  const auto full = section();
  std::vector<uint8_t> old(full.begin(), full.begin() + 545);
  fresh();
  ASSERT_EQ(sio_snapshot_read(old.data(), 545), 1);
  exchange(0, {0x01, 0x42, 0x00, 0x12, 0x34});
  uint8_t small = 0, large = 0;
  sio_get_pad_rumble(0, &small, &large);
  EXPECT_EQ(small, 0x12);
  EXPECT_EQ(large, 0x34);
}

TEST_F(SioSnapshot, ShortTailRestoresJogconAndDefaultsTheRest) {
  sio_connect_pad(0);
  sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
  exchange(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});  // steering remembered: 0x10
  auto s = section();
  s[563] = 7;  // motor command of port 0
  s[565] = 1;  // lock of port 0 (beyond a 565-byte section)
  fresh();
  sio_set_pad_type(1, 2, 0x80, 0x80, 0x80, 0x80);  // analog device 2 before the restore
  ASSERT_EQ(sio_snapshot_read(s.data(), 565), 1);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
  EXPECT_EQ(sio_get_pad_analog(0), 2);
  uint8_t cmd = 0, strength = 9;
  EXPECT_EQ(sio_get_pad_jogcon_motor(0, &cmd, &strength), 7);
  EXPECT_EQ(strength, 0);
  // The steering came back: an unchanged wheel reports no turn.
  sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
  const auto r = reply_bytes(exchange(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r[7], 0x70);
}

TEST_F(SioSnapshot, TypeRequestsSurviveRoundTrip) {
  sio_connect_pad(0);
  sio_connect_pad(1);
  ASSERT_EQ(sio_toggle_pad_mode(1), 1);  // 0xFE
  const auto s = section();
  EXPECT_EQ(s[34], 0xFF);
  EXPECT_EQ(s[36], 0xFE);
  EXPECT_EQ(s[37], 0xFF);
  fresh();
  ASSERT_EQ(sio_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(section(), s);
}

struct BadSection {
  const char* name;
  size_t offset;
  uint32_t value;
  int width;
};

void PrintTo(const BadSection& c, std::ostream* os) { *os << c.name; }

class SioSnapshotRefusal : public SioSnapshot, public ::testing::WithParamInterface<BadSection> {};

TEST_P(SioSnapshotRefusal, IsRefusedAndChangesNothing) {
  sio_connect_pad(0);
  sio_write(kCtrl, select_ctrl(0));
  exchange_byte(0x01);
  auto bad = section();
  const BadSection& b = GetParam();
  if (b.width == 4) put32(bad, b.offset, b.value);
  else bad[b.offset] = static_cast<uint8_t>(b.value);
  sio_write(kCtrl, 0);
  const auto before = section();
  EXPECT_EQ(sio_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0);
  EXPECT_EQ(sio_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0);
  EXPECT_EQ(section(), before);
}

INSTANTIATE_TEST_SUITE_P(Fields, SioSnapshotRefusal,
                         ::testing::Values(BadSection{"CardDataIndex", 179, 129, 4},
                                           BadSection{"SavedCardDataIndex", 185 + 137, 0xFFFFFFFF, 4},
                                           BadSection{"CardPort", 42, 2, 4}, BadSection{"ActiveDevice", 471, 3, 4},
                                           BadSection{"PadType", 10, 4, 1}, BadSection{"TypeRequest", 34, 9, 1},
                                           BadSection{"AnalogDeviceZero", 567, 0, 1},
                                           BadSection{"AnalogDeviceThree", 568, 3, 1},
                                           BadSection{"TailLock", 565, 2, 1}, BadSection{"JogconCommand", 563, 16, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SioSnapshot, RestoredPadExchangeOnPortWithoutPadEndsSafely) {
  auto s = section();
  put32(s, 13, 2);   // pad replying
  put32(s, 17, 5);   // on a port that does not exist
  s[29] = 8;         // reply length
  s[30] = 1;         // reply index
  s[21 + 1] = 0x5A;  // reply buffer
  put32(s, 471, 1);  // the pad owns the exchange
  ASSERT_EQ(sio_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  sio_write(kCtrl, select_ctrl(0));
  const Reply r = exchange_byte(0x00);
  EXPECT_EQ(r.byte, 0xFF);
  EXPECT_FALSE(r.ack);
  sio_write(kCtrl, 0);
}

TEST_F(SioSnapshot, ReplayBodyRoundTripAndOlderSize) {
  sio_connect_pad(0);
  sio_write(kMode, 0x000D);
  std::vector<uint8_t> body(sio_replay_snapshot_bytes());
  sio_replay_snapshot_write(body.data());
  EXPECT_EQ(sio_replay_snapshot_shape_ok(561), 1);
  EXPECT_EQ(sio_replay_snapshot_shape_ok(545), 1);
  EXPECT_EQ(sio_replay_snapshot_shape_ok(569), 0);
  fresh();
  ASSERT_EQ(sio_replay_snapshot_read(body.data(), 561), 1);
  EXPECT_EQ(sio_read(kMode), 0x000Du);
  EXPECT_EQ(sio_replay_snapshot_read(body.data(), 560), 0);
}

TEST_F(SioSnapshot, RestoredLegacyCountdownRaisesLine7) {
  auto s = section();
  put32(s, 521, 1);  // pending
  put32(s, 525, 3);  // countdown
  ASSERT_EQ(sio_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(sio_cycles_to_irq(0xFF), 3u);
  i_stat = 0;
  sio_tick(0);
  sio_tick(0);
  EXPECT_EQ(i_stat & 0x80, 0u);
  sio_tick(0);
  EXPECT_EQ(i_stat & 0x80, 0x80u);
  EXPECT_EQ(sio_peek_stat() & 0x0285, 0x0285);
  EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

// Whatever a section that passes the checks holds, driving bytes through it
// stays in bounds and a deselect returns the port to a working state.
TEST_F(SioSnapshot, MutatedSectionsNeverWedgeThePort) {
  sio_connect_pad(0);
  sio_write(kCtrl, select_ctrl(0));
  for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x07, 0, 0, 0, 0, 0, 0}) exchange_byte(b);
  const auto base = section();
  uint32_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    auto s = base;
    for (int k = 0; k < 4; ++k) s[rnd() % 545] = static_cast<uint8_t>(rnd());
    if (!sio_snapshot_read(s.data(), static_cast<uint32_t>(s.size()))) continue;
    ++accepted;
    for (int i = 0; i < 40; ++i) {
      if (rnd() % 16 == 0) sio_write(kCtrl, static_cast<uint16_t>(rnd()));
      sio_write(kData, rnd() & 0xFF);
      sio_advance(rnd() % 3000);
      sio_read(kStat);
      sio_read(kData);
    }
    sio_write(kCtrl, 0x0040);
    sio_write(kCtrl, 0);
    ASSERT_EQ(sio_card_protocol_active(), 0) << round;
    sio_connect_pad(0);
    sio_reset_dualshock(0);
    sio_set_pads_swapped(0);
    ASSERT_EQ(reply_bytes(exchange(0, {0x01, 0x42, 0x00})), (std::vector<uint8_t>{0xFF, 0x41, 0x5A})) << round;
  }
  EXPECT_GT(accepted, 50);
}

// Cuts that are not one of the older shapes (545, 561 and 565 bytes are) are
// refused whole, for the section and for the replay body; each cut is a
// buffer of exactly its length.
TEST_F(SioSnapshot, TruncatedSectionsAreRefusedAndChangeNothing) {
  sio_connect_pad(0);
  sio_write(kCtrl, select_ctrl(0));
  exchange_byte(0x01);
  const auto full = section();
  std::vector<uint8_t> body(sio_replay_snapshot_bytes());
  sio_replay_snapshot_write(body.data());
  sio_write(kCtrl, 0);
  const auto before = section();
  ASSERT_NE(before, full);
  for (size_t length : {size_t(0), size_t(1), size_t(9), size_t(37), size_t(474), size_t(532), size_t(544), size_t(560),
                        size_t(564), size_t(568)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(full.begin(), full.begin() + length);
    EXPECT_EQ(sio_snapshot_validate(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(sio_snapshot_read(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(section(), before);
  }
  for (size_t length : {size_t(0), size_t(1), size_t(37), size_t(544), size_t(560)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(body.begin(), body.begin() + length);
    EXPECT_EQ(sio_replay_snapshot_validate(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(sio_replay_snapshot_read(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(section(), before);
  }
}

// With the card model the section has one shape: it round-trips into a fresh
// port and every cut of it is refused.
TEST(SioSnapshotModels, CardModelSectionRoundTripsAndRefusesEveryCut) {
  const kelvantor::test::SavedEnv keep("PSX_INPUT_ROUTE_CARD_MODEL");
  setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
  sio_init();
  sio_connect_pad(0);
  sio_write(kCtrl, select_ctrl(0));
  exchange_byte(0x01);
  const uint32_t size = sio_snapshot_bytes();
  const auto saved = section();
  sio_init();
  unsetenv("PSX_INPUT_ROUTE_CARD_MODEL");
  ASSERT_EQ(sio_snapshot_bytes(), size);
  const auto fresh = section();
  ASSERT_NE(fresh, saved);
  for (size_t length : {size_t(0), size_t(1), size_t(545), size_t(561), size_t(size - 6), size_t(size - 1)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(saved.begin(), saved.begin() + length);
    EXPECT_EQ(sio_snapshot_read(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(section(), fresh);
  }
  EXPECT_EQ(sio_snapshot_read(saved.data(), size), 1);
  EXPECT_EQ(section(), saved);
  sio_init();
}

TEST(SioSnapshotModels, CardModelAcceptsOnlyTheCurrentSize) {
  setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
  sio_init();
  unsetenv("PSX_INPUT_ROUTE_CARD_MODEL");
  const uint32_t size = sio_snapshot_bytes();
  EXPECT_EQ(size, 561u + 20 + 4 + 6);
  std::vector<uint8_t> s(size);
  sio_snapshot_write(s.data());
  EXPECT_EQ(sio_snapshot_read(s.data(), size), 1);
  for (uint32_t len : {size - 4, size - 8, size - 24, 569u}) EXPECT_EQ(sio_snapshot_read(s.data(), len), 0) << len;
  s[561] = 33;  // ACK pulse beyond its 32 cycles
  EXPECT_EQ(sio_snapshot_read(s.data(), size), 0);
  sio_init();
}

}  // namespace

}  // namespace sio_snapshot_test
