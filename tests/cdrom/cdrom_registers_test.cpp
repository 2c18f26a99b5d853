// The controller's registers, interrupts and command set, timed in exact guest
// cycles with a fake clock and an interrupt recorder.
#include "cdrom_harness.h"
#include "devices/spu.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;

class CdromRegisters : public CdromHarness {};

TEST_F(CdromRegisters, GetstatAnswersAtOnceAndRaisesInt3AfterItsDelay) {
  mount("cd_rawbin");
  command(0x01);
  // The answer and the flag are visible at once; the line rises later.
  EXPECT_EQ(flag(), 3);
  expect_raise_at(5000, 3, Bytes{0x02});
  // Raised once only, however long the guest waits.
  run(100000);
  EXPECT_EQ(raises.size(), 1u);
}

// The controller counts its next interrupt from the cycle it is asked from
// (where the devices stand), whatever the counter says: the clock asks from
// the devices' synced cycle while the counter has run ahead of it.
TEST_F(CdromRegisters, DistanceFromTheControllersCycleNotTheCounters) {
  mount("cd_rawbin");
  enable(0x1F);
  command(0x01);  // GetStat: INT3 raised 5000 cycles on
  const uint32_t cd_line = 1u << PSX_IRQ_CDROM;
  struct Row {
    int64_t at;  // base, from the command
    uint32_t want;
  };
  const Row rows[] = {{0, 5000}, {1, 4999}, {2500, 2500}, {4999, 1}, {5000, 0}, {9000, 0}};
  for (uint64_t ahead : {0u, 3000u, 20000u}) {
    psx_cycle_count = t0 + ahead;  // the controller itself stays at t0
    for (const Row &r : rows) {
      EXPECT_EQ(cdrom_cycles_to_irq_from(cd_line, t0 + uint64_t(r.at)), r.want) << r.at << " counter +" << ahead;
      EXPECT_EQ(psx_cycle_count, t0 + ahead);
    }
    EXPECT_EQ(cdrom_cycles_to_irq_from(0u, t0), 0xFFFFFFFFu) << "line masked";
    EXPECT_EQ(cdrom_cycles_to_irq(cd_line), cdrom_cycles_to_irq_from(cd_line, psx_cycle_count)) << "from the counter";
  }
  psx_cycle_count = t0;
  expect_raise_at(5000, 3, Bytes{0x02});
}

TEST_F(CdromRegisters, StatusRegisterShowsIndexFifosAndHeldCommand) {
  EXPECT_EQ(read(kStat), 0x18);
  bank(2);
  EXPECT_EQ(read(kStat), 0x1A);
  bank(0);
  write(kData, 1);
  EXPECT_EQ(read(kStat), 0x10);
  for (int i = 0; i < 20; ++i) write(kData, uint8_t(i));  // four past the end are dropped
  EXPECT_EQ(cd.param_count, 16);
  EXPECT_EQ(read(kStat), 0x00);
  command(0x01);  // consumes and discards all parameters
  EXPECT_EQ(read(kStat) & 0x38, 0x38);
  command(0x0F);  // held: the first answer is unacknowledged
  EXPECT_EQ(read(kStat) & 0x80, 0x80);
}

TEST_F(CdromRegisters, FlagRegisterReadsFlagOrE0AndEnableByBank) {
  command(0x01);
  bank(1);
  EXPECT_EQ(read(kFlag), 0xE3);
  bank(3);
  EXPECT_EQ(read(kFlag), 0xE3);
  bank(0);
  EXPECT_EQ(read(kFlag), 0x1F);
  bank(1);
  write(kData, 0xFA);
  bank(2);
  EXPECT_EQ(read(kFlag), 0x1A);
}

TEST_F(CdromRegisters, PartialAcknowledgeLeavesTheRestPending) {
  mount("cd_rawbin");
  command(0x1A);  // GetID: a second answer follows
  run(100000);
  ack(0x01);
  EXPECT_EQ(flag(), 2);  // 3 AND NOT 1
  EXPECT_TRUE(cd.pending.active) << "the second answer waits for a full acknowledge";
  ack(0x02);
  EXPECT_EQ(flag(), 2) << "the second answer is delivered inside the acknowledge";
}

