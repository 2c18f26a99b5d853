// The real program's settings view on the test's Xvfb over the demo disc: the
// PS1 General tab with the player settings pages served through the
// launcher's mod table, against its golden; ticking "Skip BIOS" reaches
// settings.toml at once.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app_fixture.h"
#include "support/image_hash.h"
#include "support/launcher_run.h"

namespace {

using kelvantor::apptest::expect_in_order;
using kelvantor::apptest::kLauncherGolden;
using kelvantor::apptest::kRest1280;
using kelvantor::apptest::kShotTolerance;
using kelvantor::apptest::slurp;
using kelvantor::apptest::TempTree;
using kelvantor::test::image_hash_matches;
using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRun;
using kelvantor::test::LauncherRunResult;

// The "Skip BIOS" box on the General tab at 1280 x 800 (the compact rows'
// boxes carry no label of their own; the golden holds the layout).
constexpr const char *kSkipBios1280 = "236,321";

class LauncherSettingsView : public TempTree {
 protected:
  std::string root_name() override { return "kv_launcher_settings_view"; }
};

TEST_F(LauncherSettingsView, GeneralTabMatchesItsGoldenAndSkipBiosIsSavedAtOnce) {
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  LauncherRun r;
  r.program = root() / "kelvantor";
  r.args = {"--disc", "discs/demo.cue", "--memcard-dir", (root() / "cards").string()};
  r.cwd = root();
  const std::string shot = (root() / "general.png").string();
  r.script = std::string("size:1280x800;wait:3;click:") + kRest1280 + ";wait:2;view:settings;wait:30;shot:" + shot +
             ";click:" + kSkipBios1280 + ";wait:5;quit";
  r.dialog_folder = root() / "programs";
  r.env = {{"RIR_FORCE_USABLE_BOUNDS", "4000x3000"}, {"PSX_EXIT_AFTER_MS", "8000"}};
  const LauncherRunResult out = launcher_run(r);
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  expect_in_order(out.err, {"[dbg] shot -> " + shot + " (1280x800)\n"});
  std::string why;
  const bool matches = image_hash_matches(shot, (kLauncherGolden / "settings_general_1280.dhash").string(),
                                          kShotTolerance, &why);
  kelvantor::test::ImageHash hash;
  std::string error;
  // The shot's own hash, for a golden made after a person has looked at it.
  if (!matches && kelvantor::test::image_hash_file(shot, &hash, &error))
    why += "\nshot: " + kelvantor::test::image_hash_hex(hash);
  EXPECT_TRUE(matches) << why;
  // Only the settings page's own write puts fast_boot into the file: the
  // launcher's record carries no such field, and the save at close merges
  // what the page wrote.
  const std::string toml = slurp(root() / "settings.toml");
  EXPECT_TRUE(std::regex_search(toml, std::regex(R"((^|\n)fast_boot *= *true)"))) << toml;
}

}  // namespace
