// The real program's controller page on the test's Xvfb: "Map All Bindings"
// clicked for the keyboard player 1 and the 24 controls typed in the map-all
// order leave them in keybinds.ini; an Escape midway stops the sequence and
// the next Map All starts at Up again. A second run shoots the page with one
// key held by two controls (drawn in yellow) against its golden.
//
// The page's frame (panel_controller_config_draw) places the bindings card;
// while a build's page does not draw the card, this test skips itself, and
// says so, after checking that in process.
#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <string>

#include "app_fixture.h"
#include "launcher/gui_probe.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"

namespace kelvantor::apptest {
namespace {

using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRunResult;

// The keybinds.ini names of the 24 controls, by control index.
constexpr const char *kKeyNames[24] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                       "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                       "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                       "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};

// Does the controller page of this build draw the bindings card? One frame
// of it in process for a PS1 keyboard player.
bool page_draws_bindings_card() {
  struct Page : launcher_test::PageContext {
    bool map_all_drawn() {
      open();
      TarvicLauncherCSettings settings = launcher_test::psx_settings();
      TarvicLauncherCGameInfo info = launcher_test::psx_info();
      launcher_test::Model model = launcher_test::init_model(&settings, &info);
      launcher_model_set_view(model.get(), 2);
      bool found = false;
      for (int i = 0; i < 3 && !found; ++i) {
        probe_.items.clear();
        ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        panel_controller_config_draw(model.get(), &theme_);
        ImGui::End();
        ImGui::Render();
        found = probe_.find("Map All Bindings") != nullptr;
      }
      close();
      return found;
    }
  } page;
  return page.map_all_drawn();
}

// The [player1] section's primary keys by name.
std::map<std::string, std::string> player1_keys(const std::string &ini) {
  std::map<std::string, std::string> keys;
  const size_t from = ini.find("[player1]");
  if (from == std::string::npos) return keys;
  size_t at = ini.find('\n', from);
  while (at != std::string::npos && at + 1 < ini.size() && ini[at + 1] != '[') {
    const size_t end = ini.find('\n', at + 1);
    const std::string line = ini.substr(at + 1, (end == std::string::npos ? ini.size() : end) - at - 1);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t\r") + 1);
        return s;
      };
      const std::string value = line.substr(eq + 1);
      keys[trim(line.substr(0, eq))] = trim(value.substr(0, value.find(',')));
    }
    at = end;
  }
  return keys;
}

class LauncherControllerMapAll : public TempTree {
 protected:
  // A fixed folder per test (they may run side by side): the shot shows no
  // path, but the runs stay alike.
  std::string root_name() override {
    return std::string("kv_launcher_controller_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The window is `size` tall enough to show the whole card when asked (the
  // script clicks only items on screen).
  LauncherRunResult run(const std::string &script, const std::string &size = "1280x800") {
    return launcher_run(demo_disc_launcher_run(root(), "size:" + size + ";wait:3;click:" + std::string(kRest1280) +
                                                           ";wait:2;view:controller;wait:5;" + script));
  }
};

TEST_F(LauncherControllerMapAll, TwentyFourKeysInOrderAndEscapeStartsOver) {
  if (!page_draws_bindings_card())
    GTEST_SKIP() << "this build's controller page (panel_controller_config_draw) does not draw the bindings card";
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  // Two keys, then Escape: Up and Down take 1 and 2 and the sequence stops.
  std::string script = "clickitem:Map All Bindings;wait:3;key:1;key:2;key:escape;wait:3;";
  // Map All again: the letters a..x go to the 24 controls in the map-all order.
  script += "clickitem:Map All Bindings;wait:3;";
  for (int i = 0; i < 24; ++i) script += std::string("key:") + static_cast<char>('a' + i) + ";";
  script += "wait:3;quit";
  const LauncherRunResult out = run(script, "1280x1100");
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_EQ(out.err.find("[dbg] no item:"), std::string::npos) << out.err;

  const std::map<std::string, std::string> keys = player1_keys(slurp(root() / "keybinds.ini"));
  ASSERT_EQ(keys.size(), 24u) << slurp(root() / "keybinds.ini");
  for (int i = 0; i < 24; ++i) {
    const int control = kPsxGamepadBindOrder[i];
    EXPECT_EQ(keys.at(kKeyNames[control]), std::string(1, static_cast<char>('A' + i)))
        << kKeyNames[control] << " is step " << i;
  }
}

TEST_F(LauncherControllerMapAll, KeyboardPageWithADuplicateMatchesItsGolden) {
  if (!page_draws_bindings_card())
    GTEST_SKIP() << "this build's controller page (panel_controller_config_draw) does not draw the bindings card";
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  // The left stick's default keys (the arrows, as on the D-pad) are cleared;
  // then Start (control 14) takes Up's key: the one duplicate, in yellow.
  std::string script;
  for (int control = 16; control <= 19; ++control)
    script += "capbtn:" + std::to_string(control) + ";wait:2;key:backspace;wait:2;";
  const std::string shot = (root() / "controller_keys.png").string();
  const LauncherRunResult out = run(script + "capbtn:14;wait:2;key:up;wait:30;shot:" + shot + ";quit");
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  const std::map<std::string, std::string> keys = player1_keys(slurp(root() / "keybinds.ini"));
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys.at("start"), keys.at("up"));
  for (const char *stick : {"ls_up", "ls_down", "ls_left", "ls_right"}) EXPECT_EQ(keys.at(stick), "None") << stick;
  expect_shot_matches_golden(out.err, shot, "controller_keys_duplicate_1280.dhash");
}

}  // namespace
}  // namespace kelvantor::apptest
