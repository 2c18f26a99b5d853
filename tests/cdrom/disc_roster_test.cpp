// The roster rules of a multi-disc title: keys, positions, expected serials,
// serial keys, judgements and the wrong-disc sentence.
#include <gtest/gtest.h>

#include <filesystem>

#include "cdrom/disc_roster.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvantorV4;

TEST(DiscRoster, KeysAndPositions) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(disc_roster_key("/games/set/./x/../disc1.cue"), "/games/set/disc1");
  EXPECT_EQ(disc_roster_key("/games/set/disc1.cue"), disc_roster_key("/games/set//disc1.bin"));
  EXPECT_EQ(disc_roster_key("rel/disc.cue"), (fs::path(cwd) / "rel/disc").lexically_normal().string());
  const std::vector<std::string> roster = {"/g/a/disc1.cue", "/g/a/disc2.cue", "/g/b/DISC.cue", "/g/c/disc.cue"};
  struct Row {
    const char *path;
    int index;
  } rows[] = {
      {"/g/a/disc1.bin", 0},          // same key
      {"/g/a/../a/disc2.cue", 1},     // lexically the same
      {"/elsewhere/DISC1.iso", 0},    // one equal stem (upper case)
      {"/elsewhere/disc.bin", -1},    // two equal stems: ambiguous
      {"/elsewhere/none.bin", -1},
      {"", -1},
  };
  for (const Row &r : rows) EXPECT_EQ(disc_roster_index(roster, r.path), r.index) << r.path;
  EXPECT_EQ(disc_roster_index({}, "/g/a/disc1.bin"), -1);
}

TEST(DiscRoster, ExpectedSerials) {
  const std::vector<std::string> roster = {"/s/d1.cue", "/s/d2.cue", "/s/d3.cue"};
  const std::vector<std::string> serials = {"SLUS-00001", "SLUS-00002", ""};
  struct Row {
    std::vector<std::string> serials;
    std::vector<int32_t> program;
    const char *path;
    const char *expected;
  } rows[] = {
      {{}, {}, "/s/d2.cue", "TITLE-1"},                  // no serials: the title's
      {serials, {2}, "/s/d1.cue", "TITLE-1"},            // not a program disc
      {serials, {2}, "/s/d2.cue", "SLUS-00002"},         // a program disc: its own
      {serials, {}, "/s/d1.bin", "SLUS-00001"},
      {serials, {}, "/s/d3.cue", ""},                    // empty entry
      {serials, {}, "/other/x.cue", ""},                 // outside the roster
      {{"SLUS-00001"}, {}, "/s/d2.cue", ""},             // beyond the list
  };
  for (const Row &r : rows)
    EXPECT_EQ(disc_roster_expected_serial(roster, r.serials, r.program, r.path, "TITLE-1"), r.expected) << r.path;
}

TEST(DiscRoster, SerialKeysListsJudgementsAndSentences) {
  const std::pair<const char *, const char *> keys[] = {
      {"abcd_123.45", "ABCD-12345"}, {"ABCD-12345", "ABCD-12345"}, {"ABCD12345", "ABCD-12345"},
      {"ABCDE12345", "ABCD-12345"},  {"ABCD_123", "ABCD_123"},     {"abcd-1234x", "ABCD-1234X"},
      {"SLUS_905.31;1", "SLUS-90531"}, {"", ""},                   {"1234-56789", "1234-56789"},
  };
  for (const auto &[in, out] : keys) EXPECT_EQ(disc_roster_serial_key(in), out) << in;

  EXPECT_EQ(disc_roster_serial_list({"slus_000.01", "", "weird id", "SLES-00002"}),
            "SLUS-00001, weird id, SLES-00002");
  EXPECT_EQ(disc_roster_serial_list({}), "");

  const std::vector<std::string> two = {"SLUS-00001", "SLUS-00002"};
  struct Row {
    std::vector<std::string> serials;
    size_t roster;
    const char *serial;
    int judgement;
  } rows[] = {
      {{}, 0, "SLUS-00001", 0},
      {{"SLUS-00001"}, 2, "SLUS-00009", 0},           // shorter than the roster
      {{"SLUS-00001", ""}, 2, "SLUS-00009", 0},       // an empty entry
      {two, 2, "", 2},
      {two, 2, "slus_000.02", 1},
      {two, 2, "SLUS-00003", 2},
  };
  for (const Row &r : rows) EXPECT_EQ(disc_roster_judge_serial(r.serials, r.roster, r.serial), r.judgement) << r.serial;

  EXPECT_EQ(disc_roster_wrong_disc_sentence("SLES-00001", "SLUS-00001, SLUS-00002"),
            "This disc is SLES-00001. This build needs SLUS-00001, SLUS-00002.");
  EXPECT_EQ(disc_roster_wrong_disc_sentence("SLES-00001", ""),
            "This disc is SLES-00001. This build is made for another disc.");
  EXPECT_EQ(disc_roster_wrong_disc_sentence("", "SLUS-00001"),
            "No serial was found on this disc. This build needs SLUS-00001.");
  EXPECT_EQ(disc_roster_wrong_disc_sentence("", ""), "");
}

}  // namespace
