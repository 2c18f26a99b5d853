// Broken cue sheets: each form is refused with its reason, by the parser, the
// image reader and path resolution alike, and nothing outside the cue's
// folder is ever taken as a track file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_identity.h"
#include "cdrom/iso_reader.h"
#include "support/nonregular_files.h"
#include "tools/disc_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::ScratchDir;
using KelvantorV4::CueSheet;
using KelvantorV4::parse_cue_sheet;
using namespace std::string_literals;

// Two raw sectors: enough for any track table below.
const std::string kTwoSectors(2 * 2352, '\0');

std::string tracks_text(int count, int first = 1) {
  std::string text = "FILE \"game.bin\" BINARY\n";
  for (int i = 0; i < count; ++i) {
    const int n = first + i;
    text += std::string("  TRACK ") + (n < 10 ? "0" : "") + std::to_string(n) + " AUDIO\n    INDEX 01 00:00:00\n";
  }
  return text;
}

class CueRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("game.bin", kTwoSectors);
    outside_.write("secret.bin", kTwoSectors);
    fs::create_symlink(outside_.path("secret.bin"), dir_.path("link.bin"));
  }
  ScratchDir dir_, outside_;
};

TEST_F(CueRefusal, EveryBrokenFormNamesItsReason) {
  const std::string kFile = "FILE \"game.bin\" BINARY\n";
  auto track = [](const char *number, const char *mode, const char *index01) {
    return std::string("  TRACK ") + number + " " + mode + "\n    INDEX 01 " + index01 + "\n";
  };
  const std::string kTrack = track("01", "MODE2/2352", "00:00:00");
  struct Row {
    const char *what;
    std::string text;
    const char *reason;
  };
  const Row rows[] = {
      {"no tracks", kFile, "the cue sheet has no tracks"},
      {"tracks backwards", kFile + track("02", "MODE2/2352", "00:00:00") + track("01", "AUDIO", "00:00:01"),
       "TRACK 01 comes after TRACK 02 (tracks out of order)"},
      {"track number repeated", kFile + kTrack + track("01", "AUDIO", "00:00:01"), "TRACK 01 comes after TRACK 01"},
      {"track zero", kFile + track("00", "MODE2/2352", "00:00:00"), "TRACK 00 is not a track number from 1 to 99"},
      {"track past 99", kFile + track("100", "MODE2/2352", "00:00:00"), "TRACK 100 is not a track number from 1 to 99"},
      {"positions backwards in one file",
       kFile + track("01", "MODE2/2352", "00:00:01") + track("02", "AUDIO", "00:00:00"),
       "INDEX 01 of TRACK 02 lies before that of TRACK 01"},
      {"NUL in a FILE name", "FILE \"game.bin\0.x\" BINARY\n"s + kTrack,
       "the FILE name \"game.bin\\0.x\" holds a NUL byte"},
      {"traversal out of the folder",
       "FILE \"../" + fs::path(outside_.folder()).filename().string() + "/secret.bin\" BINARY\n" + kTrack,
       "lies outside the cue sheet's folder"},
      {"absolute path elsewhere", "FILE \"" + outside_.path("secret.bin") + "\" BINARY\n" + kTrack,
       "lies outside the cue sheet's folder"},
      {"backslash traversal",
       "FILE \"..\\" + fs::path(outside_.folder()).filename().string() + "\\secret.bin\" BINARY\n" + kTrack,
       "lies outside the cue sheet's folder"},
      {"symlink out of the folder", "FILE \"link.bin\" BINARY\n" + kTrack,
       "\"link.bin\" lies outside the cue sheet's folder"},
      {"cut short inside a track", kFile + "  TRACK 01 MODE2/2352\n",
       "the cue sheet ends inside TRACK 01 (no INDEX 01; the sheet is cut short)"},
      {"cut short inside a FILE line", kFile + kTrack + "FILE \"game", "a FILE line has no closing quote"},
      {"more tracks than a disc holds", tracks_text(100), "the cue sheet has more than 99 tracks"},
      {"more FILE lines than a disc holds",
       [] {
         std::string t;
         for (int i = 0; i < 100; ++i) t += "FILE \"game.bin\" BINARY\n";
         return t;
       }(),
       "the cue sheet has more than 99 FILE lines"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string cue = dir_.write("broken.cue", row.text);
    const CueSheet s = parse_cue_sheet(cue);
    EXPECT_TRUE(s.parsed);
    EXPECT_NE(s.problem.find(row.reason), std::string::npos) << s.problem;
    EXPECT_FALSE(s.usable());
    EXPECT_LE(s.tracks.size(), KelvantorV4::kCueMaxTracks);
    EXPECT_LE(s.files.size(), KelvantorV4::kCueMaxFiles);
    for (const auto &f : s.files)
      EXPECT_FALSE(f.present && fs::equivalent(f.resolved_path, outside_.path("secret.bin")))
          << "a FILE outside the folder is never present";

    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open(cue));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_NE(reader.LastOpenError().find(row.reason), std::string::npos) << reader.LastOpenError();
  }
}