TEST_F(CdromRegisters, SecondAnswerDueWhileUnacknowledgedComesInsideTheAcknowledge) {
  mount("cd_rawbin");
  ASSERT_TRUE(cdrom_set_region("PAL"));
  command(0x1A);
  run(60000);  // due at 33,868, first answer never acknowledged
  ASSERT_EQ(raises.size(), 1u);
  origin();
  ack();
  EXPECT_EQ(flag(), 2);
  EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}));
  run(10000);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].at, 5000u);
  EXPECT_EQ(raises[0].flag, 2);
  cdrom_set_region(nullptr);
}

TEST_F(CdromRegisters, RegionLabelsMapToTheIdString) {
  struct Case {
    const char *label;
    int known;
    const char *id;
  } cases[] = {{"SCEI", 1, "SCEI"}, {"ntsc-j", 1, "SCEI"}, {"Europe", 1, "SCEE"}, {"NTSC-U", 1, "SCEA"},
               {"Mars", 0, "SCEA"},  {"", 0, "SCEA"},       {nullptr, 0, "SCEA"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label ? c.label : "null");
    EXPECT_EQ(cdrom_set_region(c.label), c.known);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cdrom_internal::region_id()), 4), c.id);
  }
}

TEST_F(CdromRegisters, TwoUnacknowledgedCommandsHoldTheSecondUntilTheAcknowledge) {
  mount("cd_rawbin");
  command(0x01);
  command(0x0F);  // Getparam, held
  EXPECT_TRUE(cd.queued_cmd.queued);
  run(20000);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].response, Bytes{0x02}) << "the first command's answer";
  origin();
  ack();
  // The held command ran inside the acknowledge write.
  EXPECT_FALSE(cd.queued_cmd.queued);
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x00, 0x00, 0x00}));
  run(10000);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].at, 5000u);
}

TEST_F(CdromRegisters, ThirdCommandReplacesTheHeldOneAndKeepsItsParameters) {
  mount("cd_rawbin");
  command(0x01);
  command(0x0B);  // Mute, held
  command(0x0E, {0xA0});  // Setmode replaces it
  ack();
  EXPECT_EQ(cd.mode_reg, 0xA0);
  EXPECT_EQ(cd.cd_muted, 0);
}

TEST_F(CdromRegisters, HeldCommandRunsFromTheDeviceServiceWhenTheFlagClearsOtherwise) {
  mount("cd_rawbin");
  command(0x01);
  command(0x0E, {0x80});
  // Clearing the flag without the acknowledge path (e.g. a snapshot) leaves
  // the service to run the held command.
  cd.irq_flag = 0;
  run(1);
  EXPECT_EQ(cd.mode_reg, 0x80);
  EXPECT_FALSE(cd.queued_cmd.queued);
}

TEST_F(CdromRegisters, MaskedInt3IsRaisedOnceEnabled) {
  mount("cd_rawbin");
  enable(0x00);
  command(0x01);
  run(50000);
  EXPECT_TRUE(raises.empty());
  EXPECT_EQ(cdrom_cycles_to_irq(1u << PSX_IRQ_CDROM), 0xFFFFFFFFu) << "a masked flag is no event";
  origin();
  enable(0x01);  // INT3 needs enable bit 0 or 1
  EXPECT_EQ(cdrom_cycles_to_irq(1u << PSX_IRQ_CDROM), 0u);
  run(1);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].flag, 3);
  EXPECT_EQ(raises[0].at, 1u);
}

TEST_F(CdromRegisters, Int5NeedsEnableBitZeroOrTwo) {
  for (uint8_t en : {0x01, 0x02, 0x04, 0x08}) {
    SCOPED_TRACE(int(en));
    mount("");
    enable(en);
    command(0x00);
    run(6000);
    EXPECT_EQ(raises.size(), (en & 5) ? 1u : 0u);
  }
}

TEST_F(CdromRegisters, NoEventWhenTheCdromLineIsMasked) {
  mount("cd_rawbin");
  command(0x01);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFBu), 0xFFFFFFFFu);
  EXPECT_EQ(cdrom_cycles_to_irq(1u << PSX_IRQ_CDROM), 5000u);
}

