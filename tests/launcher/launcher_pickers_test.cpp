// The launcher's file and folder dialogs through the process-runner seam:
// the argument vector per kind (titles passed as they are, never through a
// shell), the answer mapping, the extension table and its message box, the
// default runner over a real program, and the picker self-test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"
#include "support/saved_env.h"

namespace {

struct Runner {
  std::vector<std::vector<std::string>> calls;
  int status = 0;
  std::string output;
};
Runner *g_runner = nullptr;

int fake_run(const char *const *argv, char *out, size_t out_size) {
  std::vector<std::string> args;
  for (const char *const *a = argv; *a; ++a) args.emplace_back(*a);
  g_runner->calls.push_back(args);
  std::snprintf(out, out_size, "%s", g_runner->output.c_str());
  return g_runner->status;
}

struct Box {
  std::string title, text, icon;
  int count = 0;
};
Box *g_box = nullptr;

void fake_box(const char *title, const char *text, const char *icon) {
  ++g_box->count;
  g_box->title = title ? title : "";
  g_box->text = text ? text : "";
  g_box->icon = icon ? icon : "";
}

class LauncherPickers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_runner = &runner_;
    g_box = &box_;
    launcher_set_process_runner(fake_run);
    launcher_set_message_box(fake_box);
  }
  void TearDown() override {
    launcher_set_process_runner(nullptr);
    launcher_set_message_box(nullptr);
    g_runner = nullptr;
    g_box = nullptr;
  }
  Runner runner_;
  Box box_;
  char buf_[256] = {};
};

using Args = std::vector<std::string>;

TEST_F(LauncherPickers, ArgumentsPerKind) {
  const char *const cue[] = {"*.cue", "*.bin"};
  const char *const none[] = {""};
  struct Case {
    const char *name;
    int (*call)(char *, size_t);
    Args args;
  };
  static const char *const *s_cue = cue;
  static const char *const *s_none = none;
  const Case cases[] = {
      {"rom", [](char *b, size_t n) { return launcher_pick_rom(b, n); },
       {"zenity", "--file-selection", "--title=Select game file"}},
      {"folder", [](char *b, size_t n) { return launcher_try_pick_folder(nullptr, b, n); },
       {"zenity", "--file-selection", "--title=Select folder", "--directory"}},
      {"folder in", [](char *b, size_t n) { return launcher_try_pick_folder_in("Cards", "/home/p/my cards", b, n); },
       {"zenity", "--file-selection", "--title=Cards", "--directory", "--filename=/home/p/my cards"}},
      {"folder in, no start", [](char *b, size_t n) { return launcher_try_pick_folder_in(nullptr, nullptr, b, n); },
       {"zenity", "--file-selection", "--title=Select folder", "--directory"}},
      {"pick folder", [](char *b, size_t n) { return launcher_pick_folder("Saves", b, n); },
       {"zenity", "--file-selection", "--title=Saves", "--directory"}},
      {"file", [](char *b, size_t n) { return launcher_try_pick_file(nullptr, s_cue, 2, "Discs", b, n); },
       {"zenity", "--file-selection", "--title=Select file", "--file-filter=Discs | *.cue *.bin"}},
      {"file, no description", [](char *b, size_t n) { return launcher_pick_file("Disc", s_cue, 1, nullptr, b, n); },
       {"zenity", "--file-selection", "--title=Disc", "--file-filter=Files | *.cue"}},
      {"file, no filter", [](char *b, size_t n) { return launcher_try_pick_file("Any", s_cue, 0, "Discs", b, n); },
       {"zenity", "--file-selection", "--title=Any"}},
      {"file, empty patterns", [](char *b, size_t n) { return launcher_try_pick_file("E", s_none, 1, "X", b, n); },
       {"zenity", "--file-selection", "--title=E", "--file-filter=X |"}},
      {"save", [](char *b, size_t n) { return launcher_try_pick_save_file(nullptr, s_cue, 1, "Cue", b, n); },
       {"zenity", "--file-selection", "--title=Save file", "--save", "--confirm-overwrite", "--file-filter=Cue | *.cue"}},
      {"pick save", [](char *b, size_t n) { return launcher_pick_save_file("Export", nullptr, 0, nullptr, b, n); },
       {"zenity", "--file-selection", "--title=Export", "--save", "--confirm-overwrite"}},
  };
  runner_.status = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    runner_.calls.clear();
    EXPECT_EQ(c.call(buf_, sizeof buf_), 0);
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(runner_.calls[0], c.args);
  }
}