TEST_F(CueRefusal, SoundSheetsAtTheBoundsStillMount) {
  struct Row {
    const char *what;
    std::string text;
  };
  const Row rows[] = {
      {"99 tracks", tracks_text(99)},
      {"tracks starting past 1", tracks_text(3, 5)},
      {"a subfolder and a harmless ..",
       "FILE \"sub\\..\\game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"},
      {"a link that stays inside", "FILE \"inner.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"},
  };
  fs::create_directories(dir_.path("sub"));
  fs::create_symlink("game.bin", dir_.path("inner.bin"));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string cue = dir_.write("sound.cue", row.text);
    const CueSheet s = parse_cue_sheet(cue);
    EXPECT_EQ(s.problem, "");
    EXPECT_TRUE(s.usable());
    PS1::ISOReader reader;
    EXPECT_TRUE(reader.Open(cue)) << reader.LastOpenError();
  }
}

TEST_F(CueRefusal, PathResolutionNamesTheReasonAndNeverFallsBackOutside) {
  // The only present FILE lies outside: nothing to fall back to.
  const std::string out_cue =
      dir_.write("out.cue", "FILE \"link.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const KelvantorV4::DiscPathResolution out = KelvantorV4::resolve_disc_path(out_cue);
  EXPECT_FALSE(out.cue_mounted);
  EXPECT_FALSE(out.cue_fallback);
  EXPECT_EQ(out.note,
            "The cue sheet \"out.cue\" cannot be mounted: the FILE \"link.bin\" lies outside the cue "
            "sheet's folder.");

  // Tracks out of order over a present image: the image stands in and the
  // note says why the cue was not taken.
  const std::string order_cue = dir_.write("order.cue",
                                           "FILE \"game.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n  "
                                           "TRACK 01 AUDIO\n    INDEX 01 00:00:01\n");
  const KelvantorV4::DiscPathResolution order = KelvantorV4::resolve_disc_path(order_cue);
  EXPECT_FALSE(order.cue_mounted);
  EXPECT_TRUE(order.cue_fallback);
  EXPECT_EQ(fs::path(order.mount_path).filename(), "game.bin");
  EXPECT_NE(order.note.find("Reason: TRACK 01 comes after TRACK 02 (tracks out of order)."), std::string::npos)
      << order.note;
}

TEST_F(CueRefusal, AnUnreadableSheetSaysWhyInTheReader) {
  struct Row {
    std::string what, cue, reason;  // an empty reason: any words at all
  };
  std::vector<Row> rows;
  for (const auto &special : kelvantor::test::kSpecialFiles) {
    const std::string cue = dir_.path("special" + std::to_string(rows.size()) + ".cue");
    ASSERT_TRUE(kelvantor::test::make_special_file(special.kind, cue));
    rows.push_back({special.name, cue,
                    special.kind == kelvantor::test::SpecialFile::folder           ? "is a folder, not a file"
                    : special.kind == kelvantor::test::SpecialFile::endless_device ? "not a regular file"
                    : special.kind == kelvantor::test::SpecialFile::fifo           ? "not a regular file"
                                                                                   : ""});
  }
  rows.push_back({"larger than a sheet can be",
                  dir_.write("big.cue", std::string(KelvantorV4::kCueSheetMaxBytes + 1, '\n')),
                  "larger than 4194304 bytes"});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const CueSheet s = parse_cue_sheet(row.cue);  // a FIFO opened plainly would wait for a writer here
    EXPECT_FALSE(s.parsed);
    EXPECT_FALSE(s.problem.empty());
    if (!row.reason.empty()) EXPECT_EQ(s.problem, row.reason);
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open(row.cue));
    EXPECT_EQ(reader.LastOpenError(), "the cue sheet could not be read (" + s.problem + ")");
  }
}

}  // namespace