TEST_F(CdromRegisters, UnlistedCommandCodesAnswerInt5AndChangeNothing) {
  mount("cd_rawbin");
  command(0x0E, {0x80});
  ack();
  command(0x02, {0x00, 0x02, 0x10});
  ack();
  const uint8_t stat = cd.stat_reg;
  std::vector<int> codes = {0x00, 0x04, 0x05, 0x12, 0x17, 0x18, 0x1C, 0x1D};
  for (int c = 0x1F; c <= 0xFF; ++c) codes.push_back(c);
  for (int c : codes) {
    SCOPED_TRACE(c);
    command(uint8_t(c), {0x11, 0x22});
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), Bytes{uint8_t(stat | 1)});
    ack();
    EXPECT_EQ(cd.stat_reg, stat);
    EXPECT_EQ(cd.mode_reg, 0x80);
    EXPECT_EQ(cd.setloc_lba, 10);
    EXPECT_EQ(cd.setloc_pending, 1);
    EXPECT_EQ(cd.reading, 0);
    EXPECT_EQ(cd.param_count, 0);
  }
}

TEST_F(CdromRegisters, SetlocChecksItsBcdDigits) {
  struct Case {
    Bytes params;
    Bytes answer;
    int lba;
  } cases[] = {
      {{0x00, 0x02, 0x00}, {0x02}, 0},
      {{0x00, 0x02, 0x74}, {0x02}, 74},
      {{0x01, 0x00, 0x00}, {0x02}, 4350},
      {{0x00, 0x02, 0x1A}, {0x03, 0x10}, -1},
      {{0x00, 0x60, 0x00}, {0x03, 0x10}, -1},
      {{0x00, 0x02, 0x75}, {0x03, 0x10}, -1},
      {{0xA0, 0x02, 0x00}, {0x03, 0x10}, -1},
      {{0x00, 0x02}, {0x02}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    mount("cd_rawbin");
    command(0x02, c.params);
    EXPECT_EQ(response(), c.answer);
    EXPECT_EQ(flag(), c.answer.size() == 1 ? 3 : 5);
    EXPECT_EQ(cdrom_get_setloc_lba(), c.lba);
    EXPECT_EQ(cd.setloc_pending, c.lba >= 0 ? 1 : 0);
  }
}

TEST_F(CdromRegisters, SetlocCountsStreamsAndJudgesFarSeeks) {
  mount("cd_rawbin");
  const uint64_t gen = cdrom_get_stream_generation();
  command(0x02, {0x00, 0x02, 0x10});  // 16 sectors from the last target
  ack();
  EXPECT_EQ(cdrom_get_stream_generation(), gen + 1);
  command(0x02, {0x00, 0x02, 0x27});  // 17 from LBA 10
  ack();
  EXPECT_EQ(cd.setloc_seek_far, 1);
  command(0x02, {0x00, 0x02, 0x20});
  ack();
  EXPECT_EQ(cd.setloc_seek_far, 0);
  EXPECT_EQ(cdrom_get_stream_generation(), gen + 3);
}

// Commands whose answer is one exchange: first answer bytes and flag.
TEST_F(CdromRegisters, SimpleCommandsAnswerAsTheDriveDoes) {
  struct Case {
    const char *name;
    uint8_t cmd;
    Bytes params;
    Bytes answer;
    uint8_t irq;
  } cases[] = {
      {"Test 0x20", 0x19, {0x20}, {0x94, 0x09, 0x19, 0xC0}, 3},
      {"Test 0x05", 0x19, {0x05}, {0x00, 0x00}, 3},
      {"Test other", 0x19, {0x04}, {0x02}, 3},
      {"Test none", 0x19, {}, {0x02}, 3},
      {"GetTN", 0x13, {}, {0x02, 0x01, 0x01}, 3},
      // The lead-out of the 59-sector disc is 00:02:59 (LBA 59 + 150).
      {"GetTD lead-out", 0x14, {0x00}, {0x02, 0x00, 0x02}, 3},
      {"GetTD AA", 0x14, {0xAA}, {0x02, 0x00, 0x02}, 3},
      {"GetTD 1", 0x14, {0x01}, {0x02, 0x00, 0x02}, 3},
      {"Getparam", 0x0F, {}, {0x02, 0x00, 0x00, 0x00, 0x00}, 3},
      {"Mute", 0x0B, {}, {0x02}, 3},
      {"GetlocL before any sector", 0x10, {}, {0x03, 0x80}, 5},
      {"GetlocP idle", 0x11, {}, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x74}, 3},
      {"MotorOn while turning", 0x07, {}, {0x03, 0x20}, 5},
      {"Play data track", 0x03, {0x01}, {0x03, 0x10}, 5},
      {"Play missing track", 0x03, {0x05}, {0x03, 0x10}, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mount("cd_rawbin");
    command(c.cmd, c.params);
    EXPECT_EQ(flag(), c.irq);
    EXPECT_EQ(response(), c.answer);
  }
}

TEST_F(CdromRegisters, TrackAnswersFollowTheCueSheet) {
  const auto d = kelvantor::test::disc_description("cd_set");
  mount("cd_set");
  command(0x13);
  const int tracks = int(d["tracks"].size());
  EXPECT_EQ(response(), (Bytes{0x02, 0x01, uint8_t(tracks)}));
  ack();
  for (const auto &t : d["tracks"]) {
    const uint32_t abs = t["start_lba"].get<uint32_t>() + 150;
    command(0x14, {uint8_t(t["number"].get<int>())});
    EXPECT_EQ(response(), (Bytes{0x02, cdrom_internal::to_bcd(abs / 4500), cdrom_internal::to_bcd(abs / 75 % 60)}));
    ack();
  }
  const uint32_t out = d["total_sectors"].get<uint32_t>() + 150;
  command(0x14, {0xAA});
  EXPECT_EQ(response(), (Bytes{0x02, cdrom_internal::to_bcd(out / 4500), cdrom_internal::to_bcd(out / 75 % 60)}));
}

TEST_F(CdromRegisters, CommandsNeedingADiscAnswerTheirErrors) {
  struct Case {
    uint8_t cmd;
    Bytes first;
    uint8_t irq;
  } cases[] = {
      {0x06, {0x11}, 5}, {0x1B, {0x11}, 5}, {0x03, {0x11}, 5},
      {0x15, {0x15}, 5}, {0x16, {0x15}, 5}, {0x14, {0x11, 0x80}, 5},
      {0x01, {0x10}, 3}, {0x13, {0x10, 0x01, 0x01}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.cmd));
    mount("");
    command(c.cmd);
    EXPECT_EQ(flag(), c.irq);
    EXPECT_EQ(response(), c.first);
    EXPECT_EQ(cd.reading, 0);
  }
  mount("");
  command(0x1A);
  EXPECT_EQ(response(), Bytes{0x10});
  ack();
  run(40000);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].flag, 5);
  EXPECT_EQ(raises[0].response, (Bytes{0x18, 0x80}));
}