TEST_F(LauncherPickers, TitlesReachTheProgramUnchanged) {
  const char *title = "Pick \"the\" disc; $(rm -rf ~) `id` 'x' & | > <";
  runner_.status = 1;
  launcher_try_pick_folder(title, buf_, sizeof buf_);
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(runner_.calls[0][2], std::string("--title=") + title);
}

TEST_F(LauncherPickers, AnswersMapToResults) {
  struct Case {
    int status;
    const char *output;
    int try_result, pick_result;
    const char *path;
  } cases[] = {
      {0, "/discs/Game (USA).cue\n", 1, 1, "/discs/Game (USA).cue"},
      {0, "/discs/a.cue\r\n", 1, 1, "/discs/a.cue"},
      {0, "", 0, 0, ""},
      {0, "\n", 0, 0, ""},
      {1, "/ignored.cue\n", 0, 0, ""},
      {5, "/x.cue\n", -1, 0, ""},
      {-1, "", -1, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " [" << c.output << "]");
    runner_.status = c.status;
    runner_.output = c.output;
    std::strcpy(buf_, "stale");
    EXPECT_EQ(launcher_try_pick_folder("F", buf_, sizeof buf_), c.try_result);
    EXPECT_STREQ(buf_, c.path);
    std::strcpy(buf_, "stale");
    EXPECT_EQ(launcher_pick_folder("F", buf_, sizeof buf_), c.pick_result);
    EXPECT_STREQ(buf_, c.path);
    std::strcpy(buf_, "stale");
    EXPECT_EQ(launcher_pick_rom(buf_, sizeof buf_), c.pick_result);
    EXPECT_STREQ(buf_, c.path);
  }
  // A long path is cut to the buffer.
  runner_.status = 0;
  runner_.output = "/a/very/long/path.cue\n";
  char small[8];
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, small, sizeof small), 1);
  EXPECT_STREQ(small, "/a/very");
}

TEST_F(LauncherPickers, BadBuffersNeverStartTheProgram) {
  EXPECT_EQ(launcher_pick_rom(nullptr, 10), 0);
  EXPECT_EQ(launcher_pick_rom(buf_, 0), 0);
  EXPECT_EQ(launcher_try_pick_folder("x", nullptr, 10), -1);
  EXPECT_EQ(launcher_try_pick_folder_in("x", "/", buf_, 0), -1);
  EXPECT_EQ(launcher_try_pick_file("x", nullptr, 0, nullptr, nullptr, 4), -1);
  EXPECT_EQ(launcher_try_pick_save_file("x", nullptr, 0, nullptr, buf_, 0), -1);
  EXPECT_EQ(launcher_pick_folder("x", nullptr, 1), 0);
  EXPECT_EQ(launcher_pick_file("x", nullptr, 0, nullptr, nullptr, 1), 0);
  EXPECT_EQ(launcher_pick_save_file("x", nullptr, 0, nullptr, nullptr, 1), 0);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_EQ(launcher_native_file_picker_available(), 1);
}

