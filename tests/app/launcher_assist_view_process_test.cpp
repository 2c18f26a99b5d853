// The real program's assist tools page on the test's Xvfb: the script's
// "view:assist_tools" over the demo disc, and the page (the assist switch,
// the host's description, the shortcut table of a keyboard player 1 with
// its hint and the reset button) against its golden.
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.h"
#include "support/image_hash.h"
#include "support/launcher_run.h"

namespace {

using kelvantor::apptest::expect_in_order;
using kelvantor::apptest::kLauncherGolden;
using kelvantor::apptest::kRest1280;
using kelvantor::apptest::kShotTolerance;
using kelvantor::apptest::TempTree;
using kelvantor::test::image_hash_matches;
using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRun;
using kelvantor::test::LauncherRunResult;

class LauncherAssistView : public TempTree {
 protected:
  std::string root_name() override { return "kv_launcher_assist_view"; }
};

TEST_F(LauncherAssistView, ToolsPageMatchesItsGolden) {
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  LauncherRun r;
  r.program = root() / "kelvantor";
  r.args = {"--disc", "discs/demo.cue", "--memcard-dir", (root() / "cards").string()};
  r.cwd = root();
  const std::string shot = (root() / "assist.png").string();
  r.script = std::string("size:1280x800;wait:3;click:") + kRest1280 + ";wait:2;view:assist_tools;wait:20;shot:" +
             shot + ";quit";
  r.dialog_folder = root() / "programs";
  r.env = {{"RIR_FORCE_USABLE_BOUNDS", "4000x3000"}, {"PSX_EXIT_AFTER_MS", "8000"}};
  const LauncherRunResult out = launcher_run(r);
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  expect_in_order(out.err, {"[dbg] shot -> " + shot + " (1280x800)\n"});
  std::string why;
  EXPECT_TRUE(image_hash_matches(shot, (kLauncherGolden / "assist_tools_1280.dhash").string(), kShotTolerance, &why))
      << why;
}

}  // namespace
