// The real program's assist tools page on the test's Xvfb: the script's
// "view:assist_tools" over the demo disc, and the page (the assist switch,
// the host's description, the shortcut table of a keyboard player 1 with
// its hint and the reset button) against its golden.
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.h"

namespace kelvantor::apptest {
namespace {

using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRunResult;

class LauncherAssistView : public TempTree {
 protected:
  std::string root_name() override { return "kv_launcher_assist_view"; }
};

TEST_F(LauncherAssistView, ToolsPageMatchesItsGolden) {
  kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  const std::string shot = (root() / "assist.png").string();
  const LauncherRunResult out =
      launcher_run(demo_disc_launcher_run(root(), std::string("size:1280x800;wait:3;click:") + kRest1280 +
                                                      ";wait:2;view:assist_tools;wait:20;shot:" + shot + ";quit"));
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  expect_shot_matches_golden(out.err, shot, "assist_tools_1280.dhash");
}

}  // namespace
}  // namespace kelvantor::apptest
