// The drive-head comparison model on the register harness under the source
// clock: the switches it sets, the head's steps, the drive reset of Init with
// its drawn duration (tables of timings with known tape words), GetlocP from
// the head, its refusal (child process), the comparison lid and tray models,
// and its snapshot tail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_models.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom_model_support.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;

// A held command without parameters under the source clock with a command
// draw of 100: 12,315 + 100 + 8,500.
constexpr uint64_t kHeld = 12315 + 100 + 8500;

class CdromDriveHead : public CdromModelHarness {
 protected:
  // The source clock with the drive model and a tape of `tape` words.
  void mount_drive(const char *model, const std::vector<uint32_t> &tape, ModelEnv more = {}) {
    ModelEnv env = clock_env(tape);
    env.push_back({"PSX_CD_DRIVE_MODEL", model});
    env.insert(env.end(), more.begin(), more.end());
    mount_with("cd_rawbin", env);
    ASSERT_EQ(s_nymashock_drive, 1);
  }
  // A command run to its first answer (auto_ack on).
  void answered(uint8_t cmd, const Bytes &params = {}) {
    command(cmd, params);
    ASSERT_TRUE(run_to_raise());
  }
  void setloc_lba(int lba) {
    const int abs = lba + 150;
    answered(0x02, {bcd(uint32_t(abs / 4500)), bcd(uint32_t(abs / 75 % 60)), bcd(uint32_t(abs % 75))});
  }
  // Runs until an interrupt with this flag is raised.
  void until_flag(uint8_t flag) {
    for (int i = 0; i < 16; ++i) {
      ASSERT_TRUE(run_to_raise());
      if (raises.back().flag == flag) return;
    }
    FAIL() << "no INT" << int(flag);
  }
};

TEST_F(CdromDriveHead, SwitchesSetTheModelItsDrawOrderAndLidModels) {
  struct Case {
    const char *model;
    const char *order;  // nullptr = unset
    const char *tray;
    int draw_first, lid242, lid27, lid262, tray210;
  } cases[] = {
      {"octoshock-2.7", nullptr, nullptr, 1, 0, 1, 0, 0},
      {"octoshock-2.7", nullptr, "octoshock-2.10", 1, 0, 1, 0, 1},
      {"octoshock-2.4.2", nullptr, "octoshock-2.10", 1, 1, 0, 0, 0},
      {"octoshock-2.6.2", "floor-first", nullptr, 0, 0, 0, 1, 0},
      {"nymashock-1.29.0", nullptr, nullptr, 0, 0, 0, 0, 0},
      {"nymashock-1.32.1", "jitter-first", nullptr, 1, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + (c.order ? c.order : "-") + " " + (c.tray ? c.tray : "-"));
    ModelEnv more;
    if (c.order) more.push_back({"PSX_CD_INIT_DRAW_ORDER", c.order});
    if (c.tray) more.push_back({"PSX_CD_TRAY_MODEL", c.tray});
    mount_drive(c.model, std::vector<uint32_t>(8, 100), more);
    EXPECT_EQ(s_cd_reset_seek_draw_first, c.draw_first);
    EXPECT_EQ(s_cd_242_lid_model, c.lid242);
    EXPECT_EQ(s_cd_27_lid_model, c.lid27);
    EXPECT_EQ(s_cd_262_lid_status, c.lid262);
    EXPECT_EQ(s_cd_210_lid_model, c.tray210);
    const uint32_t flags = source_snapshot_flags();
    EXPECT_TRUE(flags & (1u << 6));
    EXPECT_EQ((flags >> 8) & 1, uint32_t(c.draw_first));
    EXPECT_EQ((flags >> 11) & 0xF, uint32_t(c.lid262 | c.lid242 << 1 | c.lid27 << 2 | c.tray210 << 3));
    EXPECT_EQ(source_drive_head_valid, 0);
    EXPECT_EQ(source_drive_subq_lba, -1);
  }
}

