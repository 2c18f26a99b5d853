// The pick service over temporary trees: the built-in browser's pattern
// table, sorting and listing (dangling links, a FIFO), Up and Enter, the
// three confirm kinds with the save kind's Overwrite arming, the
// replacement of a pending pick, the start-point chain (each case in its own
// process) and the desktop dialog's answers through the platform's seam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher_fixture.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;

std::vector<std::string> listed(const std::string &folder) {
  std::vector<PickerEntry> entries;
  builtin_picker_list(folder.c_str(), &entries);
  std::vector<std::string> out;
  for (const PickerEntry &e : entries)
    out.push_back((e.is_folder ? "[Folder] " : "") + fs::path(e.path).filename().string());
  return out;
}

PickRequest request(int kind, std::vector<std::string> patterns, std::string *answer = nullptr, int *calls = nullptr) {
  PickRequest r;
  r.kind = kind;
  r.patterns = std::move(patterns);
  r.callback = [answer, calls](const char *path) {
    if (calls) ++*calls;
    if (answer) *answer = path ? path : "<cancel>";
  };
  return r;
}

class BuiltinPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = psx_settings();
    info_ = psx_info();
    model_ = init_model(&settings_, &info_);
  }
  // A pick left open is dropped: its callback points into the test body.
  void TearDown() override { g_picker = BuiltinPickerState{}; }
  // Opens the browser on the scratch folder.
  void open(PickRequest r) {
    r.start_path = tree_.dir.string();
    open_builtin_picker(model_.get(), std::move(r));
    ASSERT_EQ(std::string(g_picker.folder), tree_.dir.string());
  }
  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  Model model_;
  Scratch tree_;
};

TEST_F(BuiltinPicker, PatternTableAndKinds) {
  tree_.file("GAME.CUE", "x");
  tree_.file(".cue", "x");
  tree_.file("game.bin", "x");
  tree_.file("notes.txt", "x");
  fs::create_directories(tree_.dir / "sub");
  struct Case {
    int kind;
    std::vector<std::string> patterns;
    std::vector<std::string> want;
  } cases[] = {
      {0, {"*.cue"}, {"[Folder] sub", ".cue", "GAME.CUE"}},
      {0, {}, {"[Folder] sub", ".cue", "game.bin", "GAME.CUE", "notes.txt"}},
      {0, {"*"}, {"[Folder] sub", ".cue", "game.bin", "GAME.CUE", "notes.txt"}},
      {1, {"*.*"}, {"[Folder] sub", ".cue", "game.bin", "GAME.CUE", "notes.txt"}},
      {0, {"*.CUE", "notes.txt"}, {"[Folder] sub", ".cue", "GAME.CUE", "notes.txt"}},
      {0, {"game"}, {"[Folder] sub"}},
      {2, {"*.cue"}, {"[Folder] sub"}},
  };
  for (Case &c : cases) {
    open(request(c.kind, c.patterns));
    EXPECT_EQ(listed(g_picker.folder), c.want) << "kind " << c.kind << ", " << c.patterns.size() << " patterns";
  }
  EXPECT_TRUE(builtin_picker_matches("/any/where/disc.cue")) << "the last request's *.cue lists nothing else";
}

TEST_F(BuiltinPicker, FoldersFirstThenLowerCasedBytesPrefixFirst) {
  for (const char *name : {"abd", "Abc", "ab", "B", "_x"}) tree_.file(name, "x");
  fs::create_directories(tree_.dir / "zz");
  fs::create_directories(tree_.dir / "Yy");
  open(request(0, {}));
  EXPECT_EQ(listed(g_picker.folder),
            (std::vector<std::string>{"[Folder] Yy", "[Folder] zz", "_x", "ab", "Abc", "abd", "B"}));
}

TEST_F(BuiltinPicker, LinksFollowedDanglingOnesLeftOutFifoListedButRefused) {
  const std::string real = tree_.file("real.cue", "x");
  fs::create_directories(tree_.dir / "folder");
  fs::create_symlink(real, tree_.dir / "link.cue");
  fs::create_symlink(tree_.dir / "folder", tree_.dir / "folderlink");
  fs::create_symlink(tree_.dir / "gone.cue", tree_.dir / "dangling.cue");
  ASSERT_EQ(::mkfifo((tree_.dir / "pipe.cue").c_str(), 0600), 0);
  std::string answer;
  open(request(0, {"*.cue"}, &answer));
  EXPECT_EQ(listed(g_picker.folder),
            (std::vector<std::string>{"[Folder] folder", "[Folder] folderlink", "link.cue", "pipe.cue", "real.cue"}));
  // The FIFO is never opened: confirming it is refused like a missing file.
  builtin_picker_set_file((tree_.dir / "pipe.cue").c_str());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.message, "Select an existing file of the right type.");
  EXPECT_EQ(answer, "");
}