TEST_F(LauncherPickers, ExtensionTable) {
  const char *const cue[] = {"*.cue"};
  const char *const star[] = {"*"};
  const char *const starstar[] = {"", "*.*"};
  const char *const bad[] = {"*.", "cue", "*cue"};
  struct Case {
    const char *const *patterns;
    int count;
    const char *path;
    int allowed;
  } cases[] = {
      {cue, 1, "/d/DISC.CUE", 1},      {cue, 1, "/d/disc.cue2", 0},   {cue, 1, "/d/game.BIN", 0},
      {cue, 1, "/d.cue/noext", 0},     {cue, 1, "", 0},               {star, 1, "/d/noext", 1},
      {star, 1, "/d/a.b", 1},          {starstar, 2, "/d/noext", 1},  {bad, 3, "/d/x.cue", 0},
      {bad, 3, "/d/x.", 0},            {nullptr, 0, "/d/x.any", 1},   {cue, 1, "/d/.cue", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(launcher_extension_allowed(c.path, c.patterns, c.count), c.allowed);
  }
}

TEST_F(LauncherPickers, RejectedTypeShowsTheBoxAndEmptiesTheBuffer) {
  const char *const cue[] = {"*.cue"};
  runner_.status = 0;
  runner_.output = "/discs/game.BIN\n";
  struct Case {
    const char *title;
    const char *shown;
  } cases[] = {{"Choose a disc", "Choose a disc"}, {nullptr, "Select file"}, {"", "Select file"}};
  for (const Case &c : cases) {
    box_ = Box{};
    EXPECT_EQ(launcher_try_pick_file(c.title, cue, 1, "Cue sheets", buf_, sizeof buf_), 0);
    EXPECT_STREQ(buf_, "");
    EXPECT_EQ(box_.count, 1);
    EXPECT_EQ(box_.title, c.shown);
    EXPECT_EQ(box_.icon, "warning");
    EXPECT_EQ(box_.text,
              "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
              "PlayStation discs, select the .cue sheet).");
  }
  // Accepted, and the save dialog never checks.
  box_ = Box{};
  runner_.output = "/discs/game.cue\n";
  EXPECT_EQ(launcher_pick_file("x", cue, 1, nullptr, buf_, sizeof buf_), 1);
  runner_.output = "/discs/game.BIN\n";
  EXPECT_EQ(launcher_try_pick_save_file("x", cue, 1, nullptr, buf_, sizeof buf_), 1);
  EXPECT_STREQ(buf_, "/discs/game.BIN");
  EXPECT_EQ(box_.count, 0);
}

TEST(LauncherProcessRunner, RealProgramsThroughTheArgumentVector) {
  char out[64];
  const char *echo[] = {"sh", "-c", "printf '%s\\n' \"$0\"; exit 0", "/tmp/a b; $(x)", nullptr};
  EXPECT_EQ(launcher_process_run_default(echo, out, sizeof out), 0);
  EXPECT_STREQ(out, "/tmp/a b; $(x)\n");
  const char *status[] = {"sh", "-c", "exit 7", nullptr};
  EXPECT_EQ(launcher_process_run_default(status, out, sizeof out), 7);
  EXPECT_STREQ(out, "");
  // Output beyond the buffer is read and dropped: the program never blocks.
  const char *flood[] = {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' 'x'", nullptr};
  EXPECT_EQ(launcher_process_run_default(flood, out, sizeof out), 0);
  EXPECT_EQ(std::strlen(out), sizeof out - 1);
  const char *killed[] = {"sh", "-c", "kill -9 $$", nullptr};
  EXPECT_EQ(launcher_process_run_default(killed, out, sizeof out), -1);
  const char *missing[] = {"kelvantor-no-such-dialog-program", nullptr};
  EXPECT_EQ(launcher_process_run_default(missing, out, sizeof out), -1);
  EXPECT_EQ(launcher_process_run_default(nullptr, out, sizeof out), -1);
}

TEST(LauncherProcessRunner, WithoutTheDialogProgramAPickAnswersMinusOne) {
  kelvantor::test::SavedEnv path("PATH");
  setenv("PATH", "/nonexistent-kelvantor", 1);
  launcher_set_process_runner(nullptr);
  char buf[64] = "stale";
  EXPECT_EQ(launcher_try_pick_file("x", nullptr, 0, nullptr, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(launcher_pick_rom(buf, sizeof buf), 0);
}

TEST_F(LauncherPickers, SelfTestSwitch) {
  kelvantor::test::SavedEnv env("TARVIC_UI_PICKER_SELFTEST");
  for (const char *off : {"", "0", "false"}) {
    SCOPED_TRACE(off);
    setenv("TARVIC_UI_PICKER_SELFTEST", off, 1);
    EXPECT_EQ(launcher_file_picker_selftest(), 0);
  }
  unsetenv("TARVIC_UI_PICKER_SELFTEST");
  EXPECT_EQ(launcher_file_picker_selftest(), 0);
  EXPECT_TRUE(runner_.calls.empty());
  struct Case {
    int status;
    const char *output;
    const char *lines;
  } cases[] = {
      {0, "/discs/game.cue\n",
       "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/discs/game.cue]\n"
       "[picker-selftest] builtin_fallback=no\n"},
      {1, "",
       "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
       "[picker-selftest] builtin_fallback=no\n"},
  };
  setenv("TARVIC_UI_PICKER_SELFTEST", "FALSE", 1);
  for (const Case &c : cases) {
    runner_.status = c.status;
    runner_.output = c.output;
    runner_.calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(runner_.calls[0][2], "--title=Select game file");
  }
}

}  // namespace
