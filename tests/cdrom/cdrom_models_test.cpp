// Switches of the comparison drive models: every bad value or missing
// companion ends start-up with its line and status 2 (checked in a child
// process); the firmware model changes the Test 0x20 answer; the console
// response model answers after the console's delays, also across a snapshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_models.h"
#include "cdrom_harness.h"

namespace {

using namespace cdrom_test;
namespace fs = std::filesystem;

const char *const kSwitches[] = {
    "PSX_CD_FIRMWARE_MODEL",  "PSX_CD_XA_EOF_MODEL",    "PSX_CD_COLD_STATUS_MODEL",
    "PSX_CD_TOC_SEEK_MODEL",  "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_CD_READ_START_MODEL",
    "PSX_CD_SOURCE_CLOCK_TAPE", "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_CD_DRIVE_MODEL",
    "PSX_CD_INIT_DRAW_ORDER", "PSX_CD_CDDA_MODEL",      "PSX_CD_DMA_MODEL",
    "PSX_CD_RESPONSE_MODEL"};

struct EnvGuard {
  ~EnvGuard() {
    for (const char *s : kSwitches) ::unsetenv(s);
  }
};

std::string tape_file(const std::string &name, uint32_t words) {
  const fs::path p = fs::temp_directory_path() / ("kv_models_" + std::to_string(::getpid()) + "_" + name);
  std::vector<uint8_t> b = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(words >> (8 * i)));
  for (uint32_t w = 0; w < words; ++w)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t((w * 7 + 1) >> (8 * i)));
  FILE *f = std::fopen(p.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return p.string();
}

[[noreturn]] void init_with(const std::vector<std::pair<const char *, std::string>> &env) {
  for (const char *s : kSwitches) ::unsetenv(s);
  for (const auto &[k, v] : env) ::setenv(k, v.c_str(), 1);
  cdrom_init("");
  std::fprintf(stderr, "started\n");
  std::exit(0);
}