// Second answers: delay from the command to the second answer being
// produced; its line rises 5000 cycles later.
TEST_F(CdromRegisters, SlowCommandsGiveTheirSecondAnswerAfterTheirDelay) {
  struct Case {
    const char *name;
    std::function<void(CdromRegisters &)> prepare;
    uint8_t cmd;
    uint64_t delay;
    Bytes second;
  } cases[] = {
      {"Pause idle", nullptr, 0x09, 5000, {0x02}},
      {"Init", nullptr, 0x0A, 131072, {0x02}},
      {"GetID", nullptr, 0x1A, 33868, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
      {"ReadTOC", nullptr, 0x1E, 30000000, {0x02}},
      {"SeekL near", [](CdromRegisters &h) { h.command(0x02, {0x00, 0x02, 0x00}); h.ack(); }, 0x15, 2048, {0x02}},
      {"SeekP far", [](CdromRegisters &h) { h.command(0x02, {0x00, 0x02, 0x40}); h.ack(); }, 0x16, 1806336, {0x02}},
      {"Stop", nullptr, 0x08, 30000, {0x00}},
      {"MotorOn after Stop",
       [](CdromRegisters &h) {
         h.command(0x08); h.ack();
         h.run(100000); h.ack();
       },
       0x07, 30000, {0x02}},
      {"Pause reading LBA 0 double",
       [](CdromRegisters &h) {
         h.command(0x0E, {0x80}); h.ack();
         h.command(0x02, {0x00, 0x02, 0x00}); h.ack();
         h.command(0x06); h.ack();
       },
       0x09, 1124584, {0x02}},
      {"Pause reading LBA 0 single",
       [](CdromRegisters &h) {
         h.command(0x02, {0x00, 0x02, 0x00}); h.ack();
         h.command(0x06); h.ack();
       },
       0x09, 2249168, {0x02}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mount("cd_rawbin");
    if (c.prepare) c.prepare(*this);
    origin();
    command(c.cmd);
    run(10);
    ack();
    run(c.delay + 4999 - 10);
    EXPECT_TRUE(raises.empty());
    EXPECT_EQ(flag(), 2) << "the answer is visible from its due cycle";
    EXPECT_EQ(response(), c.second);
    run(10);
    ASSERT_EQ(raises.size(), 1u);
    EXPECT_EQ(raises[0].at, c.delay + 5000);
    EXPECT_EQ(raises[0].flag, 2);
  }
}

TEST_F(CdromRegisters, ANewCommandCancelsTheOutstandingSecondAnswer) {
  mount("cd_rawbin");
  command(0x1A);
  ack();
  command(0x01);
  ack();
  run(200000);
  EXPECT_FALSE(cd.pending.active);
  EXPECT_EQ(flag(), 0);
}

TEST_F(CdromRegisters, SeekAfterReadStopsItAndGetlocLAnswersTheTargetsHeader) {
  mount("cd_rawbin");
  command(0x0E, {0x80});
  ack();
  command(0x02, {0x00, 0x02, 0x00});
  ack();
  command(0x06);
  ack();
  ASSERT_TRUE(run_to_raise());
  ack();
  ASSERT_EQ(cd.stat_reg, 0x22);
  ASSERT_EQ(cdrom_get_delivered_lba(), 0);
  command(0x02, {0x00, 0x02, 0x05});
  ack();
  command(0x15);
  EXPECT_EQ(response(), Bytes{0x22}) << "the old status";
  EXPECT_EQ(cd.reading, 0);
  EXPECT_EQ(cd.stat_reg, 0x42);
  ack();
  run(10000);
  ASSERT_EQ(raises.size(), 2u);
  EXPECT_EQ(raises[1].flag, 2);
  EXPECT_EQ(raises[1].response, Bytes{0x02});
  EXPECT_EQ(cd.stat_reg, 0x02);
  ack();
  // The completed seek read the target's header and subheader.
  command(0x10);
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), cdrom_test::raw_disc_bytes(5, 1, 12, 8));
  ack();
  command(0x11);
  EXPECT_EQ(response(), (Bytes{0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x05}));
}