// The head steps once per sector period: forward while below target + 1
// (holding) or target - 1, else eight back, never below -150.
TEST_F(CdromDriveHead, HeadStepsAroundItsTarget) {
  mount_drive("nymashock-1.29.0", std::vector<uint32_t>(8, 100));
  struct Case {
    int32_t head, target, hold;
    std::vector<int32_t> after;  // head LBA after each step
  } cases[] = {
      {96, 100, 0, {97, 98, 99, 91, 92}},
      {96, 100, 1, {97, 98, 99, 100, 101, 93}},
      {-145, -150, 0, {-150, -150}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    source_drive_head_valid = 1;
    source_drive_head_lba = c.head;
    source_drive_head_target = c.target;
    source_drive_hold_logical = c.hold;
    source_drive_head_due = psx_cycle_count + 10;
    int32_t before = c.head;
    for (int32_t want : c.after) {
      psx_cycle_count += 9;
      cdrom_internal::source_drive_step();
      EXPECT_EQ(source_drive_head_lba, before) << "not before its due cycle";
      psx_cycle_count += 1;
      EXPECT_EQ(cdrom_internal::source_drive_last_decoded(), before);
      EXPECT_EQ(source_drive_head_lba, want);
      before = want;
      psx_cycle_count += kSingle - 10;
    }
  }
}

// Init: [s] INT3 when the held command runs; the reset lasts
// max(floor, E(distance to 0) + jitter) with the two draws in the
// configured order; the second response comes 4,100,000 cycles after the
// command ran, or when a longer reset completes.
TEST_F(CdromDriveHead, InitResetTimingFollowsItsDraws) {
  // From the power-on position (LBA -150, paused, motor on): 150 sectors.
  const uint64_t near = 20000 + 2475904;
  // From LBA 3000 after a SeekL: a far seek.
  const uint64_t far = 3000ull * 1568 / 15 + 10160640;
  struct Case {
    const char *name;
    const char *order;
    bool from_far;
    std::vector<uint32_t> init_words;  // the two words the reset draws
    uint64_t reset;                    // reset length after the command ran
    uint64_t second;                   // the INT2 after the command ran
  } cases[] = {
      {"jitter first: the floor wins", "jitter-first", false, {5000, 3000000}, 3000000, 4100000},
      {"floor first: the estimate wins", "floor-first", false, {5000, 3000000}, near + 18112, 4100000},
      {"far: the reset outlasts the second response", "jitter-first", true, {100, 100}, far + 100, far + 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Command draws of 100; the far case's Setloc, SeekL and seek jitter
    // come first.
    std::vector<uint32_t> tape = c.from_far ? std::vector<uint32_t>{100, 100, 100} : std::vector<uint32_t>{};
    tape.push_back(100);  // Init's command delay
    tape.insert(tape.end(), c.init_words.begin(), c.init_words.end());
    tape.resize(tape.size() + 8, 100);
    mount_drive("octoshock-2.7", tape, {{"PSX_CD_INIT_DRAW_ORDER", c.order}});
    auto_ack = true;
    if (c.from_far) {
      setloc_lba(3000);
      answered(0x15);
      until_flag(2);
      ASSERT_EQ(cdrom_internal::read_position_lba(), 3000);
      ASSERT_EQ(source_drive_head_valid, 0) << "a SeekL leaves the head alone";
    }
    origin();
    command(0x0A);
    expect_raise_at(kHeld, 3, {0x02});
    EXPECT_EQ(cd.stat_reg, 0x42) << "seek + motor while the drive resets";
    EXPECT_EQ(s_source_reset_due, psx_cycle_count - 1 + c.reset);
    EXPECT_EQ(source_drive_head_lba, 0) << "the head parks at 0";
    EXPECT_EQ(cd.mode_reg, 0x20);
    const uint64_t reset_at = kHeld + c.reset;
    run(reset_at - now() - 1);
    EXPECT_NE(s_source_reset_due, 0u);
    run(1);
    EXPECT_EQ(s_source_reset_due, 0u);
    EXPECT_EQ(source_reset_phase, 0);
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
    EXPECT_EQ(cdrom_internal::read_position_lba(), 0);
    EXPECT_EQ(cd.source_seek_paused, 1);
    EXPECT_EQ(cd.stat_reg & 0x40, 0);
    // Not holding: the head rests at 248 with its next step two periods on.
    EXPECT_EQ(source_drive_head_lba, 248);
    EXPECT_EQ(source_drive_head_due, psx_cycle_count + 2 * kSingle);
    if (c.second == c.reset) {
      // The second response waited for the reset and comes with it.
      EXPECT_EQ(raises.back().at, reset_at);
      EXPECT_EQ(raises.back().flag, 2);
      EXPECT_EQ(raises.back().response, Bytes{0x02});
    } else {
      EXPECT_EQ(raises.back().flag, 3) << "no second response before its time";
      expect_raise_at(kHeld + c.second, 2, {0x02});
    }
  }
  // A command during the reset runs (no refusal with the drive model); like
  // any new command it cancels the Init's second response, while the reset
  // still completes at its time.
  mount_drive("octoshock-2.7", std::vector<uint32_t>(16, 100));
  auto_ack = true;
  origin();
  command(0x0A);
  expect_raise_at(kHeld, 3, {0x02});
  const uint64_t reset_due = s_source_reset_due;
  answered(0x0E, {0x00});
  EXPECT_EQ(raises.back().flag, 3);
  EXPECT_EQ(raises.back().response, Bytes{0x42});
  EXPECT_EQ(s_source_reset_due, reset_due);
  run(5000000);
  EXPECT_EQ(s_source_reset_due, 0u);
  EXPECT_EQ(raises.back().flag, 3) << "the cancelled second response never comes";
  EXPECT_EQ(source_drive_head_valid, 1);
}

// A read started during the reset holds the head: the reset then steps
// through two phases of 451,584 cycles (the head on the phase number) and
// parks the head at 250 with its next step one phase later.
TEST_F(CdromDriveHead, HoldingResetStepsThroughItsPhases) {
  mount_drive("nymashock-1.29.0", std::vector<uint32_t>(16, 100));
  auto_ack = true;
  answered(0x0A);
  const uint64_t due = s_source_reset_due;
  answered(0x06);
  ASSERT_EQ(source_drive_hold_logical, 1);
  ASSERT_LT(psx_cycle_count, due);
  run(due - psx_cycle_count);
  for (int phase = 1; phase <= 2; ++phase) {
    SCOPED_TRACE(phase);
    EXPECT_EQ(source_reset_phase, phase + 1);
    EXPECT_EQ(source_drive_head_lba, phase);
    EXPECT_EQ(s_source_reset_due, due + uint64_t(phase) * 451584);
    run(451584);
  }
  EXPECT_EQ(s_source_reset_due, 0u);
  EXPECT_EQ(source_reset_phase, 0);
  EXPECT_EQ(source_drive_head_lba, 250);
  EXPECT_EQ(source_drive_hold_logical, 0);
  EXPECT_EQ(source_drive_head_due, due + 3 * 451584ull);
  EXPECT_EQ(cdrom_get_setloc_lba(), 0);
}

// A SeekP with no valid head puts it eight sectors before the target; GetlocP
// then reports the LBA the head last decoded.
TEST_F(CdromDriveHead, GetlocPReportsTheHeadsLastDecodedSector) {
  mount_drive("nymashock-1.32.1", std::vector<uint32_t>(32, 100));
  auto_ack = true;
  setloc_lba(1000);
  answered(0x16);
  until_flag(2);
  EXPECT_EQ(source_drive_head_valid, 1);
  EXPECT_EQ(source_drive_head_lba, 992);
  EXPECT_EQ(source_drive_head_due, psx_cycle_count + 2 * kSingle);
  EXPECT_EQ(cd.stat_reg & 0xE0, 0);
  // Steps at +2, +3, +4 and +5 periods: it decoded 992..995.
  run(5 * kSingle);
  answered(0x11);
  EXPECT_EQ(raises.back().flag, 3);
  EXPECT_EQ(raises.back().response, (Bytes{0x01, 0x01, 0x00, 0x13, 0x20, 0x00, 0x15, 0x20}));
}

// Pause on a turning drive counts from the head (not holding: its LBA), adds
// a pause-jitter draw, and parks the head there.
TEST_F(CdromDriveHead, PauseDelayCountsFromTheHead) {
  mount_drive("octoshock-2.6.2", std::vector<uint32_t>(32, 100));
  auto_ack = true;
  setloc_lba(1000);
  answered(0x16);
  until_flag(2);
  ASSERT_EQ(source_drive_head_lba, 992);
  ASSERT_EQ(cd.source_seek_paused, 0);
  origin();
  command(0x09);
  expect_raise_at(kHeld, 3, {0x02});
  const uint64_t delay = (992ull * 42596 / 4500 + 1124584) * 2 + 100;
  EXPECT_EQ(source_drive_head_lba, 992);
  EXPECT_EQ(source_drive_head_target, 992);
  EXPECT_EQ(source_drive_hold_logical, 0);
  EXPECT_EQ(source_drive_head_due, psx_cycle_count - 1 + kSingle);
  expect_raise_at(kHeld + delay, 2, {0x02});
}

TEST_F(CdromDriveHead, InitDuringAReadSeekEndsTheProcess) {
  mount_drive("octoshock-2.4.2", std::vector<uint32_t>(16, 100));
  auto_ack = true;
  setloc_lba(2000);
  EXPECT_EXIT(
      {
        answered(0x06);
        ASSERT_TRUE(cd.stat_reg & 0x40) << "still seeking";
        answered(0x0A);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2),
      "\\[CDROM\\] Init during CD-DA or an unfinished read seek is outside the qualified drive profile");
}

// The comparison lid models on a route tray open and close: the status and
// lid-opened interrupt each shows, the commands refused while the motor
// comes up, and the motor 33,868,800 cycles after the close.
TEST_F(CdromDriveHead, LidModelsOpenCloseAndBringTheMotorUp) {
  struct Case {
    const char *model;
    uint8_t open_status;
    bool irq;             // a lid-opened interrupt is raised
    uint8_t after_irq;    // the status once it was presented
    Bytes read_answer;    // ReadN while the motor comes up
    Bytes stop_answer;    // Stop while the motor comes up
    Bytes getstat;        // the first Getstat after the close
  } cases[] = {
      {"octoshock-2.4.2", 0x16, true, 0x10, {0x11, 0x80}, {0x11, 0x80}, {0x10}},
      {"octoshock-2.7", 0x10, false, 0x10, {0x11, 0x80}, {0x11, 0x80}, {0x10}},
      {"octoshock-2.6.2", 0x16, true, 0x16, {}, {0x11, 0x80}, {0x10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    mount_drive(c.model, std::vector<uint32_t>(64, 100));
    auto_ack = true;
    answered(0x01);
    run(3000);
    raises.clear();
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(cd.lid.open, 1);
    run(1000);
    if (c.irq) {
      ASSERT_EQ(raises.size(), 1u);
      EXPECT_EQ(raises.back().flag, 5);
      EXPECT_EQ(raises.back().response, (Bytes{c.open_status, 0x08}));
    } else {
      run(1000000);
      EXPECT_TRUE(raises.empty()) << "no lid-opened interrupt";
    }
    EXPECT_EQ(cd.stat_reg, c.after_irq);
    run(3000);
    ASSERT_EQ(cdrom_route_tray_close(), 1);
    EXPECT_EQ(cd.stat_reg, 0x10) << "only bits 0x08 and 0x10 stay";
    const uint64_t closed = psx_cycle_count;

    auto answer_of = [&](uint8_t cmd) {
      raises.clear();
      answered(cmd);
      run(3000);
      return raises.front();
    };
    const Raise unknown = answer_of(0x1D);
    if (c.read_answer.empty()) {
      EXPECT_EQ(unknown.flag, 5) << "an undefined code still fails";
    } else {
      EXPECT_EQ(unknown.flag, 5);
      EXPECT_EQ(unknown.response, Bytes{0x11}) << "codes 0x12, 0x17, 0x18, 0x1C, 0x1D: one byte";
      const Raise r = answer_of(0x06);
      EXPECT_EQ(r.flag, 5);
      EXPECT_EQ(r.response, c.read_answer);
    }
    const Raise stop = answer_of(0x08);
    EXPECT_EQ(stop.flag, 5);
    EXPECT_EQ(stop.response, c.stop_answer);
    const Raise getstat = answer_of(0x01);
    EXPECT_EQ(getstat.flag, 3);
    EXPECT_EQ(getstat.response, c.getstat) << "shell open reported, no motor yet";

    const uint64_t up = closed + 33868800;
    ASSERT_LT(psx_cycle_count, up);
    run(up - psx_cycle_count - 1);
    EXPECT_EQ(cd.stat_reg & 0x02, 0);
    run(2);
    EXPECT_EQ(cd.stat_reg & 0x02, 0x02) << "the motor is up";
    EXPECT_EQ(cd.last_sector_lba, -1);
    const Raise later = answer_of(0x01);
    EXPECT_EQ(later.response, Bytes{0x02});
  }
}

// The 2.10 tray model: a route tray open only leaves a notice; the next
// register access stops the drive, and a drive that was reading presents
// INT5 [0x16, 0x08] once ready; an idle drive presents nothing.
TEST_F(CdromDriveHead, TrayModelHandlesTheNoticeAtTheNextAccess) {
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading);
    mount_drive("octoshock-2.7", std::vector<uint32_t>(64, 100), {{"PSX_CD_TRAY_MODEL", "octoshock-2.10"}});
    ASSERT_EQ(s_cd_210_lid_model, 1);
    auto_ack = true;
    if (reading) {
      setloc_lba(16);
      answered(0x06);
      until_flag(1);
      ASSERT_EQ(cd.reading, 1);
    }
    run(5000);
    raises.clear();
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(s_source_lid_notice_pending, 1);
    EXPECT_EQ(cd.reading, reading ? 1 : 0) << "nothing changes before the next access";
    read(kStat);
    EXPECT_EQ(s_source_lid_notice_pending, 0);
    EXPECT_EQ(cd.reading, 0);
    EXPECT_EQ(cd.stat_reg, 0x10);
    if (reading) {
      ASSERT_TRUE(run_to_raise(1000000));
      EXPECT_EQ(raises.back().flag, 5);
      EXPECT_EQ(raises.back().response, (Bytes{0x16, 0x08}));
    } else {
      run(5000000);
      EXPECT_TRUE(raises.empty());
    }
  }
}

// A snapshot taken during the drive reset restores to the same outcome:
// raises, head, draws.
TEST_F(CdromDriveHead, SnapshotTailRestoresTheHeadAndReset) {
  std::vector<uint32_t> tape;
  for (uint32_t i = 0; i < 64; ++i) tape.push_back(i * 397 % 3001);
  mount_drive("octoshock-2.7", tape);
  auto_ack = true;
  setloc_lba(500);
  answered(0x16);
  until_flag(2);
  run(3 * kSingle + 777);
  answered(0x0A);
  ASSERT_NE(s_source_reset_due, 0u);
  const uint32_t size = cdrom_snapshot_bytes();
  std::vector<uint8_t> section(size);
  cdrom_snapshot_write(section.data());
  ASSERT_EQ(cdrom_snapshot_validate(section.data(), size, nullptr), 1);
  const uint64_t at = psx_cycle_count;
  struct Outcome {
    std::vector<Raise> raises;
    int32_t head, subq, valid;
    uint64_t head_due;
    uint32_t cursor;
  };
  auto finish = [&] {
    raises.clear();
    run(6000000);
    answered(0x11);
    run(3000);
    answered(0x09);
    run(8000000);
    return Outcome{raises, source_drive_head_lba, source_drive_subq_lba, source_drive_head_valid,
                   source_drive_head_due, s_source_clock_tape.cursor};
  };
  const Outcome first = finish();
  psx_cycle_count = at;
  ASSERT_EQ(cdrom_snapshot_read(section.data(), size), 1);
  const Outcome second = finish();
  ASSERT_GE(first.raises.size(), 4u);
  expect_same_raises(first.raises, second.raises);
  EXPECT_EQ(second.head, first.head);
  EXPECT_EQ(second.subq, first.subq);
  EXPECT_EQ(second.valid, first.valid);
  EXPECT_EQ(second.head_due, first.head_due);
  EXPECT_EQ(second.cursor, first.cursor);

  // Bad drive-head values in the tail are refused and change nothing. The
  // part follows the base (23,770 bytes), the common tail (59) and the
  // source clock part (76): valid, LBA, target (4 each), due (8), holding,
  // reset phase, last decoded (4 each), notice and response bytes.
  const size_t part = 23770 + 59 + 76;
  ASSERT_EQ(size, part + 34);
  struct Patch {
    const char *name;
    size_t at;
    std::vector<uint8_t> bytes;
  } patches[] = {
      {"holding 2", 20, {2, 0, 0, 0}},
      {"head below -150", 4, {0x68, 0xFF, 0xFF, 0xFF}},  // -152
      {"valid head without a due cycle", 12, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"reset phase 4", 24, {4, 0, 0, 0}},
      {"a notice without the tray model", 32, {1}},
  };
  for (const Patch &p : patches) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> bad = section;
    std::memcpy(&bad[part + p.at], p.bytes.data(), p.bytes.size());
    expect_section_refused(bad);
  }
}

}  // namespace
