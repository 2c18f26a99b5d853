// The real program's Mods page on the test's Xvfb: a package in the
// installation's mods folder, the header's Mods button pressed over the
// verified demo disc, and the Features view (its group, the feature row and
// the detail pane) against its golden.
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.h"

namespace kelvantor::apptest {
namespace {

using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRunResult;

// The header's "Mods" button at 1280 x 800 over a verified disc (checked in
// process by LauncherPages.ScriptPointsLieInTheirItems).
constexpr const char *kMods1280 = "1201,47";

class LauncherModsView : public TempTree {
 protected:
  // A fixed folder: the page shows no path of it, but the runs stay alike.
  std::string root_name() override { return "kv_launcher_mods_view"; }
};

TEST_F(LauncherModsView, FeaturesViewMatchesItsGolden) {
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  write("mods/installed/kv.hud/1.2.0/manifest.toml",
        "format_version = 11\nid = \"kv.hud\"\nversion = \"1.2.0\"\nname = \"HUD Pack\"\n"
        "author = \"Ann Example\"\ndescription = \"A larger heads-up display.\"\n"
        "[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"bigger\"\nname = \"Bigger HUD\"\ngroup = \"Interface\"\n"
        "description = \"Draws the heads-up display at twice its size.\"\n"
        "[[feature]]\nid = \"plain\"\nname = \"Plain font\"\n");
  const std::string shot = (root() / "features.png").string();
  const LauncherRunResult out = launcher_run(
      demo_disc_launcher_run(root(), std::string("size:1280x800;wait:3;click:") + kRest1280 +
                                         ";wait:2;click:" + kMods1280 + ";wait:30;shot:" + shot + ";quit"));
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  expect_shot_matches_golden(out.err, shot, "mods_features_1280.dhash");
}

}  // namespace
}  // namespace kelvantor::apptest
