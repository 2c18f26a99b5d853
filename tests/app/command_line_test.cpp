// The command line scan, the environment switches and the launcher and
// interactive-start rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app_fixture.h"

namespace {

using kelvantor::apptest::TempTree;
namespace fs = std::filesystem;

const char *const kSwitches[] = {"PSX_HEADLESS",  "PSX_HIDDEN_WINDOW",   "PSX_NO_LAUNCHER",
                                 "TARVIC_LAUNCHER_PREGAME", "PSX_GAME_MODE", "XDG_CURRENT_DESKTOP",
                                 "GAMESCOPE_WAYLAND_DISPLAY", "SteamGamepadUI"};

class CommandLine : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    command_line_reset_for_tests();
    for (const char *v : kSwitches) unsetenv(v);
  }
  void TearDown() override {
    for (const char *v : kSwitches) unsetenv(v);
    command_line_reset_for_tests();
    TempTree::TearDown();
  }

  StartupArgs scan(std::vector<std::string> args) {
    args.insert(args.begin(), "kelvantor");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    StartupArgs out;
    startup_scan_args(static_cast<int>(args.size()), argv.data(), out);
    startup_apply_env(out);
    return out;
  }
};

TEST_F(CommandLine, EveryOptionRow) {
  struct Row {
    std::vector<std::string> args;
    std::function<void(const StartupArgs &)> check;
  };
  const std::vector<Row> rows = {
      {{}, [](const StartupArgs &a) {
         EXPECT_EQ(a.bios_path, "bios/SCPH5552.BIN");
         EXPECT_FALSE(a.bios_selected);
         EXPECT_FALSE(a.game_path || a.disc_path || a.memcard_dir || a.window_title || a.netplay_query);
         EXPECT_EQ(a.renderer, -1);
         EXPECT_EQ(a.game_mode, -1);
         EXPECT_FALSE(a.explicit_launcher || a.launcher_override || a.disc_check || g_headless ||
                      g_hidden_window || g_replay_cli_fast);
         EXPECT_EQ(a.netplay.enabled, 0);
       }},
      {{"--replay", "r.rpl", "--replay-verdict", "v.json", "--replay-fast"}, [](const StartupArgs &) {
         EXPECT_EQ(g_replay_cli_path, "r.rpl");
         EXPECT_EQ(g_replay_cli_verdict, "v.json");
         EXPECT_TRUE(g_replay_cli_fast);
       }},
      {{"--bios", "b.bin"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.bios_path, "b.bin");
         EXPECT_TRUE(a.bios_selected);
       }},
      {{"--game", "g.toml", "--disc", "d.cue", "--memcard-dir", "cards", "--window-title", "My Title"},
       [](const StartupArgs &a) {
         EXPECT_EQ(*a.game_path, "g.toml");
         EXPECT_EQ(*a.disc_path, "d.cue");
         EXPECT_EQ(*a.memcard_dir, "cards");
         EXPECT_EQ(*a.window_title, "My Title");
       }},
      {{"--debug-port", "9999", "x.bin"}, [](const StartupArgs &a) {
         // The port value is consumed, so x.bin is the first positional argument.
         EXPECT_EQ(a.bios_path, "x.bin");
         EXPECT_EQ(a.debug_port, 9999);
       }},
      {{"--debug-port", "0"}, [](const StartupArgs &a) { EXPECT_EQ(a.debug_port, 0); }},
      {{"--debug-port", "65536", "y.bin"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.debug_port, -1);
         EXPECT_EQ(a.bios_path, "y.bin");
       }},
      {{"--debug-port", "-1"}, [](const StartupArgs &a) { EXPECT_EQ(a.debug_port, -1); }},
      {{"--debug-port", "12ab"}, [](const StartupArgs &a) { EXPECT_EQ(a.debug_port, -1); }},
      {{"x.bin"}, [](const StartupArgs &a) { EXPECT_EQ(a.debug_port, -1); }},
      {{"--renderer", "software"}, [](const StartupArgs &a) { EXPECT_EQ(a.renderer, 0); }},
      {{"--renderer", "opengl"}, [](const StartupArgs &a) { EXPECT_EQ(a.renderer, 1); }},
      {{"--renderer", "vulkan"}, [](const StartupArgs &a) { EXPECT_EQ(a.renderer, 2); }},
      {{"--renderer", "metal", "p.bin"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.renderer, -1);
         EXPECT_EQ(a.bios_path, "p.bin");
       }},
      {{"--netplay-query", "q.json"}, [](const StartupArgs &a) {
         EXPECT_EQ(*a.netplay_query, "q.json");
         EXPECT_TRUE(a.explicit_launcher);
       }},
      {{"--launcher-disc-check"}, [](const StartupArgs &a) { EXPECT_TRUE(a.disc_check); }},
      {{"--launcher"}, [](const StartupArgs &a) {
         EXPECT_TRUE(a.explicit_launcher);
         ASSERT_NE(std::getenv("TARVIC_LAUNCHER_PREGAME"), nullptr);
         EXPECT_STREQ(std::getenv("TARVIC_LAUNCHER_PREGAME"), "1");
       }},
      {{"--no-launcher"}, [](const StartupArgs &a) { EXPECT_TRUE(a.launcher_override); }},
      {{"--game-mode"}, [](const StartupArgs &a) { EXPECT_EQ(a.game_mode, 1); }},
      {{"--no-game-mode"}, [](const StartupArgs &a) { EXPECT_EQ(a.game_mode, 0); }},
      {{"--headless-opengl"}, [](const StartupArgs &a) {
         EXPECT_TRUE(g_headless && g_headless_opengl && a.launcher_override);
       }},
      {{"--headless"}, [](const StartupArgs &a) {
         EXPECT_TRUE(g_headless && a.launcher_override);
         EXPECT_FALSE(g_headless_opengl);
       }},
      {{"--hidden-window"}, [](const StartupArgs &a) { EXPECT_TRUE(g_hidden_window && a.launcher_override); }},
      {{"--netplay"}, [](const StartupArgs &a) { EXPECT_EQ(a.netplay.enabled, 1); }},
      {{"--net-slot", "1"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.netplay.enabled, 1);
         EXPECT_EQ(a.netplay.local_slot, 1);
       }},
      {{"--net-input-player", "2x"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.netplay.enabled, 1);
         EXPECT_EQ(a.netplay.input_player, 2);
       }},
      {{"--net-bind", "0.0.0.0:7000", "--net-peer", std::string(100, 'p')}, [](const StartupArgs &a) {
         EXPECT_STREQ(a.netplay.bind, "0.0.0.0:7000");
         // An address over 63 characters is refused (the start refuses it),
         // its first 63 characters kept for the messages.
         EXPECT_EQ(std::string(a.netplay.peer), std::string(63, 'p'));
         EXPECT_EQ(psx_netplay_config_refused_addresses(), PSX_NETPLAY_ADDR_PEER);
       }},
      {{"--net-delay", "3"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.netplay.enabled, 1);
         EXPECT_EQ(a.netplay.delay, 3);
       }},
      {{"--net-session-id", "4000000000"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.netplay.enabled, 1);
         EXPECT_EQ(a.netplay.session_id, 4000000000u);
       }},
      {{"first.bin", "second.bin"}, [](const StartupArgs &a) {
         EXPECT_EQ(a.bios_path, "first.bin");
         EXPECT_TRUE(a.bios_selected);
       }},
      {{"--bios", "b.bin", "late.bin"}, [](const StartupArgs &a) { EXPECT_EQ(a.bios_path, "b.bin"); }},
      // Unknown options, whole-word comparison, name=value forms.
      {{"--bogus", "--bios=x.bin", "--headles", "-h"}, [](const StartupArgs &a) {
         EXPECT_FALSE(a.bios_selected);
         EXPECT_FALSE(g_headless);
       }},
      // Value options as the last argument are ignored.
      {{"--replay"}, [](const StartupArgs &) { EXPECT_TRUE(g_replay_cli_path.empty()); }},
      {{"--bios"}, [](const StartupArgs &a) { EXPECT_FALSE(a.bios_selected); }},
      {{"--disc"}, [](const StartupArgs &a) { EXPECT_FALSE(a.disc_path); }},
      {{"--renderer"}, [](const StartupArgs &a) { EXPECT_EQ(a.renderer, -1); }},
  };
  for (const Row &row : rows) {
    command_line_reset_for_tests();
    unsetenv("TARVIC_LAUNCHER_PREGAME");
    std::string label;
    for (const std::string &s : row.args) label += s + " ";
    SCOPED_TRACE(label);
    testing::internal::CaptureStderr();
    const StartupArgs a = scan(row.args);
    const std::string err = testing::internal::GetCapturedStderr();
    row.check(a);
  }
}

