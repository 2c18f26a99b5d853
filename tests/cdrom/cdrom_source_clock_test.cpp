// The comparison drive models on the register harness: the source clock
// holds every command for its drawn delay and its parameter transfers,
// refuses what it was not qualified for (checked in a child process for the
// line and exit status 2), and resets the drive on Init; the seek, TOC,
// read-start and cold-status models give their own timings and status.
#include <gtest/gtest.h>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_models.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom_model_support.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;

std::vector<uint32_t> words(size_t n, uint32_t value) { return std::vector<uint32_t>(n, value); }

class CdromSourceClock : public CdromModelHarness {};

TEST_F(CdromSourceClock, HeldCommandRunsAfterItsDrawnDelay) {
  // 0xFFF masks to 4095, above the limit of 3000: the word is used up and
  // the next one (100) is the draw.
  std::vector<uint32_t> tape = {0xFFF, 100};
  tape.resize(8, 7);
  mount_with("cd_rawbin", clock_env(tape));
  ASSERT_EQ(s_source_clock, 1);
  origin();
  command(0x01);
  EXPECT_EQ(s_source_command_due - psx_cycle_count, 12415u);
  EXPECT_EQ(s_source_clock_tape.cursor, 2u);
  EXPECT_EQ(s_source_clock_calls, 1u);
  EXPECT_TRUE(read(kStat) & 0x80) << "the held command shows busy";
  expect_raise_at(12415 + 8500, 3, {0x02});
  EXPECT_FALSE(read(kStat) & 0x80);
}

TEST_F(CdromSourceClock, EachParameterTakesOneTransferStep) {
  mount_with("cd_rawbin", clock_env(words(8, 100)));
  struct Case {
    Bytes params;
    uint64_t due;
  };
  // Setfilter with two parameters; Demute with none; Setloc with three.
  const Case cases[] = {{{0x01, 0x02}, 12315 + 100 + 2 * 1815 + 8500},
                        {{}, 12315 + 100 + 8500},
                        {{0x00, 0x02, 0x10}, 12315 + 100 + 3 * 1815 + 8500}};
  const uint8_t cmds[] = {0x0D, 0x0C, 0x02};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    origin();
    command(cmds[i], cases[i].params);
    expect_raise_at(cases[i].due, 3, {0x02});
    ack();
    // The controller is busy for 2000 cycles after a full acknowledge.
    EXPECT_EQ(s_source_ready_due, psx_cycle_count + 2000);
  }
  EXPECT_EQ(cd.filter_file, 0x01);
  EXPECT_EQ(cd.filter_channel, 0x02);
  EXPECT_EQ(cdrom_get_setloc_lba(), 2 * 75 + 10 - 150);
}

TEST_F(CdromSourceClock, InitResetsTheDriveAndAnswersWhenItCompletes) {
  mount_with("cd_rawbin", clock_env(words(8, 100)));
  auto_ack = true;
  command(0x0E, {0x80});
  ASSERT_TRUE(run_to_raise());
  origin();
  command(0x0A);
  expect_raise_at(12315 + 100 + 8500, 3, {0x02});
  EXPECT_EQ(s_source_reset_due, psx_cycle_count + 1136000 - 1);
  expect_raise_at(12315 + 100 + 8500 + 1136000, 2, {0x02});
  EXPECT_EQ(cd.mode_reg, 0x20);
  EXPECT_EQ(s_source_reset_due, 0u);
  EXPECT_EQ(cdrom_get_setloc_lba(), 0);
}

