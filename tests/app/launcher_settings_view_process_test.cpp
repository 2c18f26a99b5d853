// The real program's settings view on the test's Xvfb over the demo disc:
// the PS1 General, Display and Hotkeys tabs with the player settings pages
// served through the launcher's mod table, each against its golden; ticking
// "Skip BIOS" reaches settings.toml at once, and "Reset hotkeys to defaults"
// rewrites config.ini's [KeyMap].
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app_fixture.h"

namespace kelvantor::apptest {
namespace {

using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRunResult;
namespace fs = std::filesystem;

// The "Skip BIOS" box on the General tab at 1280 x 800 (the compact rows'
// boxes carry no label of their own; the golden holds the layout).
constexpr const char *kSkipBios1280 = "236,321";

// The script's way into the settings view, settled on its General tab.
std::string to_settings() {
  return std::string("size:1280x800;wait:3;click:") + kRest1280 + ";wait:2;view:settings;wait:30;";
}

class LauncherSettingsView : public TempTree {
 protected:
  // A fixed folder per test (they may run side by side): General shows the
  // BIOS path inside it, so its name is part of the golden.
  std::string root_name() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return test.rfind("GeneralTab", 0) == 0 ? "kv_launcher_settings_view" : "kv_launcher_settings_view_tabs";
  }
};

TEST_F(LauncherSettingsView, GeneralTabMatchesItsGoldenAndSkipBiosIsSavedAtOnce) {
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  const std::string shot = (root() / "general.png").string();
  const LauncherRunResult out = launcher_run(
      demo_disc_launcher_run(root(), to_settings() + "shot:" + shot + ";click:" + kSkipBios1280 + ";wait:5;quit"));
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  expect_shot_matches_golden(out.err, shot, "settings_general_1280.dhash");
  // Only the settings page's own write puts fast_boot into the file: the
  // launcher's record carries no such field, and the save at close merges
  // what the page wrote.
  const std::string toml = slurp(root() / "settings.toml");
  EXPECT_TRUE(std::regex_search(toml, std::regex(R"((^|\n)fast_boot *= *true)"))) << toml;
}

TEST_F(LauncherSettingsView, DisplayAndHotkeysTabsMatchTheirGoldensAndResetWritesTheDefaults) {
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  // The build's bundled enhancement packages beside the program: the
  // Display tab's presets and cards come from their features.
  fs::create_directories(root() / "mods");
  fs::copy(fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled", root() / "mods/bundled", fs::copy_options::recursive);
  // A player's own Fullscreen and quick-save keys, for the reset to replace.
  write("config.ini", "[KeyMap]\nFullscreen = F2\nQuickSave = F4\n");
  const std::string display = (root() / "display.png").string(), hotkeys = (root() / "hotkeys.png").string();
  const LauncherRunResult out = launcher_run(demo_disc_launcher_run(
      root(), to_settings() + "clickitem:Display;wait:30;shot:" + display +
                  ";clickitem:Hotkeys;wait:30;shot:" + hotkeys + ";clickitem:Reset hotkeys to defaults;wait:5;quit"));
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_EQ(out.err.find("[dbg] no item:"), std::string::npos) << out.err;
  expect_shot_matches_golden(out.err, display, "settings_display_1280.dhash");
  expect_shot_matches_golden(out.err, hotkeys, "settings_hotkeys_1280.dhash");
  const std::string ini = slurp(root() / "config.ini");
  const size_t keymap = ini.find("[KeyMap]");
  ASSERT_NE(keymap, std::string::npos) << ini;
  const size_t next = ini.find("\n[", keymap);
  // The section with its last line's newline.
  const std::string section = ini.substr(keymap, next == std::string::npos ? std::string::npos : next + 1 - keymap);
  EXPECT_TRUE(std::regex_search(section, std::regex(R"(\nFullscreen *= *F11,Alt\+Return,Ctrl\+F\n)"))) << ini;
  EXPECT_TRUE(std::regex_search(section, std::regex(R"(\nQuickSave *= *F5\n)"))) << ini;
}

}  // namespace
}  // namespace kelvantor::apptest