TEST_F(CommandLine, PositionalArgumentsAfterTheBiosAreWarned) {
  testing::internal::CaptureStderr();
  scan({"first.bin", "second.bin"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: ignoring unexpected positional argument after BIOS selection: second.bin\n");
  testing::internal::CaptureStderr();
  scan({"--bios", "b.bin", "extra"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: ignoring unexpected positional argument after BIOS selection: extra\n");
}

TEST_F(CommandLine, PathValuesSplitAtSpacesAreJoinedWhenTheJoinedPathExists) {
  const std::string bios = write_image("My BIOS/scph 5552.bin", 16, 0).string();
  const std::string disc = write("games/Disc One (1).cue", "x").string();
  // "My BIOS/scph 5552.bin" arrives as three arguments.
  const std::string head = (root() / "My").string();
  StartupArgs a = scan({"--bios", head, "BIOS/scph", "5552.bin", "--headless"});
  EXPECT_EQ(a.bios_path, bios);
  EXPECT_TRUE(g_headless);
  // The longest existing join wins; the rest stays positional.
  testing::internal::CaptureStderr();
  a = scan({"--disc", (root() / "games/Disc").string(), "One", "(1).cue", "tail"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(*a.disc_path, disc);
  EXPECT_EQ(a.bios_path, "tail");
  EXPECT_EQ(err, "");
  // Nothing exists: only the next argument is taken; the second piece is a
  // positional argument (the first, so the BIOS) and the third is warned.
  testing::internal::CaptureStderr();
  a = scan({"--disc", (root() / "none").string(), "such", "file"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: ignoring unexpected positional argument after BIOS selection: file\n");
  EXPECT_EQ(*a.disc_path, (root() / "none").string());
  EXPECT_EQ(a.bios_path, "such");
  // A split --bios whose join does not exist: first piece only, second warned.
  testing::internal::CaptureStderr();
  a = scan({"--bios", (root() / "My").string(), "missing.bin"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: ignoring unexpected positional argument after BIOS selection: missing.bin\n");
  EXPECT_EQ(a.bios_path, (root() / "My").string());
  // Joining stops at the next option.
  a = scan({"--memcard-dir", (root() / "My").string(), "--headless", "BIOS"});
  EXPECT_EQ(*a.memcard_dir, (root() / "My").string());
}

TEST_F(CommandLine, EnvironmentSwitches) {
  struct Row {
    const char *headless, *hidden, *no_launcher;
    bool want_headless, want_hidden, want_override, want_no_launcher;
  } rows[] = {
      {"1", nullptr, nullptr, true, false, true, false},
      {"0", nullptr, nullptr, false, false, false, false},
      {"", nullptr, nullptr, false, false, false, false},
      {"yes", nullptr, nullptr, true, false, true, false},
      {nullptr, "1", nullptr, false, true, false, false},
      {nullptr, "0", nullptr, false, false, false, false},
      {nullptr, nullptr, "0", false, false, false, true},
      {nullptr, nullptr, "", false, false, false, true},
  };
  for (const Row &r : rows) {
    command_line_reset_for_tests();
    for (const char *v : kSwitches) unsetenv(v);
    if (r.headless) setenv("PSX_HEADLESS", r.headless, 1);
    if (r.hidden) setenv("PSX_HIDDEN_WINDOW", r.hidden, 1);
    if (r.no_launcher) setenv("PSX_NO_LAUNCHER", r.no_launcher, 1);
    const StartupArgs a = scan({});
    SCOPED_TRACE(std::string(r.headless ? r.headless : "-") + "/" + (r.hidden ? r.hidden : "-") + "/" +
                 (r.no_launcher ? r.no_launcher : "-"));
    EXPECT_EQ(g_headless, r.want_headless);
    EXPECT_EQ(g_hidden_window, r.want_hidden);
    EXPECT_EQ(a.launcher_override, r.want_override);
    EXPECT_EQ(a.no_launcher_env, r.want_no_launcher);
  }
}

TEST_F(CommandLine, LauncherAndInteractiveRules) {
  struct Row {
    std::vector<std::string> args;
    const char *hidden_env;
    const char *no_launcher_env;
    bool skip_setting;
    bool launcher_runs;
    bool interactive;
  } rows[] = {
      {{}, nullptr, nullptr, false, true, true},
      {{}, nullptr, nullptr, true, false, false},
      {{}, nullptr, "0", false, false, false},
      {{"--launcher", "--headless"}, nullptr, nullptr, false, true, false},
      {{"--launcher"}, nullptr, "1", true, true, true},
      {{"--launcher", "--hidden-window"}, nullptr, nullptr, false, true, false},
      {{"--netplay-query", "q"}, nullptr, nullptr, false, true, true},
      {{"--no-launcher"}, nullptr, nullptr, false, false, false},
      {{"--headless"}, nullptr, nullptr, false, false, false},
      {{"--hidden-window"}, nullptr, nullptr, false, false, false},
      // PSX_HIDDEN_WINDOW alone hides the window but keeps the launcher.
      {{}, "1", nullptr, false, true, false},
  };
  for (const Row &r : rows) {
    command_line_reset_for_tests();
    for (const char *v : kSwitches) unsetenv(v);
    if (r.hidden_env) setenv("PSX_HIDDEN_WINDOW", r.hidden_env, 1);
    if (r.no_launcher_env) setenv("PSX_NO_LAUNCHER", r.no_launcher_env, 1);
    const StartupArgs a = scan(r.args);
    std::string label;
    for (const std::string &s : r.args) label += s + " ";
    SCOPED_TRACE(label + (r.skip_setting ? "[skip_launcher]" : ""));
    EXPECT_EQ(startup_launcher_runs(a, r.skip_setting), r.launcher_runs);
    EXPECT_EQ(startup_interactive(a, r.skip_setting), r.interactive);
  }
}

TEST_F(CommandLine, GameModeSkipsTheLauncherOnlyWithADiscSetUp) {
  const std::string disc = write("d.cue", "x").string();
  struct Row {
    std::vector<std::string> args;
    const char *game_mode_env;
    std::string current_disc;
    bool override_after;
    const char *line;  // nullptr: nothing printed
  } rows[] = {
      {{"--game-mode"}, nullptr, disc, true, "kelvantor: game mode (--game-mode): fullscreen, no launcher\n"},
      {{"--game-mode"}, nullptr, "", false,
       "kelvantor: game mode (--game-mode): fullscreen, launcher first (no disc set up yet)\n"},
      {{"--game-mode"}, nullptr, (root() / "gone.cue").string(), false,
       "kelvantor: game mode (--game-mode): fullscreen, launcher first (no disc set up yet)\n"},
      {{"--game-mode", "--disc", "any.cue"}, nullptr, "", true,
       "kelvantor: game mode (--game-mode): fullscreen, no launcher\n"},
      {{"--game-mode", "--launcher"}, nullptr, disc, false,
       "kelvantor: game mode (--game-mode): fullscreen, no launcher\n"},
      {{}, "1", disc, true, "kelvantor: game mode (PSX_GAME_MODE): fullscreen, no launcher\n"},
      {{"--no-game-mode"}, "1", disc, false, nullptr},
      {{"--game-mode", "--headless"}, nullptr, disc, true, nullptr},  // headless sets the override itself
      {{"--game-mode", "--hidden-window"}, nullptr, disc, true, nullptr},
      {{}, nullptr, disc, false, nullptr},
  };
  for (const Row &r : rows) {
    command_line_reset_for_tests();
    for (const char *v : kSwitches) unsetenv(v);
    if (r.game_mode_env) setenv("PSX_GAME_MODE", r.game_mode_env, 1);
    StartupArgs a = scan(r.args);
    testing::internal::CaptureStderr();
    startup_apply_game_mode(a, r.current_disc);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string label;
    for (const std::string &x : r.args) label += x + " ";
    SCOPED_TRACE(label + r.current_disc);
    EXPECT_EQ(a.launcher_override, r.override_after);
    EXPECT_EQ(err, r.line ? r.line : "");
    EXPECT_EQ(g_fullscreen, r.line && r.override_after);
  }
}

TEST(AuditOption, ManifestsRunUpToTheNextOption) {
  std::vector<std::string> args = {"kelvantor", "--headless", "--audit-mod-plugins", "a", "b c", "--headless", "d"};
  std::vector<char *> argv;
  for (std::string &s : args) argv.push_back(s.data());
  const auto found = startup_audit_manifests(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{"a", "b c"}));
  args = {"kelvantor", "--audit-mod-plugins"};
  argv.clear();
  for (std::string &s : args) argv.push_back(s.data());
  const auto empty = startup_audit_manifests(2, argv.data());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(startup_audit_manifests(1, argv.data()));
}

}  // namespace