TEST(CdromModelSwitches, RefusalsEndStartUpWithTheirLines) {
  EnvGuard guard;
  const std::string tape = tape_file("t4", 4);
  const std::string same = tape_file("t4b", 4);
  const std::string longer = tape_file("t6", 6);
  const std::string bad = tape + ".missing";
  using Env = std::vector<std::pair<const char *, std::string>>;
  const Env clock = {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
                     {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
                     {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
                     {"PSX_CD_SOURCE_CLOCK_TAPE", tape}};
  auto with = [&](Env base, Env more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  struct Case {
    const char *name;
    Env env;
    const char *line;
  };
  const Case cases[] = {
      {"firmware", {{"PSX_CD_FIRMWARE_MODEL", "octoshock-9"}}, "\\[CDROM\\] Unsupported PSX_CD_FIRMWARE_MODEL=octoshock-9"},
      {"cold", {{"PSX_CD_COLD_STATUS_MODEL", "x"}}, "\\[CDROM\\] Unsupported PSX_CD_COLD_STATUS_MODEL=x"},
      {"tape without seek models",
       {{"PSX_CD_SOURCE_CLOCK_TAPE", tape}},
       "\\[CDROM\\] Source clock needs a valid tape, source seek models and source pipeline"},
      {"tape missing",
       with(clock, {{"PSX_CD_SOURCE_CLOCK_TAPE", bad}}),
       "\\[CDROM\\] Source clock needs a valid tape, source seek models and source pipeline"},
      {"extension without clock",
       {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", longer}},
       "\\[CDROM\\] Source clock extension must preserve the entire original tape prefix"},
      {"extension of equal length",
       with(clock, {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", same}}),
       "\\[CDROM\\] Source clock extension must preserve the entire original tape prefix"},
      {"drive unsupported", with(clock, {{"PSX_CD_DRIVE_MODEL", "octoshock-3"}}),
       "\\[CDROM\\] Unsupported PSX_CD_DRIVE_MODEL=octoshock-3"},
      {"drive without tape", {{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"}},
       "\\[CDROM\\] PSX_CD_DRIVE_MODEL needs the source clock tape"},
      {"draw order without drive", with(clock, {{"PSX_CD_INIT_DRAW_ORDER", "jitter-first"}}),
       "\\[CDROM\\] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL"},
      {"draw order unsupported",
       with(clock, {{"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"}, {"PSX_CD_INIT_DRAW_ORDER", "sideways"}}),
       "\\[CDROM\\] Unsupported PSX_CD_INIT_DRAW_ORDER=sideways"},
      {"cdda without clock", {{"PSX_CD_CDDA_MODEL", "octoshock-2.3"}},
       "\\[CDROM\\] Invalid source CDDA model or missing clock"},
      {"cdda unknown", with(clock, {{"PSX_CD_CDDA_MODEL", "octoshock-2.4"}}),
       "\\[CDROM\\] Invalid source CDDA model or missing clock"},
      {"response model unknown", {{"PSX_CD_RESPONSE_MODEL", "fast"}},
       "\\[CDROM\\] Unsupported PSX_CD_RESPONSE_MODEL=fast"},
      {"console responses with the clock", with(clock, {{"PSX_CD_RESPONSE_MODEL", "console"}}),
       "\\[CDROM\\] PSX_CD_RESPONSE_MODEL=console cannot run with the source clock"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(init_with(c.env), ::testing::ExitedWithCode(2), c.line);
  }
  // Defaults, ignored values and the firmware model start.
  const Case starts[] = {
      {"nothing", {}, "started"},
      {"defaults", {{"PSX_CD_FIRMWARE_MODEL", "default"}, {"PSX_CD_XA_EOF_MODEL", ""}}, "started"},
      {"ignored", {{"PSX_CD_READ_START_MODEL", "other"}, {"PSX_CD_DMA_MODEL", "other"}}, "started"},
      {"firmware", {{"PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2"}}, "started"},
      {"fifo model", {{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}}, "started"},
      {"console responses", {{"PSX_CD_RESPONSE_MODEL", "console"}}, "started"},
      {"default responses", {{"PSX_CD_RESPONSE_MODEL", "default"}}, "started"},
      {"clock with extension and CD-DA model",
       with(clock, {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", longer}, {"PSX_CD_CDDA_MODEL", "octoshock-2.3"}}),
       "started"},
      {"drive-head model", with(clock, {{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"}}), "started"},
      {"drive-head model with draw order",
       with(clock, {{"PSX_CD_DRIVE_MODEL", "nymashock-1.32.1"}, {"PSX_CD_INIT_DRAW_ORDER", "floor-first"}}),
       "started"},
  };
  for (const Case &c : starts) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(init_with(c.env), ::testing::ExitedWithCode(0), c.line);
  }
  for (const auto &p : {tape, same, longer}) fs::remove(p);
}

class CdromFirmwareModel : public CdromHarness {};

TEST_F(CdromFirmwareModel, Test20AnswersTheModelVersion) {
  EnvGuard guard;
  ::setenv("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2", 1);
  mount("cd_rawbin");
  EXPECT_EQ(s_source_firmware_model, 1u);
  command(0x19, {0x20});
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), (Bytes{0x97, 0x01, 0x10, 0xC2}));
  ::unsetenv("PSX_CD_FIRMWARE_MODEL");
  mount("cd_rawbin");
  EXPECT_EQ(s_source_firmware_model, 0u);
  command(0x19, {0x20});
  EXPECT_EQ(response(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
}

// Under the console response model a command is busy (status bit 7, no
// flag, no answer) until the controller has processed it; completions follow
// the console's times.
class CdromConsoleResponses : public CdromHarness {
 protected:
  void SetUp() override {
    ::setenv("PSX_CD_RESPONSE_MODEL", "console", 1);
    mount("cd_rawbin");
    ASSERT_EQ(s_console_response_model, 1);
    origin();
  }
  void TearDown() override {
    ::unsetenv("PSX_CD_RESPONSE_MODEL");
    CdromHarness::TearDown();
  }
};

TEST_F(CdromConsoleResponses, CommandsAreBusyUntilTheirFirstAnswer) {
  command(0x01);
  EXPECT_EQ(read(cdrom_test::kStat) & 0xA0, 0x80) << "busy, nothing to read";
  EXPECT_EQ(flag(), 0);
  expect_raise_at(50401, 3, Bytes{0x02});
  EXPECT_EQ(read(cdrom_test::kStat) & 0x80, 0);
  ack();
  // Init completes 81,102 cycles after its first answer; with the motor off
  // the first answer comes sooner.
  origin();
  command(0x0A);
  expect_raise_at(50401, 3, Bytes{0x02});
  ack();
  expect_raise_at(50401 + 81102, 2, Bytes{0x02});
  ack();
  command(0x08);
  ASSERT_TRUE(run_to_raise());
  ack();
  ASSERT_TRUE(run_to_raise());
  ack();
  ASSERT_EQ(cd.stat_reg & 0x02, 0);
  origin();
  command(0x01);
  expect_raise_at(23796, 3, Bytes{0x02});
}

TEST_F(CdromConsoleResponses, AHeldCommandKeepsItsCycleAcrossASnapshot) {
  command(0x0E, {0x80});
  run(20000);
  std::vector<uint8_t> s(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s.data());
  cdrom_init(kelvantor::test::disc_image("cd_rawbin").c_str());
  ASSERT_FALSE(cd.queued_cmd.queued);
  ASSERT_TRUE(cdrom_snapshot_read(s.data(), uint32_t(s.size())));
  expect_raise_at(50401, 3, Bytes{0x02});
  EXPECT_EQ(cd.mode_reg, 0x80);
}

}  // namespace