// CD-DA playback itself is not modelled: Play stops the read and reports
// playing, and GetlocL has no data header to report meanwhile.
TEST_F(CdromRegisters, PlayStopsTheReadAndReportsPlaying) {
  mount("cd_rawbin");
  command(0x0E, {0x80});
  ack();
  command(0x06);
  ack();
  ASSERT_TRUE(run_to_raise());
  ack();
  command(0x10);
  EXPECT_EQ(response().size(), 8u) << "a sector was read";
  ack();
  command(0x03);
  EXPECT_EQ(response(), Bytes{0x82});
  EXPECT_EQ(cd.reading, 0);
  ack();
  command(0x10);
  EXPECT_EQ(response(), (Bytes{0x83, 0x80}));
  ack();
  command(0x09);
  EXPECT_EQ(response(), Bytes{0x02});
}

TEST_F(CdromRegisters, GetstatClearsTheShellOpenBitOnceReported) {
  mount("cd_rawbin");
  cd.stat_reg = 0x12;
  cd.lid.shell_latch = 1;
  command(0x01);
  EXPECT_EQ(response(), Bytes{0x12});
  ack();
  command(0x01);
  EXPECT_EQ(response(), Bytes{0x02});
}

TEST_F(CdromRegisters, ExceptionProbeDelaysTheRaiseUntilTheGuestLeavesOrAFramePasses) {
  static int inside = 1;
  cdrom_set_exception_probe([] { return inside; });
  mount("cd_rawbin");
  inside = 1;
  command(0x01);
  expect_raise_at(5000 + 564480, 3, Bytes{0x02});

  mount("cd_rawbin");
  inside = 1;
  command(0x01);
  run(20000);
  EXPECT_TRUE(raises.empty());
  inside = 0;
  run(1);
  EXPECT_EQ(raises.size(), 1u);
}

TEST_F(CdromRegisters, StoppingCommandsEmptyTheCdAudioRing) {
  struct Case {
    uint8_t cmd;
    Bytes params;
    bool empties;
  } cases[] = {
      {0x08, {}, true},      {0x09, {}, true},      {0x0A, {}, true},  {0x15, {}, true},
      {0x0E, {0x80}, true},  {0x0E, {0xC0}, false}, {0x0D, {1, 2}, false}, {0x01, {}, false},
  };
  const int16_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.cmd));
    mount("cd_rawbin");
    spu_cd_audio_push(frames, 4);
    ASSERT_EQ(spu_cd_snapshot_bytes(), 4u + 16u);
    command(c.cmd, c.params);
    EXPECT_EQ(spu_cd_snapshot_bytes(), c.empties ? 4u : 20u);
  }
  spu_cd_audio_push(frames, 4);
  cdrom_init(nullptr);
  EXPECT_EQ(spu_cd_snapshot_bytes(), 4u) << "a reset empties it too";
}