TEST_F(BuiltinPicker, UpAtTheRootAndOnOneRelativeElementAndEnterOnAMissingFolder) {
  open(request(0, {}));
  copy_str(g_picker.folder, sizeof g_picker.folder, "/");
  copy_str(g_picker.file, sizeof g_picker.file, "/x.cue");
  copy_str(g_picker.message, sizeof g_picker.message, "old");
  builtin_picker_up();
  EXPECT_STREQ(g_picker.folder, "/");
  EXPECT_STREQ(g_picker.file, "");
  EXPECT_STREQ(g_picker.message, "");

  copy_str(g_picker.folder, sizeof g_picker.folder, "discs");
  copy_str(g_picker.file, sizeof g_picker.file, "kept");
  builtin_picker_up();
  EXPECT_STREQ(g_picker.folder, "discs");
  EXPECT_STREQ(g_picker.file, "kept");

  copy_str(g_picker.folder, sizeof g_picker.folder, "/usr/share/");
  builtin_picker_up();
  EXPECT_STREQ(g_picker.folder, "/usr");

  const std::string missing = (tree_.dir / "no such").string();
  copy_str(g_picker.folder, sizeof g_picker.folder, missing.c_str());
  builtin_picker_enter_folder();
  EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
  std::vector<PickerEntry> entries;
  EXPECT_FALSE(builtin_picker_list(g_picker.folder, &entries));
  EXPECT_TRUE(entries.empty());
  copy_str(g_picker.folder, sizeof g_picker.folder, tree_.dir.c_str());
  builtin_picker_enter_folder();
  EXPECT_STREQ(g_picker.message, "");
}

TEST_F(BuiltinPicker, SaveKindArmsOverwriteFinishesOnTheSecondPressAndTypingDisarms) {
  tree_.file("card.mcd", "old");
  std::string answer;
  int calls = 0;
  open(request(1, {"*.mcd"}, &answer, &calls));
  builtin_picker_set_file("");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Type a file name to save as.");
  builtin_picker_set_file("nowhere/card.mcd");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "That folder does not exist.");

  builtin_picker_set_file("card.mcd");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
  builtin_picker_set_file("card.mcd");  // an edit, even to the same text
  EXPECT_FALSE(g_picker.overwrite_armed);
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer, (tree_.dir / "card.mcd").string());
  EXPECT_FALSE(g_picker.open);

  open(request(1, {}, &answer));
  builtin_picker_set_file("new.mcd");
  EXPECT_TRUE(builtin_picker_confirm()) << "a new name finishes at once";
  EXPECT_EQ(answer, (tree_.dir / "new.mcd").string());
}

TEST_F(BuiltinPicker, OpenKindJoinsARelativeNameOntoTheListedFolder) {
  tree_.file("game.cue", "x");
  Scratch elsewhere;
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere.dir);
  std::string answer;
  open(request(0, {"*.cue"}, &answer));
  builtin_picker_set_file("game.cue");
  const bool done = builtin_picker_confirm();
  fs::current_path(before);
  EXPECT_TRUE(done);
  EXPECT_EQ(answer, (tree_.dir / "game.cue").string());

  PickRequest r = request(0, {"*.cue"}, &answer);
  r.description = "PS1 disc (.cue)";
  open(std::move(r));
  builtin_picker_set_file("missing.cue");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: PS1 disc (.cue)");

  answer.clear();
  open(request(2, {}, &answer));
  copy_str(g_picker.folder, sizeof g_picker.folder, "/no/such/folder");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
  copy_str(g_picker.folder, sizeof g_picker.folder, tree_.dir.c_str());
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(answer, tree_.dir.string());
}

TEST_F(BuiltinPicker, ASecondOpenDropsTheFirstCallbackAndACallbackMayOpenTheNext) {
  tree_.file("a.cue", "x");
  int first_calls = 0, second_calls = 0;
  std::string second;
  open(request(0, {}, nullptr, &first_calls));
  open(request(0, {}, &second, &second_calls));
  builtin_picker_finish(nullptr);
  EXPECT_EQ(first_calls, 0) << "the replaced callback is never called";
  EXPECT_EQ(second_calls, 1);
  EXPECT_EQ(second, "<cancel>");

  std::string chained;
  PickRequest r;
  r.kind = 0;
  r.callback = [&](const char *path) {
    PickRequest next = request(2, {}, &chained);
    next.title = std::string("after ") + (path ? path : "");
    open_builtin_picker(model_.get(), std::move(next));
  };
  open(std::move(r));
  builtin_picker_finish("/first");
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 2);
  EXPECT_STREQ(g_picker.title, "after /first");
  builtin_picker_finish("/second");
  EXPECT_EQ(chained, "/second");
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select file");
}

