// End to end through the bus: guest programs ask the drive around seeks
// (the default machine's answers) and time its answers under the console
// response model, each against what the console does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cdrom_guest_machine.h"
#include "cdrom_harness.h"
#include "support/saved_env.h"
#include "tools/disc_fixture.h"

namespace {

using cdrom_test::kStageLba;

uint32_t word_of(const cdrom_test::Bytes &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class CdromGuestAnswers : public cdrom_test::CdromGuestMachine {
 protected:
  void SetUp() override { boot("cd_rawbin"); }
};

TEST_F(CdromGuestAnswers, SeeksAnswerAsTheConsoleDoes) {
  const uint32_t sectors =
      uint32_t(std::filesystem::file_size(kelvantor::test::disc_image("cd_rawbin")) / 2352);
  ASSERT_GT(sectors, uint32_t(kStageLba));
  const auto r = run_program_args("cdrom_answers", {kStageLba, sectors}, 400'000'000);
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r[0], 0x02u) << "SeekL's first answer after Init: the motor turns";
  EXPECT_EQ(r[1], 0x02u) << "SeekL's completion";
  const auto header = cdrom_test::raw_disc_bytes(int(kStageLba), 1, 12, 8);
  ASSERT_EQ(header.size(), 8u);
  EXPECT_EQ(r[2], word_of(header, 0)) << "GetlocL after the seek: the target's header";
  EXPECT_EQ(r[3], word_of(header, 4)) << "and its subheader";
  EXPECT_EQ(r[4], 5u << 16 | 0x06u << 8 | 0x04u) << "SeekL past the end: INT5, seek error";
  // GetlocP: track, index, relative minute, second | sector, absolute time.
  const struct {
    const char *where;
    uint32_t first, second;
  } rows[] = {
      {"pregap, 75 sectors before the track", 0x01000001u, 0x00000100u},
      {"pregap, last sector", 0x01000000u, 0x01000174u},
      {"track start", 0x01010000u, 0x00000200u},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].where);
    EXPECT_EQ(r[5 + 2 * i], rows[i].first);
    EXPECT_EQ(r[6 + 2 * i], rows[i].second);
  }
}

// The console's response times: averages and ranges measured on consoles.
class CdromGuestConsoleTimes : public cdrom_test::CdromGuestMachine {
 protected:
  void SetUp() override {
    ::setenv("PSX_CD_RESPONSE_MODEL", "console", 1);
    boot("cd_rawbin");
  }
  void TearDown() override {
    ::unsetenv("PSX_CD_RESPONSE_MODEL");
    CdromGuestMachine::TearDown();
  }
  kelvantor::test::SavedEnv saved_{"PSX_CD_RESPONSE_MODEL"};
};

TEST_F(CdromGuestConsoleTimes, AnswersComeAfterTheConsolesDelays) {
  const struct {
    const char *what;
    uint32_t low, high;
  } rows[] = {
      {"Init completion", 63520, 100000},
      {"Getstat (Nop) first answer", 46000, 58000},
      {"Setmode first answer", 46000, 58000},
      {"Setloc first answer", 46000, 58000},
      {"ReadN first answer", 46000, 58000},
      {"Pause first answer while reading", 46000, 58000},
      {"Pause completion at double speed", 1066874, 1160962},
      {"Pause first answer while paused", 46000, 58000},
      {"Pause completion while paused", 7461, 7970},
  };
  const auto r = run_program_args("cdrom_ack_times", {kStageLba}, 400'000'000);
  ASSERT_EQ(r.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_GE(r[i], rows[i].low);
    EXPECT_LE(r[i], rows[i].high);
  }
}

}  // namespace