TEST_F(CdromRegisters, AcknowledgeBit6EmptiesTheParameterFifo) {
  write(kData, 1);
  write(kData, 2);
  ack(0x40);
  EXPECT_EQ(cd.param_count, 0);
  EXPECT_EQ(read(kStat) & 0x18, 0x18);
}

// The speed divisor scales the data-load delays only; 1 is real speed.
TEST_F(CdromRegisters, SpeedDivisorScalesMotorAndSeekDelays) {
  struct Case {
    int divisor, rate;
    uint8_t cmd;
    uint64_t delay;
  } cases[] = {
      {4, 32, 0x07, 7500},  {0, 32, 0x07, 17640}, {100, 32, 0x07, 500}, {4, 32, 0x15, 512},
      {0, 4096, 0x15, 500}, {1, 32, 0x15, 2048},  {4, 32, 0x0A, 131072},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " command " << int(c.cmd));
    mount("cd_rawbin");
    if (c.cmd == 0x07) {
      command(0x08);
      ack();
      run(40000);
      ack();
    } else if (c.cmd == 0x15) {
      command(0x02, {0x00, 0x02, 0x00});
      ack();
    }
    cdrom_internal::g_disc_speed_divisor = c.divisor;
    cdrom_internal::g_instant_max_per_frame = c.rate;
    origin();
    command(c.cmd);
    ack();
    EXPECT_EQ(cd.pending.due - psx_cycle_count, c.delay);
    cdrom_internal::g_instant_max_per_frame = 32;
  }
  cdrom_init(nullptr);
  EXPECT_EQ(cdrom_internal::g_disc_speed_divisor, 1) << "a reset goes back to real speed";
}

// The lid-opened notice waits for the guest's acknowledge; the lid closes
// after its close cycle and Getstat then reports the shell-open bit once.
TEST_F(CdromRegisters, LidOpenedNoticeAndLidClose) {
  mount("cd_rawbin");
  command(0x01);
  cd.lid.open = 1;
  cd.lid.shell_latch = 1;
  cd.lid.close_cycle = psx_cycle_count + 1000000;
  cd.lid_irq_pending = 1;
  run(10000);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].flag, 3);
  origin();
  ack();
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
  EXPECT_EQ(cdrom_has_disc(), 0);
  ack();
  command(0x06);
  EXPECT_EQ(response(), Bytes{0x11}) << "no disc while the lid is open";
  ack();
  run(1000000);
  EXPECT_EQ(cd.lid.open, 0);
  EXPECT_EQ(cd.stat_reg, 0x12);
  command(0x01);
  EXPECT_EQ(response(), Bytes{0x12});
  ack();
  command(0x01);
  EXPECT_EQ(response(), Bytes{0x02});
}

TEST_F(CdromRegisters, VolumeMatrixAppliesOnlyOnTheApplyBit) {
  bank(2);
  write(kData, 0x11);
  write(kFlag, 0x22);
  bank(3);
  write(kData, 0x33);
  write(kCmd, 0x44);
  EXPECT_EQ(cd.cd_pending_vol, 0x44332211u);
  EXPECT_EQ(cd.cd_decode_vol, 0x80000080u);
  write(kFlag, 0x1F);
  EXPECT_EQ(cd.cd_decode_vol, 0x80000080u);
  write(kFlag, 0x20);
  EXPECT_EQ(cd.cd_decode_vol, 0x44332211u);
}

TEST_F(CdromRegisters, AnyValueToAnyRegisterAndBankIsSafe) {
  mount("cd_rawbin");
  uint32_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t address = 0x1F801800u + ((seed >> 8) & 3);
    if ((seed >> 12) & 1) cdrom_write(address, seed >> 16);
    else cdrom_read(address);
    if ((i & 63) == 0) {
      psx_cycle_count += (seed >> 4) & 0xFFFF;
      cdrom_advance((seed >> 4) & 0xFFFF);
    }
    ASSERT_LE(cd.param_count, 16);
    ASSERT_LE(cd.response_count, 16);
    ASSERT_LE(cd.response_read, cd.response_count);
    ASSERT_LE(cd.data_fifo.pos, cd.data_fifo.size);
    ASSERT_LE(cd.irq_flag, 7);
  }
  // Reads beyond an unrelated address answer 0.
  EXPECT_EQ(cdrom_read(0x1F801804u), 0u);
}

}  // namespace