TEST_F(CdromSourceClock, UnqualifiedSituationsEndTheProcess) {
  mount_with("cd_rawbin", clock_env(words(4, 100)));
  struct Case {
    const char *name;
    std::function<void()> act;
    const char *line;
  };
  const Case cases[] = {
      {"parameter after command",
       [&] {
         command(0x01);
         write(kData, 0x01);
       },
       "\\[CDROM\\] Source argument after command write is unqualified"},
      {"seventeen parameters",
       [&] {
         bank(0);
         for (int i = 0; i < 17; ++i) write(kData, uint8_t(i));
       },
       "\\[CDROM\\] Invalid source clock argument count"},
      {"play without the CD-DA model", [&] { command(0x03); },
       "\\[CDROM\\] Source clock CDDA Play seek is not qualified"},
      {"command during drive reset",
       [&] {
         auto_ack = true;
         command(0x0A);
         run_to_raise();
         command(0x0E, {0x00});
       },
       "\\[CDROM\\] Source command during drive reset is unqualified"},
      {"tape exhausted",
       [&] {
         auto_ack = true;
         for (int i = 0; i < 5; ++i) {
           command(0x01);
           run_to_raise();
           run(3000);
         }
       },
       "\\[CDROM\\] Source clock random tape exhausted at word 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.act();
          std::exit(0);
        },
        ::testing::ExitedWithCode(2), c.line);
  }
}

// Pause during a read under the source clock: the position is two sectors
// behind the read position but not before the stream's start.
TEST_F(CdromSourceClock, PauseDelayCountsFromBehindTheReadPosition) {
  mount_with("cd_rawbin", clock_env(words(8, 100)));
  auto_ack = true;
  command(0x02, {0x00, 0x02, 0x16});
  ASSERT_TRUE(run_to_raise());
  command(0x06);
  while (raises.back().flag != 1) ASSERT_TRUE(run_to_raise(20 * kSingle));
  ASSERT_EQ(cdrom_internal::read_position_lba(), 17);
  command(0x09);
  ASSERT_TRUE(run_to_raise());
  ASSERT_EQ(raises.back().flag, 3);
  const uint64_t ran = raises.back().at;
  // max(17 - 2, 16) = 16, at single speed: doubled.
  const uint64_t delay = (16ull * 42596 / 4500 + 1124584) * 2;
  ASSERT_TRUE(run_to_raise());
  EXPECT_EQ(raises.back().flag, 2);
  EXPECT_EQ(raises.back().at, ran + delay);
}

// The FIFO model: a request loads the newest sector once, then the same
// sector padded with zeros to 4096 bytes; bit 6 alone skips four bytes;
// DMA words come from the same buffer.
TEST_F(CdromSourceClock, FifoModelLoadsTheNewestSectorThenAPaddedCopy) {
  mount_with("cd_rawbin", {{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}});
  ASSERT_EQ(s_source_fifo_model, 1);
  auto_ack = true;
  setloc(16);
  command(0x06);
  while (raises.back().flag != 1) ASSERT_TRUE(run_to_raise(20 * kSingle));
  command(0x09);
  run(6000);
  const Bytes sector = raw_disc_bytes(16, 1, 24, 2048);
  ASSERT_EQ(sector.size(), 2048u);
  EXPECT_FALSE(read(kStat) & 0x40) << "nothing is loaded before a request";
  auto drain = [&](size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(read(kData));
    return out;
  };
  request(0x80);
  EXPECT_TRUE(read(kStat) & 0x40);
  EXPECT_EQ(drain(2048), sector);
  EXPECT_FALSE(read(kStat) & 0x40);

  request(0x00);
  request(0x80);
  Bytes padded = sector;
  padded.resize(4096, 0);
  EXPECT_EQ(drain(4096), padded) << "the same sector again, padded";
  EXPECT_FALSE(read(kStat) & 0x40);

  request(0x00);
  request(0x80);
  request(0x40);
  EXPECT_EQ(read(kData), sector[4]);
  request(0x00);
  EXPECT_FALSE(read(kStat) & 0x40) << "a request with both bits clear empties it";
  request(0x80);
  ASSERT_EQ(cdrom_dma_ready(), 1);
  const uint32_t word = cdrom_dma_read();
  EXPECT_EQ(word, uint32_t(sector[0] | sector[1] << 8 | sector[2] << 16 | uint32_t(sector[3]) << 24));
}

class CdromSeekModels : public CdromModelHarness {};

