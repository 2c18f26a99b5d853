// Turbo loads: which drive delays the speed divisor and the instant rate
// shorten, warm routes (tracking, their rate and the wait for the guest), the
// speed-up wait, the game divisor and the post-restore boost.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cdrom/cdrom_turbo.h"
#include "cdrom_audio_support.h"
#include "cdrom_harness.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;

nlohmann::json warm_stats() {
  char buf[1024];
  cdrom_warm_route_stats_json(buf, sizeof buf);
  return nlohmann::json::parse("{" + std::string(buf) + "}");
}

class CdromTurbo : public CdromHarness {
 protected:
  void SetUp() override {
    mount("cd_xa");
    auto_ack = true;
  }
  void TearDown() override {
    cdrom_set_speed(1);
    cdrom_set_game_speed(1);
    cdrom_set_instant_rate(32);
    CdromHarness::TearDown();
  }
  // Cycles until the second response of the command just written.
  static int64_t second_due() { return cd.pending.active ? int64_t(cd.pending.due - psx_cycle_count) : -1; }
  // Starts an XA stream by decoding one XA sector.
  void start_xa_stream() {
    set_mode(0x40);
    const auto f = cdrom_audio_test::xa_file("XA/S37.XA");
    const auto raw = cdrom_audio_test::raw_sector(f.lba);
    const int abs = f.lba + 150;
    cdrom_internal::read_sector_at_with_raw(abs / 4500, abs / 75 % 60, abs % 75, raw.data());
    ASSERT_EQ(cdrom_xa_stream_active(), 1);
  }
};

TEST_F(CdromTurbo, DivisorAndInstantRateShortenTheDriveDelays) {
  enum Cmd { kNearSeek, kFarSeek, kStop, kMotorOn, kMotorOnDuringXa };
  struct Case {
    int divisor, rate;
    Cmd cmd;
    int64_t want;
  };
  const Case cases[] = {
      {1, 32, kNearSeek, 2048},     {1, 32, kFarSeek, 1806336}, {1, 32, kStop, 30000},
      {1, 32, kMotorOn, 30000},     {4, 32, kNearSeek, 512},    {4, 32, kFarSeek, 451584},
      {4, 32, kStop, 7500},         {4, 32, kMotorOn, 7500},    {4, 32, kMotorOnDuringXa, 30000},
      {0, 32, kNearSeek, 17640},    {0, 32, kFarSeek, 17640},   {0, 32, kStop, 17640},
      {0, 4096, kNearSeek, 500},    {0, 4096, kFarSeek, 500},   {0, 4096, kMotorOn, 500},
      {1000, 32, kStop, 500},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "divisor " << c.divisor << " rate " << c.rate << " case " << int(c.cmd));
    mount("cd_xa");
    if (c.cmd == kMotorOn || c.cmd == kMotorOnDuringXa) {
      command(0x08);  // the motor must be off
      run(100000);
      ASSERT_EQ(cd.stat_reg & 0x02, 0);
      if (c.cmd == kMotorOnDuringXa) start_xa_stream();
    } else if (c.cmd != kStop) {
      setloc(c.cmd == kFarSeek ? 3000 : 5);
    }
    cdrom_set_speed(c.divisor);
    cdrom_set_instant_rate(c.rate);
    command(c.cmd == kStop ? 0x08 : (c.cmd == kNearSeek || c.cmd == kFarSeek) ? 0x15 : 0x07);
    EXPECT_EQ(second_due(), c.want);
  }
}

TEST_F(CdromTurbo, SectorPeriodOfDataReadsOnlyIsScaled) {
  struct Case {
    uint8_t mode;
    int divisor;
    int32_t want;
  };
  const Case cases[] = {{0x80, 1, 225792}, {0x80, 4, 56448}, {0x00, 4, 112896}, {0x80, 0, 17640},
                        {0xC0, 4, 225792}, {0x88, 4, 225792}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " divisor " << c.divisor);
    mount("cd_xa");
    cdrom_set_speed(c.divisor);
    set_mode(c.mode);
    setloc(40);  // stamped data sectors
    command(0x06);
    while (run_to_raise() && raises.back().flag != 1) {
    }
    ASSERT_EQ(raises.back().flag, 1);
    EXPECT_EQ(cd.read_delay, c.want);
  }
}

TEST_F(CdromTurbo, InstantRateIsClampedAndAnswersTheValueBeforeTheUpperClamp) {
  struct Case {
    int set, answer, rate;
  };
  for (const Case c : {Case{-5, 1, 1}, Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 2, 2}, Case{32, 32, 32},
                       Case{4096, 4096, 4096}, Case{10000, 10000, 4096}}) {
    EXPECT_EQ(cdrom_set_instant_rate(c.set), c.answer) << c.set;
    EXPECT_EQ(cdrom_get_instant_rate(), c.rate) << c.set;
  }
}