// Each case of the start-point chain runs in its own process with its own
// environment; the child reports the folder and file field it opened on.
struct StartCase {
  const char *name;
  bool chosen;     // a chosen game file exists
  bool hint;       // TARVIC_DISC_HINT names a file
  bool appimage;   // TARVIC_APPIMAGE_PATH's folder exists
  bool home;       // HOME is set
  const char *want_folder;  // "chosen", "hint", "appimage", "home", "cwd"
  bool want_file;
};

TEST_F(BuiltinPicker, StartPointChainEachCaseInItsOwnProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::create_directories(tree_.dir / "chosen");
  fs::create_directories(tree_.dir / "hint");
  fs::create_directories(tree_.dir / "app");
  fs::create_directories(tree_.dir / "home");
  fs::create_directories(tree_.dir / "cwd");
  const std::string chosen = tree_.file("chosen/game.cue", "x");
  const std::string hint = tree_.file("hint/hint.cue", "x");
  const StartCase cases[] = {
      {"chosen file", true, true, true, true, "chosen", true},
      {"disc hint", false, true, true, true, "hint", true},
      {"packaged path", false, false, true, true, "app", false},
      {"home", false, false, false, true, "home", false},
      {"working folder", false, false, false, false, "cwd", false},
  };
  for (const StartCase &c : cases) {
    const std::string want = (tree_.dir / c.want_folder).string();
    const std::string want_file = c.chosen ? chosen : c.hint ? hint : "";
    auto child = [&] {
      if (c.hint) setenv("TARVIC_DISC_HINT", hint.c_str(), 1);
      else unsetenv("TARVIC_DISC_HINT");
      if (c.appimage) setenv("TARVIC_APPIMAGE_PATH", (tree_.dir / "app/Kelvantor.AppImage").c_str(), 1);
      else setenv("TARVIC_APPIMAGE_PATH", (tree_.dir / "no/such/Kelvantor.AppImage").c_str(), 1);
      if (c.home) setenv("HOME", (tree_.dir / "home").c_str(), 1);
      else unsetenv("HOME");
      fs::current_path(tree_.dir / "cwd");
      if (c.chosen) copy_str(model_->rom_path, sizeof model_->rom_path, chosen.c_str());
      else model_->rom_path[0] = '\0';
      open_builtin_picker(model_.get(), rom_pick_request(model_.get(), nullptr, nullptr, 0, nullptr, false));
      const bool ok = want == g_picker.folder && want_file == g_picker.file;
      if (!ok) std::fprintf(stderr, "opened on %s with file '%s'\n", g_picker.folder, g_picker.file);
      // The child leaves without destructors: its own tree goes first.
      fs::current_path("/");
      std::error_code ec;
      fs::remove_all(tree_.dir, ec);
      std::exit(ok ? 0 : 1);
        };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

// The platform's dialog seam: the stand-in runner answers as the dialog
// program would.
int g_picker_status = 0;
const char *g_picker_output = "";
int picker_fake_dialog(const char *const *, char *out, size_t size) {
  std::snprintf(out, size, "%s\n", g_picker_output);
  return g_picker_status;
}

TEST_F(BuiltinPicker, DesktopAnswersCancelPathAndErrorThroughTheSeam) {
  launcher_set_process_runner(picker_fake_dialog);
  struct Case {
    int status;
    const char *output;
    const char *want;  // the callback's answer; null: not called
    bool builtin;
  } cases[] = {
      {1, "", "<cancel>", false},               // 0: cancelled
      {0, "/discs/game.cue", "/discs/game.cue", false},  // 1: a path
      {-1, "", nullptr, true},                  // -1: the built-in browser takes over
  };
  for (const Case &c : cases) {
    g_picker_status = c.status;
    g_picker_output = c.output;
    std::string answer;
    int calls = 0;
    ui_pick(model_.get(), request(0, {"*.cue"}, &answer, &calls));
    if (c.want) {
      EXPECT_EQ(calls, 1) << c.status;
      EXPECT_EQ(answer, c.want);
    } else {
      EXPECT_EQ(calls, 0) << c.status;
    }
    EXPECT_EQ(g_picker.open, c.builtin) << c.status;
    if (c.builtin) {
      EXPECT_TRUE(g_native_picker_failed);
      builtin_picker_finish("/picked.cue");
      EXPECT_EQ(answer, "/picked.cue") << "the same request is served by the browser";
    }
  }
  launcher_set_process_runner(nullptr);
}

}  // namespace