// SeekL and SeekP from the power-on position (LBA -150, paused, motor on) to
// LBA 1000: 1150 sectors, below the far-seek distance.
TEST_F(CdromSeekModels, ExplicitSeekUsesTheSeekEstimate) {
  const uint64_t estimate = std::max<uint64_t>(20000, 1150ull * 1568 / 15) + 2475904;
  struct Case {
    uint8_t cmd;
    uint64_t delay;
  };
  for (const Case &c : {Case{0x15, estimate + kSingle}, Case{0x16, estimate}}) {
    SCOPED_TRACE(int(c.cmd));
    mount_with("cd_rawbin", {{"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"}});
    auto_ack = true;
    setloc(1000);
    origin();
    command(c.cmd);
    ASSERT_TRUE(run_to_raise());
    EXPECT_EQ(raises.back().at, 5000u);
    // Without the source clock a second response is presented 5000 cycles
    // after it is set, as with the default timing.
    expect_raise_at(c.delay + 5000, 2, {0x02});
  }
}

TEST_F(CdromSeekModels, ReadTocWaitsForTheModelledSeek) {
  mount_with("cd_rawbin", {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"}});
  auto_ack = true;
  origin();
  command(0x1E);
  ASSERT_TRUE(run_to_raise());
  // From LBA 0 with the motor on and the drive paused: 20,000 + the paused
  // seek time, then the 30,000,000 of the TOC read.
  expect_raise_at(20000 + 2475904 + 30000000 + 5000, 2, {0x02});
}

TEST_F(CdromSeekModels, PipelineReadStartsAfterThreeSectorPeriods) {
  for (bool pipeline : {false, true}) {
    SCOPED_TRACE(pipeline);
    mount_with("cd_rawbin", {{"PSX_CD_READ_START_MODEL", pipeline ? "octoshock-2.2.2-pipeline" : "other"}});
    auto_ack = true;
    setloc(16);
    origin();
    command(0x06);
    ASSERT_TRUE(run_to_raise());
    EXPECT_EQ(raises.back().response, Bytes{0x02});
    // The implicit seek of 16 sectors from a paused drive, then the periods.
    expect_raise_at(20000 + 2475904 + (pipeline ? 3 : 2) * kSingle, 1, {0x22});
  }
}

TEST_F(CdromSeekModels, ColdStatusReportsTheShellBitOnce) {
  mount_with("cd_rawbin", {{"PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2"}});
  auto_ack = true;
  for (uint8_t want : {0x12, 0x02, 0x02}) {
    command(0x01);
    ASSERT_TRUE(run_to_raise());
    EXPECT_EQ(raises.back().response, Bytes{want});
  }
}

// The snapshot section under the source clock carries the model's tail: a
// restore in the middle of a read finishes exactly as the first run did,
// tape draws included; a controller with other models or another tape
// refuses the section and keeps its state.
TEST_F(CdromSourceClock, SnapshotTailRestoresMidReadIdentically) {
  std::vector<uint32_t> tape;
  for (uint32_t i = 0; i < 64; ++i) tape.push_back(i * 397 % 3001);
  const ModelEnv env = clock_env(tape);
  mount_with("cd_rawbin", env);
  auto_ack = true;
  auto_request = true;
  command(0x02, {0x00, 0x02, 0x16});
  ASSERT_TRUE(run_to_raise());
  command(0x06);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run_to_raise(20 * kSingle));
  ASSERT_EQ(raises.back().flag, 1);
  ASSERT_EQ(cd.reading, 1);

  const uint32_t size = cdrom_snapshot_bytes();
  ASSERT_GT(size, 23770u) << "a tail follows the base part";
  std::vector<uint8_t> section(size);
  cdrom_snapshot_write(section.data());
  uint32_t flags = 0;
  ASSERT_EQ(cdrom_snapshot_validate(section.data(), size, &flags), 1);
  EXPECT_EQ(flags, (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
  const uint64_t at = psx_cycle_count;

  struct Outcome {
    std::vector<Raise> raises;
    uint32_t cursor, draws;
    uint8_t stat;
    int32_t last_lba;
  };
  auto finish = [&] {
    raises.clear();
    run(kSingle + 1234);
    command(0x09);
    run(3 * kSingle);
    command(0x01);
    run(100000);
    return Outcome{raises, s_source_clock_tape.cursor, s_source_clock_calls, cd.stat_reg, cd.last_sector_lba};
  };
  const Outcome first = finish();
  ASSERT_GE(first.raises.size(), 3u);

  psx_cycle_count = at;
  ASSERT_EQ(cdrom_snapshot_read(section.data(), size), 1);
  const Outcome second = finish();
  expect_same_raises(first.raises, second.raises);
  EXPECT_EQ(second.cursor, first.cursor);
  EXPECT_EQ(second.draws, first.draws);
  EXPECT_EQ(second.stat, first.stat);
  EXPECT_EQ(second.last_lba, first.last_lba);

  // Refusals leave the controller as it was.
  const auto refused = expect_section_refused;
  std::vector<uint8_t> shorter(section.begin(), section.end() - 1);
  refused(shorter);
  std::vector<uint8_t> bad_tag = section;
  bad_tag[23770] ^= 0xFF;
  refused(bad_tag);
  // Another tape (its first word differs) does not start with the saved one.
  std::vector<uint32_t> other = tape;
  other[0] ^= 1;
  mount_with("cd_rawbin", clock_env(other, "other.bin"));
  refused(section);
  // The default controller has no source clock: flags differ.
  mount_with("cd_rawbin", {});
  EXPECT_EQ(cdrom_snapshot_bytes(), 23770u);
  refused(section);
  std::vector<uint8_t> base(section.begin(), section.begin() + 23770);
  refused(base);
}

// With every model that adds to the tail (source clock, CD-DA, drive head and
// FIFO), a section taken mid-read loads into a freshly mounted controller and
// writes back the same bytes; cut at the base part, inside each tail group or
// one byte short it is refused and the controller keeps its own state. Each
// cut is a buffer of exactly its length.
TEST_F(CdromSourceClock, FullTailRoundTripsAndRefusesEveryCut) {
  ModelEnv env = clock_env(words(64, 100));
  env.push_back({"PSX_CD_CDDA_MODEL", "octoshock-2.3"});
  env.push_back({"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"});
  env.push_back({"PSX_CD_DMA_MODEL", "octoshock-2.2.2"});
  mount_with("cd_rawbin", env);
  ASSERT_EQ(s_source_clock + s_source_cdda_model + s_nymashock_drive + s_source_fifo_model, 4);
  auto_ack = true;
  auto_request = true;
  command(0x02, {0x00, 0x02, 0x16});
  ASSERT_TRUE(run_to_raise());
  command(0x06);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_to_raise(20 * kSingle));
  ASSERT_EQ(cd.reading, 1);
  const uint32_t size = cdrom_snapshot_bytes();
  // The tail: 59 bytes of tag, flags, deadlines and lid, then 76 of the
  // clock, 4748 of CD-DA, 34 of the drive head and 6448 of the FIFO.
  ASSERT_EQ(size, 23770u + 59 + 76 + 4748 + 34 + 6448);
  std::vector<uint8_t> saved(size);
  cdrom_snapshot_write(saved.data());
  const uint64_t at = psx_cycle_count;

  mount_with("cd_rawbin", env);
  psx_cycle_count = at;
  std::vector<uint8_t> fresh(size);
  cdrom_snapshot_write(fresh.data());
  ASSERT_NE(fresh, saved);
  for (size_t length :
       {size_t(0), size_t(1), size_t(23769), size_t(23770), size_t(23774), size_t(23828), size_t(23829 + 40),
        size_t(23905 + 4000), size_t(28653 + 30), size_t(28687 + 4096), size_t(size - 1)}) {
    SCOPED_TRACE(length);
    expect_section_refused(std::vector<uint8_t>(saved.begin(), saved.begin() + length));
  }
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), size), 1);
  std::vector<uint8_t> again(size);
  cdrom_snapshot_write(again.data());
  EXPECT_EQ(again, saved);
}

}  // namespace
