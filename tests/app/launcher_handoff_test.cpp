// The launcher hand-off: the settings record the window receives, and the
// application of every launcher result to the snapshot and the files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/launcher_handoff.h"
#include "app/start_status.h"
#include "config/user_settings.h"

namespace {

namespace fs = std::filesystem;
using KelvantorV4::UserSettings;

HandoffContext title_context(bool select_shortcuts = true) {
  HandoffContext c;
  c.select_shortcuts = select_shortcuts;
  c.players = 2;
  c.languages = {"en", "fr", "de"};
  c.disc_count = 3;
  c.title_config = true;
  return c;
}

TEST(LauncherRecord, FillFromTheSnapshot) {
  UserSettings s;
  s.fast_forward_speed = 7.3;
  s.window_width = 1000;
  s.device[0] = "keyboard";
  s.device[1] = "Wheel 1234";
  s.player_deadzone[0] = 32767;
  s.player_deadzone[1] = 3277;
  s.language = "de";
  s.aspect_width = 21, s.aspect_height = 9;
  s.memcard_dir = "/cards";
  s.card2_path = "/other/two.mcd", s.has_card2_path = true;
  s.card2_enabled = false;
  s.vsync = -1;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(s, title_context(), rec);
  EXPECT_EQ(rec.ff_speed_x10, 50);
  EXPECT_EQ(rec.window_scale, 3);
  EXPECT_EQ(rec.output_method, 2);
  EXPECT_EQ(rec.audio_freq, 44100);
  EXPECT_EQ(rec.source[0], 1);
  EXPECT_EQ(rec.source[1], 2);
  EXPECT_STREQ(rec.pad_guid[1], "Wheel 1234");
  EXPECT_EQ(rec.deadzone_pct[0], 100);
  EXPECT_EQ(rec.deadzone_pct[1], 10);
  EXPECT_EQ(rec.language, 2);
  EXPECT_EQ(rec.display_aspect, 2);
  EXPECT_EQ(rec.widescreen, 0);
  EXPECT_STREQ(rec.memcard_path[0], "/cards/card1.mcd");
  EXPECT_STREQ(rec.memcard_path[1], "/other/two.mcd");
  EXPECT_EQ(rec.memcard_enabled[0], 1);
  EXPECT_EQ(rec.memcard_enabled[1], -1);
  EXPECT_EQ(rec.vsync, 3);
  EXPECT_EQ(rec.renderer_index, 1);
  for (const auto &[width, scale] : std::vector<std::pair<int, int>>{{1000, 3}, {500, 1}, {1280, 4}, {100, 1}})
    EXPECT_EQ(launcher_window_scale(width), scale) << width;
}

TEST(LauncherRecord, HotkeysAndRendererValidated) {
  UserSettings s;
  s.save_state_menu_pad = 50;
  s.fast_forward_toggle_pad = 50;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(s, title_context(true), rec);
  EXPECT_EQ(rec.assist_pad_binds[1], 2040);
  EXPECT_EQ(rec.assist_pad_binds[3], 0);
  launcher_settings_fill(s, title_context(false), rec);
  EXPECT_EQ(rec.assist_pad_binds[1], 0);
  // Renderer: software only when stored, Vulkan only when offered.
  struct Row {
    int32_t renderer;
    bool stored, vulkan;
    int32_t want;
  };
  for (const Row &r : {Row{0, false, false, 1}, Row{0, true, false, 0}, Row{2, true, false, 1},
                       Row{2, true, true, 2}, Row{-3, true, true, 1}}) {
    s.renderer = r.renderer;
    HandoffContext c = title_context();
    c.renderer_stored = r.stored;
    c.offers_vulkan = r.vulkan;
    launcher_settings_fill(s, c, rec);
    EXPECT_EQ(rec.renderer_index, r.want) << r.renderer;
  }
}

TEST(LauncherApply, EveryResult) {
  UserSettings snap;
  snap.bios_path = "/bios/x.bin", snap.has_bios_path = true;
  snap.disc_path = "/discs/a.cue", snap.has_disc_path = true;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(snap, title_context(), rec);
  struct Row {
    int result;
    int exit_status;
    bool save, sidecars, relaunch;
  };
  for (const Row &r : {Row{0, -1, true, true, false}, Row{1, 0, true, false, false}, Row{3, 1, false, false, true},
                       Row{4, 1, false, false, false}}) {
    SCOPED_TRACE(r.result);
    const HandoffOutcome o = launcher_handoff_apply(r.result, rec, "", snap, title_context(), nullptr, nullptr);
    EXPECT_EQ(o.exit_status, r.exit_status);
    EXPECT_EQ(o.save_settings, r.save);
    EXPECT_EQ(o.write_sidecars, r.sidecars);
    EXPECT_EQ(o.relaunch, r.relaunch);
  }
}

// The renderer the launcher hands back: one the game has is taken; any other
// (out of range, or Vulkan where the title does not offer it) starts the
// software renderer with a line naming the choice.
TEST(LauncherApply, RendererComesBackOrFallsBackToSoftware) {
  UserSettings snap;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(snap, title_context(), rec);
  struct Row {
    int32_t index;
    bool vulkan;
    int32_t want;
    const char *line;  // "" for none
  };
  for (const Row &r : {Row{0, false, 0, ""}, Row{1, false, 1, ""}, Row{2, true, 2, ""},
                       Row{2, false, 0, "kelvantor: the launcher chose renderer 2, which this game does not have; "
                                        "using software\n"},
                       Row{7, true, 0, "kelvantor: the launcher chose renderer 7, which this game does not have; "
                                       "using software\n"},
                       Row{-1, true, 0, "kelvantor: the launcher chose renderer -1, which this game does not have; "
                                        "using software\n"}}) {
    SCOPED_TRACE(r.index);
    rec.renderer_index = r.index;
    HandoffContext c = title_context();
    c.offers_vulkan = r.vulkan;
    testing::internal::CaptureStdout();
    const HandoffOutcome o = launcher_handoff_apply(0, rec, "", snap, c, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.snapshot.renderer, r.want);
    EXPECT_TRUE(o.snapshot.has_renderer);
    EXPECT_EQ(out.find("kelvantor: the launcher chose renderer") == std::string::npos, *r.line == '\0') << out;
    if (*r.line) EXPECT_NE(out.find(r.line), std::string::npos) << out;
  }
}

TEST(LauncherApply, ValuesComeBack) {
  UserSettings snap;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(snap, title_context(), rec);
  for (const auto &[x10, speed] : std::vector<std::pair<int, double>>{{73, 5.0}, {4, 1.0}, {33, 3.3}, {50, 5.0}}) {
    rec.ff_speed_x10 = x10;
    const HandoffOutcome o = launcher_handoff_apply(0, rec, "", snap, title_context(), nullptr, nullptr);
    EXPECT_DOUBLE_EQ(o.snapshot.fast_forward_speed, speed) << x10;
  }
  rec.assist_pad_binds[1] = 50;
  rec.vsync = 2;
  rec.deadzone_pct[0] = 50;
  rec.source[1] = 2;
  rec.display_aspect = 1;
  rec.language = 1;
  rec.disc_number = 2;
  rec.memcard_enabled[1] = -1;
  HandoffOutcome o = launcher_handoff_apply(0, rec, "/discs/b.cue", snap, title_context(true), nullptr, nullptr);
  EXPECT_EQ(o.snapshot.save_state_menu_pad, 2040);
  EXPECT_EQ(o.snapshot.vsync, 0);
  EXPECT_EQ(o.snapshot.player_deadzone[0], 16383);
  EXPECT_EQ(o.snapshot.device[1], "gamepad");
  EXPECT_EQ(o.snapshot.aspect_width, 16);
  EXPECT_EQ(o.snapshot.language, "fr");
  EXPECT_EQ(o.snapshot.disc_selected, 2);
  EXPECT_EQ(o.snapshot.disc_path, "/discs/b.cue");
  EXPECT_FALSE(o.snapshot.card2_enabled);
  o = launcher_handoff_apply(0, rec, "", snap, title_context(false), nullptr, nullptr);
  EXPECT_EQ(o.snapshot.save_state_menu_pad, 0);
  // Digital pads forced by the title keep multitap analog off and out of game.toml.
  HandoffContext locked = title_context();
  locked.digital_forced = true;
  locked.mode_locked = true;
  locked.locked_mode[0] = locked.locked_mode[1] = 2;
  rec.multitap_analog = 1;
  o = launcher_handoff_apply(0, rec, "", snap, locked, nullptr, nullptr);
  EXPECT_FALSE(o.multitap_analog);
  EXPECT_FALSE(o.multitap_to_game_toml);
  EXPECT_EQ(o.snapshot.pad_mode[0], 2);
}

TEST(LauncherApply, OpenBiosAndTheMatchSessionBios) {
  UserSettings snap;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(snap, title_context(), rec);
  rec.bios_path[0] = '\0';
  HandoffOutcome o = launcher_handoff_apply(0, rec, "", snap, title_context(), nullptr, nullptr);
  EXPECT_TRUE(o.write_sidecars);
  EXPECT_EQ(o.bios_cfg, "");
  EXPECT_EQ(o.session_bios, "bios/openbios.bin");
  EXPECT_FALSE(o.bios_selected);
  // A match that needs scph1001 without a dump is refused before any boot.
  rec.netplay_launch.valid = 1;
  LaunchMatchCaps caps;
  caps.valid = true;
  caps.session_bios_token = "scph1001";
  caps.session_bios_crc = 0x37157331u;
  const SessionBiosResolver none = [](const std::string &, uint32_t, std::string *, std::string *) { return false; };
  o = launcher_handoff_apply(0, rec, "", snap, title_context(), &caps, none);
  EXPECT_EQ(o.refusal, "netplay_session_bios");
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_FALSE(o.write_sidecars);
  // Found: the session uses it, bios.cfg keeps the player's choice.
  const SessionBiosResolver found = [](const std::string &, uint32_t, std::string *path, std::string *label) {
    *path = "/bios/scph1001.bin";
    *label = "SCPH-1001";
    return true;
  };
  o = launcher_handoff_apply(0, rec, "", snap, title_context(), &caps, found);
  EXPECT_EQ(o.session_bios, "/bios/scph1001.bin");
  EXPECT_EQ(o.bios_cfg, "");
}

class HandoffFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_handoff_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    argv0_ = (dir_ / "kelvantor").string();
    start_status_reset_for_tests();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string slurp(const std::string &name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  std::string argv0_;
};

TEST_F(HandoffFiles, StartWritesSidecarsCloseOnlySettings) {
  std::ofstream(dir_ / "game.toml") << "[controller]\nmultitap_analog = true\n";
  std::ofstream(dir_ / "bios.cfg") << "mine.bin\n";
  UserSettings snap;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(snap, title_context(), rec);
  rec.multitap_analog = 0;
  testing::internal::CaptureStdout();
  HandoffOutcome o = launcher_handoff_apply(1, rec, "", snap, title_context(), nullptr, nullptr);
  EXPECT_EQ(launcher_handoff_finish(o, argv0_.c_str(), dir_ / "settings.toml", (dir_ / "game.toml").string()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: launcher closed; exiting.\n");
  EXPECT_TRUE(fs::exists(dir_ / "settings.toml"));
  EXPECT_EQ(slurp("bios.cfg"), "mine.bin\n");
  EXPECT_FALSE(fs::exists(dir_ / "disc.cfg"));
  EXPECT_NE(slurp("game.toml").find("multitap_analog = false"), std::string::npos);

  fs::remove(dir_ / "settings.toml");
  rec.bios_path[0] = '\0';  // OpenBIOS
  o = launcher_handoff_apply(0, rec, (dir_ / "disc.bin").string(), snap, title_context(), nullptr, nullptr);
  EXPECT_EQ(launcher_handoff_finish(o, argv0_.c_str(), dir_ / "settings.toml", ""), -1);
  EXPECT_EQ(slurp("bios.cfg"), "\n");
  EXPECT_EQ(slurp("disc.cfg"), "disc.bin\n");
  EXPECT_TRUE(fs::exists(dir_ / "settings.toml"));

  // The refused match leaves bios.cfg alone.
  std::ofstream(dir_ / "bios.cfg") << "mine.bin\n";
  rec.netplay_launch.valid = 1;
  LaunchMatchCaps caps;
  caps.valid = true;
  caps.session_bios_token = "scph1001";
  o = launcher_handoff_apply(0, rec, "", snap, title_context(), &caps, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_handoff_finish(o, argv0_.c_str(), dir_ / "settings.toml", ""), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("session BIOS scph1001"), std::string::npos);
  EXPECT_EQ(slurp("bios.cfg"), "mine.bin\n");
  EXPECT_STREQ(psx_start_refusal_kind(), "netplay_session_bios");
}

}  // namespace
