// The match probe's record files and their comparator: what the probe
// writes reads back, a damaged file is refused whole, and two machines'
// records fail at the first tick that differs or that one side lacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/netplay/np_pair/np_compare.h"
#include "tests/netplay/np_pair/np_probe_file.h"

namespace {

using kelvantor::test::kNpProbeTickLimit;
using kelvantor::test::np_probe_compare;
using kelvantor::test::np_probe_footer;
using kelvantor::test::np_probe_header;
using kelvantor::test::np_probe_load;
using kelvantor::test::np_probe_parse;
using kelvantor::test::np_probe_record_line;
using kelvantor::test::NpProbeRecords;

// A digest whose 32 bytes all hold `b`.
std::string hex_of(uint8_t b) {
  std::string s;
  char two[3];
  for (int i = 0; i < 32; ++i) std::snprintf(two, sizeof two, "%02x", b), s += two;
  return s;
}

// Records of ticks [from, to] with digest byte tick & 0xFF, except `change`
// (tick -> byte) where given.
NpProbeRecords run(uint32_t from, uint32_t to, uint32_t confirmed, std::vector<std::pair<uint32_t, uint8_t>> change = {},
                   std::vector<uint32_t> missing = {}) {
  NpProbeRecords r;
  for (uint32_t t = from; t <= to; ++t) r.digest[t] = hex_of(uint8_t(t));
  for (const auto &[t, b] : change) r.digest[t] = hex_of(b);
  for (uint32_t t : missing) r.digest.erase(t);
  r.confirmed = confirmed;
  return r;
}

TEST(NpProbeFile, WhatTheProbeWritesReadsBack) {
  std::string text = np_probe_header();
  uint8_t d[32];
  for (int i = 0; i < 32; ++i) d[i] = uint8_t(i * 9 + 1);
  text += np_probe_record_line(1, d);
  d[31] = 0xAB;
  text += np_probe_record_line(700, d);
  text += np_probe_footer(650);
  NpProbeRecords r;
  std::string error;
  ASSERT_TRUE(np_probe_parse(text, &r, &error)) << error;
  ASSERT_EQ(r.digest.size(), 2u);
  EXPECT_EQ(r.digest.at(1).substr(0, 6), "010a13");
  EXPECT_EQ(r.digest.at(700).substr(62), "ab");
  EXPECT_EQ(r.confirmed, 650u);
}

TEST(NpProbeFile, ADamagedFileIsRefusedWholeNamingTheLine) {
  const std::string h = np_probe_header();
  const std::string rec = "t 5 " + hex_of(5) + "\n";
  const std::string tail = "confirmed 5\nend\n";
  struct Case {
    const char *name;
    std::string text;
    const char *line;  // the line the error names
  };
  const std::vector<Case> cases = {
      {"empty", "", "line 0"},
      {"another header", "np_probe 2\n" + rec + tail, "line 1"},
      {"digest one digit short", h + "t 5 " + hex_of(5).substr(1) + "\n" + tail, "line 2"},
      {"upper-case digest", h + "t 5 " + std::string(64, 'A') + "\n" + tail, "line 2"},
      {"tick not a number", h + "t 5x " + hex_of(5) + "\n" + tail, "line 2"},
      {"tick over 32 bits", h + "t 4294967296 " + hex_of(5) + "\n" + tail, "line 2"},
      {"tick at the limit", h + "t " + std::to_string(kNpProbeTickLimit) + " " + hex_of(5) + "\n" + tail, "line 2"},
      {"ticks falling", h + "t 6 " + hex_of(6) + "\n" + rec + tail, "line 3"},
      {"tick twice", h + rec + rec + tail, "line 3"},
      {"record after the confirmation", h + "confirmed 5\n" + rec + "end\n", "line 3"},
      {"no end line", h + rec + "confirmed 5\n", "line 3"},
      {"cut inside a line", h + rec + "confirmed 5\nen", "line 4"},
      {"text after end", h + rec + tail + rec, "line 5"},
      {"confirmation not a number", h + rec + "confirmed -1\nend\n", "line 3"},
  };
  for (const Case &c : cases) {
    NpProbeRecords r = run(1, 3, 3);
    std::string error;
    EXPECT_FALSE(np_probe_parse(c.text, &r, &error)) << c.name;
    EXPECT_EQ(error.rfind(std::string(c.line) + ":", 0), 0u) << c.name << ": " << error;
    // Nothing of a refused file lands in the output.
    EXPECT_EQ(r.digest.size(), 3u) << c.name;
    EXPECT_EQ(r.confirmed, 3u) << c.name;
  }
  NpProbeRecords r;
  std::string error;
  EXPECT_TRUE(np_probe_parse(h + rec + tail, &r, &error)) << error;
}

TEST(NpProbeFile, LoadReadsAFileAndNamesAMissingOne) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("kv_np_compare_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.txt") << np_probe_header() << "t 9 " << hex_of(9) << "\n" << np_probe_footer(9);
  NpProbeRecords r;
  std::string error;
  ASSERT_TRUE(np_probe_load((dir / "a.txt").string(), &r, &error)) << error;
  EXPECT_EQ(r.digest.count(9), 1u);
  EXPECT_FALSE(np_probe_load((dir / "none.txt").string(), &r, &error));
  EXPECT_NE(error.find("none.txt"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

TEST(NpProbeCompare, FailsAtTheFirstTickThatDiffersOrIsMissingNamingIt) {
  struct Case {
    const char *name;
    NpProbeRecords a, b;
    uint32_t through;
    bool equal;
    uint32_t tick;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"equal up to the stop", run(1, 600, 600), run(1, 600, 600), 600, true, 0, ""},
      {"equal, one side ran further", run(1, 610, 605), run(1, 603, 600), 600, true, 0, ""},
      {"equal without a stop: up to the last common tick", run(1, 40, 0), run(1, 30, 0), 0, true, 0, ""},
      {"first of several differences", run(1, 600, 600, {{377, 1}, {500, 2}}), run(1, 600, 600), 600, false, 377,
       "tick 377: digests differ (seat 0 " + hex_of(1) + ", seat 1 " + hex_of(377 & 0xFF) + ")"},
      {"difference at the very first tick", run(1, 50, 50), run(1, 50, 50, {{1, 0}}), 50, false, 1,
       "tick 1: digests differ"},
      {"difference at the stop tick", run(1, 50, 50), run(1, 50, 50, {{50, 0}}), 50, false, 50, "tick 50:"},
      {"difference without a stop", run(1, 30, 0, {{12, 0}}), run(1, 40, 0), 0, false, 12, "tick 12:"},
      {"a tick one side lacks", run(1, 100, 100), run(1, 100, 100, {}, {64}), 100, false, 64,
       "tick 64: seat 1 has no record"},
      {"a side that started later", run(3, 100, 100), run(1, 100, 100), 100, false, 1, "tick 1: seat 0 has no record"},
      {"a side that stopped short of the stop tick", run(1, 80, 80), run(1, 100, 100), 100, false, 81,
       "tick 81: seat 0 has no record"},
      {"confirmation short of the stop", run(1, 100, 100), run(1, 100, 99), 100, false, 0,
       "seat 1 confirmed through tick 99, not 100"},
      {"a side without records", NpProbeRecords{}, run(1, 10, 10), 10, false, 0, "seat 0 recorded no tick"},
      {"sides that never overlap", run(1, 5, 0), run(9, 12, 0), 0, false, 1, "tick 1: seat 1 has no record"},
  };
  for (const Case &c : cases) {
    const auto r = np_probe_compare(c.a, c.b, c.through);
    EXPECT_EQ(r.equal, c.equal) << c.name << ": " << r.message;
    EXPECT_EQ(r.tick, c.tick) << c.name;
    EXPECT_EQ(r.message.rfind(c.says, 0), 0u) << c.name << ": " << r.message;
    if (c.equal) {
      EXPECT_GT(r.compared, 0u) << c.name;
    }
  }
}

TEST(NpProbeCompare, CountsTheTicksComparedAndUsesTheGivenNames) {
  const auto r = np_probe_compare(run(1, 20, 20), run(1, 20, 20, {{11, 0}}), 20, "left", "right");
  EXPECT_FALSE(r.equal);
  EXPECT_EQ(r.compared, 10u);
  EXPECT_EQ(r.message.rfind("tick 11: digests differ (left ", 0), 0u) << r.message;
  EXPECT_NE(r.message.find(", right "), std::string::npos) << r.message;
  EXPECT_EQ(np_probe_compare(run(1, 20, 20), run(1, 20, 20), 20).compared, 20u);
}

}  // namespace