TEST_F(CdromTurbo, GameDivisorTakesOverWhenTheGameStartsAndResetRestoresRealSpeed) {
  const int32_t lbas[] = {20};
  ASSERT_EQ(cdrom_register_warm_route(10, lbas, 1, 8), 1);
  cdrom_set_game_speed(4);
  EXPECT_EQ(cdrom_get_speed(), 1);
  EXPECT_EQ(cdrom_get_game_speed(), 4);
  cdrom_notify_game_started();
  EXPECT_EQ(cdrom_get_speed(), 4);
  cdrom_init(nullptr);
  EXPECT_EQ(cdrom_get_speed(), 1);
  EXPECT_EQ(cdrom_get_game_speed(), 4);
  EXPECT_EQ(warm_stats()["routes"], 0);
  EXPECT_EQ(warm_stats()["configured"], 0);
}

TEST_F(CdromTurbo, WarmRouteTracksItsSetlocSequence) {
  const int32_t lbas[] = {200, 300};
  ASSERT_EQ(cdrom_register_warm_route(100, lbas, 2, 8), 1);
  struct Step {
    int lba;
    int armed, active, next;
    unsigned matches, mismatches;
  };
  const Step steps[] = {
      {100, 1, 0, 0, 0, 0}, {200, 0, 1, 1, 1, 0}, {200, 0, 1, 1, 1, 0},
      {300, 0, 1, 2, 1, 0}, {400, 0, 0, 0, 1, 1},
      {100, 1, 0, 0, 1, 1}, {250, 0, 0, 0, 1, 2},  // armed, then the wrong first LBA
      {777, 0, 0, 0, 1, 2},                        // neither armed nor active
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.lba);
    setloc(s.lba);
    const auto j = warm_stats();
    EXPECT_EQ(j["armed"], s.armed);
    EXPECT_EQ(j["active"], s.active);
    EXPECT_EQ(j["next_entry"], s.next);
    EXPECT_EQ(j["matches"], s.matches);
    EXPECT_EQ(j["mismatches"], s.mismatches);
    EXPECT_EQ(j["active_route"], s.active ? 0 : -1);
  }
  const auto j = warm_stats();
  EXPECT_EQ(j["arm_lba"], 100);
  EXPECT_EQ(j["route_entries"], 2);
  EXPECT_EQ(j["rate"], 8);
  EXPECT_EQ(j["routes"], 1);
  // Disabled routes neither arm nor activate.
  EXPECT_EQ(cdrom_warm_route_set_enabled(0), 0);
  setloc(100);
  EXPECT_EQ(warm_stats()["armed"], 0);
  EXPECT_EQ(cdrom_warm_route_set_enabled(5), 1);
  setloc(100);
  EXPECT_EQ(warm_stats()["armed"], 1);
}

TEST_F(CdromTurbo, WarmRouteRegistrationsAreBoundedAndRatesClamped) {
  const int32_t lbas[65] = {};
  struct Case {
    int32_t arm;
    const int32_t *list;
    int count, rate;
    int accepted;
  };
  const Case refused[] = {{1, lbas, 0, 8, 0}, {1, lbas, 65, 8, 0}, {-1, lbas, 1, 8, 0}, {1, nullptr, 1, 8, 0}};
  for (const auto &c : refused) EXPECT_EQ(cdrom_register_warm_route(c.arm, c.list, c.count, c.rate), 0);
  EXPECT_EQ(warm_stats()["routes"], 0);
  EXPECT_EQ(warm_stats()["configured"], 0);
  ASSERT_EQ(cdrom_register_warm_route(1, lbas, 64, 0), 1);
  EXPECT_EQ(warm_stats()["rate"], 1);
  cdrom_init(nullptr);
  ASSERT_EQ(cdrom_register_warm_route(1, lbas, 1, 10000), 1);
  EXPECT_EQ(warm_stats()["rate"], 4096);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(cdrom_register_warm_route(i + 1, lbas, 1, 8), 1);
  EXPECT_EQ(cdrom_register_warm_route(99, lbas, 1, 8), 0) << "a 17th route";
  EXPECT_EQ(warm_stats()["routes"], 16);
  char small[8] = "xxxxxxx";
  cdrom_warm_route_stats_json(small, 0);
  EXPECT_EQ(std::string(small), "xxxxxxx");
  cdrom_warm_route_stats_json(nullptr, 100);
}

