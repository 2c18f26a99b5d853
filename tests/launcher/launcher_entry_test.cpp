// The launcher entry in process, on a hidden window of the test's Xvfb,
// driven by RIR_SCRIPT with a fake PS1 game information: the window file,
// PLAY through the page, the regional hand-off leaving everything alone, a
// closed launcher never leaving a match behind, and the picker self-test.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/launcher.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"
#include "launcher_window_fixture.h"

namespace fs = std::filesystem;
using namespace launcher_window_test;

namespace {

using launcher_test::slurp;

void spill(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

int g_verify_calls = 0;
int g_verify_regional = 0;
int fake_verify(const char *path, TarvicLauncherCDiscVerify *out) {
  ++g_verify_calls;
  std::snprintf(out->serial, sizeof out->serial, "SLUS-00000");
  out->identified = 1;
  out->verdict = 1;
  out->track_count = 1;
  out->regional_handoff = g_verify_regional;
  return 1;
}

class LauncherEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sdl_on_xvfb(&error)) << error;
    setenv("RIR_TEST_HIDDEN", "1", 1);
    setenv("RIR_FORCE_USABLE_BOUNDS", "4000x3000", 1);
    unsetenv("RIR_FORCE_SCALE");
    unsetenv("TARVIC_NETPLAY_LAUNCH");
    unsetenv("TARVIC_UI_PICKER_SELFTEST");
    unsetenv("RIR_SMOKE_FRAMES");
    config_ = (dir_.path() / "config.ini").string();
    keybinds_ = (dir_.path() / "keybinds.ini").string();
    info_ = launcher_test::psx_info();
    info_.config_ini_path = config_.c_str();
    info_.keybinds_path = keybinds_.c_str();
    settings_ = launcher_test::psx_settings();
    g_verify_calls = 0;
    g_verify_regional = 0;
    std::memset(out_, 0x7f, sizeof out_);
    out_[sizeof out_ - 1] = '\0';
    // Without a keybinds path the launcher keeps its binding files in the
    // working directory: the scratch folder's.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
  }

  int run(const std::string &script, const char *initial = nullptr) {
    setenv("RIR_SCRIPT", script.c_str(), 1);
    return tarvic_launcher_run_window("Entry test", &settings_, &info_, "reserved", initial, out_, sizeof out_);
  }
  fs::path window_file() const { return dir_.path() / "launcher-window.ini"; }

  LauncherEnv env_;
  ScratchDir dir_;
  std::string config_, keybinds_;
  fs::path old_cwd_;
  TarvicLauncherCGameInfo info_{};
  TarvicLauncherCSettings settings_{};
  char out_[512];
};

TEST_F(LauncherEntry, WindowFileGivesTheSizeOrTheDefault) {
  static const std::string kJunk("\x01\x02\xff\n\0\n", 6);
  struct Case {
    const char *name;
    const char *text;
    int w, h;
  } cases[] = {
      {"trailing space and CRLF", "logical_width=1300 \nlogical_height=900\r\n", 1300, 900},
      {"comment and other keys", "# x\nfoo=1\n logical_width=500\nlogical_width=640\nlogical_height=480\n", 640, 480},
      {"unit suffix", "logical_width=1300px\nlogical_height=900\n", 1100, 880},
      {"too narrow", "logical_width=199\nlogical_height=900\n", 1100, 880},
      {"later invalid cancels", "logical_width=1300\nlogical_height=900\nlogical_width=x\n", 1100, 880},
      {"later valid counts", "logical_width=abc\nlogical_height=900\nlogical_width=1200\n", 1200, 900},
      {"no digits", "logical_width=\nlogical_height=900\n", 1100, 880},
      {"out of range", "logical_width=16385\nlogical_height=900\n", 1100, 880},
      {"wrong case", "Logical_Width=1300\nlogical_height=900\n", 1100, 880},
      {"binary junk", kJunk.c_str(), 1100, 880},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spill(window_file(), c.text);
    EXPECT_EQ(run("quit"), 1);
    char want[160];
    std::snprintf(want, sizeof want,
                  "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", c.w, c.h);
    EXPECT_EQ(slurp(window_file()), want);
  }
  // Missing: the default, and the file is written.
  fs::remove(window_file());
  EXPECT_EQ(run("quit"), 1);
  EXPECT_EQ(slurp(window_file()),
            "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");
}

TEST_F(LauncherEntry, ATinyWindowIsNotSaved) {
  const std::string before = "logical_width=1300\nlogical_height=900\n";
  spill(window_file(), before);
  EXPECT_EQ(run("size:150x150;quit"), 1);
  EXPECT_EQ(slurp(window_file()), before);
  EXPECT_EQ(run("size:640x480;quit"), 1);
  EXPECT_NE(slurp(window_file()).find("logical_width=640\nlogical_height=480\n"), std::string::npos);
}

