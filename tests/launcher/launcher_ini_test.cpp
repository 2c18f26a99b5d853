// The INI key writer: one key changes, every other line of a hand-edited
// file stays; sections are found ignoring case; commented-out keys are
// revived in place; ";" lines and longer keys never match; a folder at the
// path is never replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "bindings_fixture.h"
#include "launcher/launcher_ini.h"

namespace {

using namespace launcher_test;

struct KvCase {
  const char *name;
  const char *before;  // null: no file
  const char *section;
  const char *key;
  const char *value;
  const char *after;
};

const KvCase kCases[] = {
    {"missing file", nullptr, "KeyMap", "Reset", "Ctrl+R", "[KeyMap]\nReset = Ctrl+R\n"},
    {"indented tight line", "[KeyMap]\n  reset=F1\nPause = P\n", "keymap", "Reset", "F2",
     "[KeyMap]\nReset = F2\nPause = P\n"},
    {"commented-out key revived", "[KeyMap]\n# Reset = F1\nPause = P\n", "KeyMap", "Reset", "F2",
     "[KeyMap]\nReset = F2\nPause = P\n"},
    {"active line beats a comment", "[KeyMap]\n#Reset = F1\nReset = F3\n", "KeyMap", "Reset", "F2",
     "[KeyMap]\n#Reset = F1\nReset = F2\n"},
    {"append before the blank line", "[A]\nx = 1\n\n[B]\ny = 2\n", "A", "z", "3", "[A]\nx = 1\nz = 3\n\n[B]\ny = 2\n"},
    {"header only section", "[A]\n\n[B]\n", "A", "z", "3", "[A]\nz = 3\n\n[B]\n"},
    {"CRLF becomes LF", "[A]\r\nx = 1\r\n", "A", "x", "2", "[A]\nx = 2\n"},
    {"first of two sections", "[A]\nx = 1\n[A]\nx = 9\n", "A", "x", "2", "[A]\nx = 2\n[A]\nx = 9\n"},
    {"new section after a blank line", "[A]\nx = 1", "B", "y", "2", "[A]\nx = 1\n\n[B]\ny = 2\n"},
    {"new section, file ends blank", "[A]\nx = 1\n\n", "B", "y", "2", "[A]\nx = 1\n\n[B]\ny = 2\n"},
    {"semicolon line is ordinary", "[A]\n; x = 1\n", "A", "x", "2", "[A]\n; x = 1\nx = 2\n"},
    {"prefix key does not match", "[Controls]\nControlsP2 = pad\n", "Controls", "Controls", "kbd",
     "[Controls]\nControlsP2 = pad\nControls = kbd\n"},
    {"null value is empty", "[A]\nx = 1\n", "A", "x", nullptr, "[A]\nx = \n"},
    {"section name prefix is another section", "[KeyMapExtra]\nReset = F1\n", "KeyMap", "Reset", "F2",
     "[KeyMapExtra]\nReset = F1\n\n[KeyMap]\nReset = F2\n"},
    {"value newline cannot add a section", "[A]\n", "A", "x", "1\n[B]", "[A]\nx = 1 [B]\n"},
};

TEST(LauncherIniKv, EdgeCasesAsGoldens) {
  for (const KvCase &c : kCases) {
    Scratch s;
    const std::string path = (s.dir / "config.ini").string();
    if (c.before) s.file("config.ini", c.before);
    launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(slurp(path), c.after) << c.name;
  }
}

TEST(LauncherIniKv, HandEditedFileChangesOnlyTheKeyLine) {
  Scratch s;
  const std::string before =
      "# my settings, edited by hand\n"
      "\n"
      "[Video]\n"
      "Scale = 3   # three times\n"
      "\n"
      "[KeyMap]\n"
      "# quick keys\n"
      "QuickSave = F5\n"
      "Reset = Ctrl+R\n"
      "; old = thing\n"
      "\n"
      "[Audio]\n"
      "Volume = 80\n";
  const std::string path = s.file("config.ini", before);
  launcher_ini_kv_write(path.c_str(), "KeyMap", "Reset", "Ctrl+R,Ctrl+Shift+S");
  std::string expected = before;
  expected.replace(expected.find("Reset = Ctrl+R\n"), 15, "Reset = Ctrl+R,Ctrl+Shift+S\n");
  EXPECT_EQ(slurp(path), expected);
  // Writing the same value again leaves the bytes alone.
  launcher_ini_kv_write(path.c_str(), "KeyMap", "Reset", "Ctrl+R,Ctrl+Shift+S");
  EXPECT_EQ(slurp(path), expected);
}

TEST(LauncherIniKv, FolderAtThePathIsNeverReplaced) {
  Scratch s;
  const auto folder = s.dir / "config.ini";
  std::filesystem::create_directories(folder / "inside");
  EXPECT_FALSE(launcher_ini_kv_set(folder.c_str(), "KeyMap", "Reset", "F1"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(s.dir)) entries += e.path() != folder;
  EXPECT_EQ(entries, 0);
}

TEST(LauncherIniKv, ReadWholeAndTokenEq) {
  Scratch s;
  const std::string path = s.file("f.ini", std::string("a\0b", 3));
  size_t size = 99;
  char *text = read_whole(path.c_str(), &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(text[3], '\0');
  EXPECT_EQ(std::string(text, 3), std::string("a\0b", 3));
  std::free(text);
  EXPECT_EQ(read_whole((s.dir / "missing").c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(token_eq("KeyMap", "keymap"), 1);
  EXPECT_EQ(token_eq("", ""), 1);
  EXPECT_EQ(token_eq("Key", "KeyMap"), 0);
  EXPECT_EQ(token_eq(nullptr, ""), 1);
}

}  // namespace