TEST_F(CdromTurbo, ActiveWarmRouteReadsAtItsRateAndWaitsForTheGuest) {
  const int32_t lbas[] = {40};
  ASSERT_EQ(cdrom_register_warm_route(30, lbas, 1, 8), 1);
  set_mode(0x80);
  setloc(30);
  setloc(40);
  ASSERT_EQ(warm_stats()["active"], 1);
  command(0x06);
  while (run_to_raise() && raises.back().flag != 1) {
  }
  ASSERT_EQ(raises.back().flag, 1);
  EXPECT_EQ(cd.read_delay, 564480 / 8);
  EXPECT_EQ(warm_stats()["sectors"], 1);
  // The guest does not take the next sector: the drive waits without limit.
  auto_ack = false;
  ASSERT_TRUE(run_to_raise());
  const int32_t held = cd.last_sector_lba;
  run(20 * 225792);
  EXPECT_EQ(cd.last_sector_lba, held);
  EXPECT_EQ(cd.pending_dataready, 0);
  const auto j = warm_stats();
  EXPECT_GT(j["consumer_waits"].get<uint64_t>(), 0u);
  EXPECT_GE(j["consumer_wait_cycles"].get<uint64_t>(), uint64_t(19 * 225792));
  // With the interrupt masked nothing is due: a waiting route adds no
  // deadline of its own.
  enable(0x00);
  EXPECT_EQ(cdrom_cycles_to_irq(1u << PSX_IRQ_CDROM), 0xFFFFFFFFu);
  enable(0x1F);
  ack();
  auto_ack = true;
  ASSERT_TRUE(run_to_raise(1000000));
  EXPECT_EQ(cd.last_sector_lba, held + 1);
}

TEST_F(CdromTurbo, SpedUpReadWaitsAtMostOneRealPeriodForTheGuest) {
  // Divisor 1 is the control: no speed-up, so no wait either.
  for (const int divisor : {4, 1}) {
    SCOPED_TRACE(divisor);
    mount("cd_xa");
    cdrom_set_speed(divisor);
    set_mode(0x80);
    setloc(40);
    command(0x06);
    ASSERT_TRUE(run_to_raise());  // INT3
    auto_ack = false;
    ASSERT_TRUE(run_to_raise());
    ASSERT_EQ(raises.back().flag, 1);
    const int32_t first = cd.last_sector_lba;
    const uint64_t t1 = now();
    // At divisor 4 the next sector is due 56,448 cycles later, but the guest
    // has not taken the first: the read waits for one real period first.
    run(200000);
    EXPECT_EQ(cd.last_sector_lba, first);
    run(t1 + 225792 + 56448 + 2000 - now());
    EXPECT_GT(cd.last_sector_lba, first);
    EXPECT_EQ(cd.pending_dataready, 1) << "the sector read meanwhile is held";
    auto_ack = true;
    ack();
  }
}

TEST_F(CdromTurbo, RestoreBoostCapsPendingDelays) {
  command(0x1E);  // ReadTOC: 30,000,000 cycles, never scaled
  run(6000);
  ASSERT_GT(second_due(), 29000000);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
  cdrom_accelerate_after_savestate();
  EXPECT_EQ(second_due(), 4096);
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
  origin();
  run(4095);
  EXPECT_TRUE(cd.pending.active);
  run(1);
  EXPECT_FALSE(cd.pending.active) << "the second response comes 4096 cycles after the restore";
  EXPECT_EQ(cd.irq_flag, 2);
  ASSERT_TRUE(run_to_raise());
  EXPECT_EQ(raises.back().flag, 2);
  EXPECT_EQ(raises.back().at, 4096u + 5000);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
  // During the boost every VBlank cuts a new long delay to the cap.
  command(0x1E);
  run(6000);
  cdrom_savestate_boost_vblank();
  EXPECT_EQ(second_due(), 4096);
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
  // A far seek and read: the read delay is capped too.
  run(10000);
  setloc(3000);
  command(0x06);
  ASSERT_GT(cd.read_delay, 4096);
  cdrom_savestate_boost_vblank();
  EXPECT_EQ(cd.read_delay, 4096);
  EXPECT_EQ(cd.timing_next_due, psx_cycle_count + 4096);
  for (int i = 0; i < 200; ++i) cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
  command(0x09);  // Pause, then ReadTOC again: the boost is over
  run(10'000'000);
  command(0x1E);
  cdrom_savestate_boost_vblank();
  EXPECT_GT(second_due(), 29000000);
}

TEST_F(CdromTurbo, ResyncAfterRollbackRebasesTheSectorDeadlineAndClearsTheLid) {
  setloc(40);
  command(0x06);
  run(10000);
  ASSERT_EQ(cd.reading, 1);
  psx_cycle_count += 123456;  // the restored clock differs
  cd.lid.open = 1;
  cd.lid.shell_latch = 1;
  cd.lid_irq_pending = 1;
  cdrom_resync_deadlines_after_restore();
  EXPECT_EQ(cd.timing_next_due, psx_cycle_count + uint64_t(cd.read_delay));
  EXPECT_EQ(cd.lid.open, 0);
  EXPECT_EQ(cd.lid.shell_latch, 0);
  EXPECT_EQ(cd.lid_irq_pending, 0);
  command(0x09);
  run(10'000'000);
  ASSERT_EQ(cd.reading, 0);
  cd.timing_next_due = 99;
  cdrom_resync_deadlines_after_restore();
  EXPECT_EQ(cd.timing_next_due, 0u);
}

}  // namespace