TEST_F(LauncherEntry, NoWindowFileWithoutAConfigFolder) {
  std::string deep(1004, 'd');
  std::string config = "/" + deep + "/config.ini";  // the folder part is 1,006 characters
  info_.config_ini_path = config.c_str();
  info_.keybinds_path = nullptr;
  EXPECT_EQ(run("quit"), 1);
  EXPECT_FALSE(fs::exists(window_file()));
}

TEST_F(LauncherEntry, PlayThroughThePageStartsTheChosenDisc) {
  const fs::path disc = dir_.path() / "Game (USA).cue";
  spill(disc, "FILE \"Game (USA).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  info_.disc_verify = fake_verify;
  info_.offer_bios = 0;
  settings_.netplay_launch.valid = 1;
  // Click PLAY (its centre at 1280 x 800, checked by the in-process twin
  // LauncherPages.ScriptPointsLieInTheirItems), then keep the script alive
  // long enough for the launch to land.
  EXPECT_EQ(run("size:1280x800;wait:2;click:1151,738;wait:30", disc.c_str()), 0);
  EXPECT_GE(g_verify_calls, 1);
  EXPECT_STREQ(out_, disc.c_str());
  EXPECT_EQ(settings_.netplay_launch.valid, 0) << "the model never carries an old match";
  char buf[64];
  EXPECT_EQ(tarvic_launcher_relaunch_exe(buf, sizeof buf), 0);
}

TEST_F(LauncherEntry, WithoutAPlayableDiscPlayDoesNothing) {
  info_.offer_bios = 0;
  EXPECT_EQ(run("size:1280x800;wait:2;click:1151,738;wait:5"), 1);
  EXPECT_EQ(out_[0], '\x7f') << "the out path is left untouched on close";
}

TEST_F(LauncherEntry, RegionalHandOffCommitsAndSavesNothing) {
  const fs::path disc = dir_.path() / "Game (Europe).cue";
  spill(disc, "FILE \"g.bin\" BINARY\n");
  spill(config_, "[KeyMap]\n; the player's own file\n");
  info_.disc_verify = fake_verify;
  g_verify_regional = 1;
  settings_.volume = 33;
  const TarvicLauncherCSettings before = settings_;
  const std::string config_before = slurp(config_);
  EXPECT_EQ(run("view:settings;wait:5", disc.c_str()), 4);
  EXPECT_EQ(std::memcmp(&before, &settings_, sizeof settings_), 0);
  EXPECT_EQ(slurp(config_), config_before);
  EXPECT_EQ(out_[0], '\x7f');
}

TEST_F(LauncherEntry, ClosingNeverLeavesAMatchBehind) {
  settings_.netplay_launch.valid = 1;
  settings_.netplay_launch.session_id = 99;
  EXPECT_EQ(run("view:netplay;quit"), 1);
  EXPECT_EQ(settings_.netplay_launch.valid, 0);
  EXPECT_EQ(settings_.netplay_launch.session_id, 0u);
  EXPECT_EQ(out_[0], '\x7f');
}

TEST_F(LauncherEntry, EmptyNetplayVariableOpensTheWindow) {
  setenv("TARVIC_NETPLAY_LAUNCH", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("quit"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[launcher] SDL runtime "), std::string::npos);
  EXPECT_NE(err.find("[dbg] script: 1 commands\n"), std::string::npos);
  EXPECT_EQ(err.find("netplay handoff"), std::string::npos);
}

TEST_F(LauncherEntry, PickerSelfTestAnswersTwoWithoutAWindow) {
  setenv("TARVIC_UI_PICKER_SELFTEST", "1", 1);
  setenv("PATH", "/nonexistent-kelvantor", 1);  // no dialog program: nothing chosen
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("quit"), 2);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=no\n");
  EXPECT_EQ(err.find("[launcher] SDL runtime"), std::string::npos);
  EXPECT_FALSE(fs::exists(window_file()));
}

TEST(LauncherEntryTexts, TranslationHookAndRelaunchBuffer) {
  EXPECT_STREQ(launcher_i18n_language(), "en");
  EXPECT_STREQ(launcher_i18n_text("PLAY"), "PLAY");
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  char buf[8] = "x";
  EXPECT_EQ(tarvic_launcher_relaunch_exe(nullptr, 8), 0);
  EXPECT_EQ(tarvic_launcher_relaunch_exe(buf, 0), 0);
  EXPECT_EQ(tarvic_launcher_relaunch_exe(buf, sizeof buf), 0);
}

}  // namespace
