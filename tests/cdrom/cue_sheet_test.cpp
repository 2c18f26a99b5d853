// Cue sheet parsing: FILE names and types, path resolution, track modes,
// INDEX/PREGAP/POSTGAP placement, and the judgements callers make.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "cdrom/cue_sheet.h"
#include "tools/disc_fixture.h"

namespace {

using KelvantorV4::CueSheet;
using KelvantorV4::parse_cue_sheet;
using kelvantor::test::ScratchDir;

CueSheet parse_text(const ScratchDir& dir, const std::string& text) {
  return parse_cue_sheet(dir.write("disc.cue", text));
}

TEST(CueSheet, FileLinesGiveNameAndType) {
  struct Case {
    const char* line;
    bool added;
    const char* name;
    bool binary;
  };
  const Case cases[] = {
      {"FILE \"My Game (Track 1).bin\" BINARY", true, "My Game (Track 1).bin", true},
      {"FILE game.bin binary", true, "game.bin", true},
      {"  file \"Mixed Case.Bin\" Binary", true, "Mixed Case.Bin", true},
      {"FILE \"track.wav\" WAVE", true, "track.wav", false},
      {"CDTEXTFILE \"disc.cdt\"", true, "disc.cdt", false},
      {"REM the FILE sits here", true, "sits", false},
      {"FILE \"unterminated BINARY", false, "", false},
      {"FILE \"\" BINARY", false, "", false},
      {"FILE", false, "", false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const CueSheet s = parse_text(dir, std::string(c.line) + "\r\n");
    EXPECT_TRUE(s.parsed);
    ASSERT_EQ(s.files.size(), c.added ? 1u : 0u);
    if (!c.added) continue;
    EXPECT_EQ(s.files[0].name, c.name);
    EXPECT_EQ(s.files[0].binary, c.binary);
    EXPECT_EQ(s.has_non_binary_file(), !c.binary);
    EXPECT_FALSE(s.files[0].present);
  }
}

TEST(CueSheet, FileNamesResolveAgainstTheCueFolder) {
  ScratchDir dir;
  const std::string sub = dir.write("sub/x.bin", std::string(4, 'x'));
  const std::string lower = dir.write("game.bin", std::string(4, 'g'));
  const std::string abs = dir.write("elsewhere/abs.bin", std::string(4, 'a'));
  const CueSheet s = parse_text(dir, "FILE \"sub\\x.bin\" BINARY\nFILE \"GAME.BIN\" BINARY\nFILE \"" + abs +
                                         "\" BINARY\nFILE \"missing.bin\" BINARY\n");
  ASSERT_EQ(s.files.size(), 4u);
  EXPECT_TRUE(std::filesystem::equivalent(s.files[0].resolved_path, sub));
  EXPECT_TRUE(s.files[0].present);
  // The case-insensitive fallback answers with the name as stored.
  EXPECT_EQ(std::filesystem::path(s.files[1].resolved_path).filename(), "game.bin");
  EXPECT_TRUE(s.files[1].present);
  EXPECT_EQ(s.files[2].resolved_path, abs);
  EXPECT_TRUE(s.files[2].present);
  EXPECT_EQ(s.files[3].resolved_path, dir.path("missing.bin"));
  EXPECT_FALSE(s.files[3].present);
  EXPECT_FALSE(s.usable()) << "a missing FILE makes the sheet unusable";

  const CueSheet folder = parse_text(dir, "FILE \"sub\" BINARY\n");
  ASSERT_EQ(folder.files.size(), 1u);
  EXPECT_FALSE(folder.files[0].present) << "a folder is not a file";

  const CueSheet good = parse_text(dir, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  EXPECT_TRUE(good.usable()) << good.problem;
}

TEST(CueSheet, TrackModesGiveSizeAndKind) {
  struct Case {
    const char* mode;
    bool audio;
    uint32_t size;
  };
  const Case cases[] = {{"MODE2/2352", false, 2352}, {"AUDIO", true, 2352},      {"MODE1", false, 0},
                        {"MODE2/2340", false, 0},    {"mode1/2048", false, 2048}, {"MODE2/2336", false, 2336},
                        {"CDG", false, 0}};
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const CueSheet s = parse_text(dir, std::string("FILE a.bin BINARY\n  TRACK 07 ") + c.mode + "\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].number, 7);
    EXPECT_EQ(s.tracks[0].audio, c.audio);
    EXPECT_EQ(s.tracks[0].sector_size, c.size);
  }
}

TEST(CueSheet, IndexAndGapsAttachWhereTheyAreWritten) {
  ScratchDir dir;
  const CueSheet s = parse_text(dir,
                                "REM a comment\n"
                                "FILE \"a.bin\" BINARY\n"
                                "  TRACK 01 MODE2/2352\n"
                                "    INDEX 01 03:10:20\n"
                                "    INDEX 00 00:00:10\n"   // after INDEX 01: ignored
                                "  POSTGAP 00:02:00\n"      // belongs to track 1
                                "  TRACK 02 AUDIO\n"
                                "  POSTGAP 00:01:00\n"      // before INDEX 01: ignored
                                "    PREGAP 00:02:00\n"
                                "    INDEX 00 10:00:00\n"
                                "    INDEX 01 10:02:00\n"
                                "    PREGAP 00:00:05\n"     // after INDEX 01: ignored
                                "  TRACK 03 AUDIO\n"        // no INDEX 01: no track
                                "FILE \"b.bin\" BINARY\n"
                                "    INDEX 01 00:00:00\n"   // no TRACK since the FILE line
                                "  TRACK 04 AUDIO\n"
                                "    INDEX 01 00:00:01\n");
  ASSERT_EQ(s.tracks.size(), 3u);
  const auto& t1 = s.tracks[0];
  EXPECT_EQ(t1.index01, 3 * 4500 + 10 * 75 + 20);
  EXPECT_FALSE(t1.has_index00);
  EXPECT_EQ(t1.postgap, 150);
  EXPECT_EQ(t1.pregap, 0);
  EXPECT_EQ(t1.file_index, 0u);
  const auto& t2 = s.tracks[1];
  EXPECT_EQ(t2.number, 2);
  EXPECT_TRUE(t2.has_index00);
  EXPECT_EQ(t2.index00, 45000);
  EXPECT_EQ(t2.index01, 45150);
  EXPECT_EQ(t2.pregap, 150);
  EXPECT_EQ(t2.postgap, 0);
  const auto& t4 = s.tracks[2];
  EXPECT_EQ(t4.number, 4);
  EXPECT_EQ(t4.file_index, 1u);
  EXPECT_EQ(t4.index01, 1);
  EXPECT_FALSE(t4.has_index00);
  EXPECT_EQ(t4.pregap, 0) << "a FILE line clears the pending gaps";
}

TEST(CueSheet, JudgementsOfEmptyAndOddSheets) {
  ScratchDir dir;
  const CueSheet no_file = parse_text(dir, "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  EXPECT_TRUE(no_file.parsed);
  EXPECT_TRUE(no_file.tracks.empty());
  EXPECT_FALSE(no_file.usable());
  EXPECT_FALSE(no_file.has_non_binary_file());

  const CueSheet unreadable = parse_cue_sheet(dir.path("nothing-here.cue"));
  EXPECT_FALSE(unreadable.parsed);
  EXPECT_FALSE(unreadable.usable());

  dir.write("t.bin", std::string(8, 't'));
  const CueSheet audio_only = parse_text(dir, "FILE t.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  EXPECT_EQ(audio_only.data_file_index(), 0u);
  dir.write("u.bin", std::string(8, 'u'));
  const CueSheet data_second =
      parse_text(dir, "FILE t.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE u.bin BINARY\nTRACK 02 MODE1/2048\nINDEX 01 00:00:00\n");
  EXPECT_EQ(data_second.data_file_index(), 1u);
  EXPECT_TRUE(data_second.usable());

  // Absurd times do not wrap around; they saturate.
  const CueSheet huge = parse_text(dir, "FILE t.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 99999999999999999999:00:00\n");
  ASSERT_EQ(huge.tracks.size(), 1u);
  EXPECT_EQ(huge.tracks[0].index01, INT32_MAX);
}

TEST(CueSheet, AFifoIsRefusedWithoutBlocking) {
  ScratchDir dir;
  const std::string fifo = dir.path("pipe.cue");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const CueSheet s = parse_cue_sheet(fifo);  // would wait for a writer if opened plainly
  EXPECT_FALSE(s.parsed);
}

TEST(CueSheet, ExtensionsCompareIgnoringCase) {
  struct Case {
    const char* path;
    const char* ext;
    bool match;
  };
  const Case cases[] = {{"a/b/Game.CUE", ".cue", true}, {"game.cue.bin", ".cue", false}, {"disc.Chd", ".CHD", true},
                        {"noext", "", true},            {"noext", ".cue", false},      {"x.iso", "", false},
                        {"dir.cue/file", ".cue", false}};
  for (const Case& c : cases)
    EXPECT_EQ(KelvantorV4::path_has_extension_ci(c.path, c.ext), c.match) << c.path << " vs " << c.ext;
}

}  // namespace
