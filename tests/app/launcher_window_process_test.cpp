// The real program started without a disc in a temporary installation
// (game.toml and the bundled open BIOS, no sidecars) opens the launcher
// window on the test's Xvfb. RIR_SCRIPT picks the game file through a
// stand-in dialog program, takes screenshots and presses PLAY; the session
// then boots the chosen demo disc. A second run opens with that disc chosen
// and closes; a context the driver cannot give leaves the start unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app_fixture.h"
#include "support/image_hash.h"
#include "support/launcher_run.h"

namespace {

using kelvantor::apptest::expect_in_order;
using kelvantor::apptest::slurp;
using kelvantor::apptest::TempTree;
using kelvantor::test::image_hash_distance;
using kelvantor::test::image_hash_file;
using kelvantor::test::image_hash_matches;
using kelvantor::test::ImageHash;
using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRun;
using kelvantor::test::LauncherRunResult;
namespace fs = std::filesystem;

const fs::path kBuild = KELVANTOR_BINARY_DIR;

// The first page with the demo disc chosen, as looked at once: the title,
// the view, the chosen file and its verdict, the two buttons.
const fs::path kChosenGolden = fs::path(KELVANTOR_SOURCE_DIR) / "tests/app/goldens/launcher_disc_chosen.dhash";
// Bits two shots of the same page may differ by.
constexpr int kTolerance = 16;

class LauncherWindowProcess : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    write("game.toml", kelvantor::apptest::game_toml("id = \"SLUS-90001\"\n"));
    fs::create_directories(root() / "bios");
    fs::copy_file(kBuild / "bios/openbios.bin", root() / "bios/openbios.bin");
    fs::create_symlink(kBuild / "kelvantor", root() / "kelvantor");
    // The demo disc in the installation, answered by the dialog with a path
    // relative to the run's folder, so that the page's text is the same for
    // every build folder.
    fs::create_directories(root() / "discs");
    fs::copy_file(kBuild / "demo/demo.cue", root() / "discs/demo.cue");
    fs::copy_file(kBuild / "demo/demo (Track 01).bin", root() / "discs/demo (Track 01).bin");
    disc_ = "discs/demo.cue";
  }

  LauncherRunResult run(const std::string &script, std::vector<std::string> args = {},
                        std::map<std::string, std::string> env = {}) {
    LauncherRun r;
    r.program = root() / "kelvantor";
    args.push_back("--memcard-dir");
    args.push_back((root() / "cards").string());
    r.args = args;
    r.cwd = root();
    r.script = script;
    r.dialog_folder = root() / "programs";
    env.emplace("RIR_FORCE_USABLE_BOUNDS", "4000x3000");
    env.emplace("PSX_EXIT_AFTER_MS", "8000");
    r.env = env;
    return launcher_run(r);
  }
  std::string shot(const char *name) const { return (root() / name).string(); }

  std::string disc_;
};

TEST_F(LauncherWindowProcess, PickPlayRelaunchAndClose) {
  ASSERT_TRUE(kelvantor::test::write_standin_dialog(root() / "programs", disc_, 0));
  // Choose the game file (button at 40,200, 260 x 40), move off the button,
  // shoot, press PLAY (40,260); the script stays alive while the launch
  // lands.
  const std::string script = "shot:" + shot("none.png") + ";click:170,220;wait:3;click:900,800;wait:2;shot:" +
                             shot("chosen.png") + ";click:170,280;wait:120";
  LauncherRunResult r = run(script, {}, {{"RIR_BOOT_TIMING", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string args = slurp(root() / "programs/zenity.args");
  EXPECT_EQ(args.rfind("--file-selection\n--title=Select game file\n", 0), 0u) << args;
  expect_in_order(r.err, {"[boot-timing]", "host:before_sdl_init\n", "host:after_sdl_init\n",
                          "host:before_run_window\n", "tui:run_window:enter\n", "tui:platform_open:begin\n",
                          "tui:platform_open:window+gl_ready\n", "tui:model+binds_ready\n",
                          "tui:backend_run:begin\n", "tui:imgui_gl_ready\n", "tui:first_swap\n",
                          "tui:action_requested\n", "tui:backend_closed\n", "tui:platform_closed\n",
                          "host:after_run_window\n"});
  expect_in_order(r.err, {"[dbg] script: 8 commands\n", "[dbg] shot -> " + shot("none.png") + " (1100x880)\n",
                          "[dbg] shot -> " + shot("chosen.png") + " (1100x880)\n",
                          "tty: Hello from the Kelvantor demo disc\n"});
  EXPECT_NE(r.out.find("kelvantor: disc region NTSC-U (serial SLUS"), std::string::npos) << r.out;

  ImageHash none, chosen;
  std::string error;
  ASSERT_TRUE(image_hash_file(shot("none.png"), &none, &error)) << error;
  ASSERT_TRUE(image_hash_file(shot("chosen.png"), &chosen, &error)) << error;
  EXPECT_GT(image_hash_distance(none, chosen), 3 * kTolerance) << "choosing the disc changes the page";
  std::string why;
  EXPECT_TRUE(image_hash_matches(shot("chosen.png"), kChosenGolden.string(), kTolerance, &why)) << why;

  // The second run opens with that disc chosen; "quit" closes the launcher.
  fs::remove(root() / "programs/zenity");
  r = run("shot:" + shot("again.png") + ";quit");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: launcher closed; exiting.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("tty: Hello"), std::string::npos);
  ImageHash again;
  ASSERT_TRUE(image_hash_file(shot("again.png"), &again, &error)) << error;
  // The path is shown in full now (its folder varies from run to run): the
  // page is much nearer the chosen page than the empty one.
  const int to_chosen = image_hash_distance(again, chosen), to_none = image_hash_distance(again, none);
  ASSERT_GE(to_chosen, 0);
  EXPECT_LT(2 * to_chosen, to_none) << to_chosen << " bits from the chosen page, " << to_none << " from the empty one";
}

TEST_F(LauncherWindowProcess, NoOpenGl33ContextStartsWithUnchangedSettings) {
  const LauncherRunResult r =
      run("quit", {"--disc", disc_}, {{"MESA_GL_VERSION_OVERRIDE", "3.0"}, {"PSX_EXIT_AFTER_MS", "4000"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL_GL_CreateContext failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[dbg] script"), std::string::npos);
  EXPECT_NE(r.err.find("tty: Hello from the Kelvantor demo disc\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("launcher closed"), std::string::npos);
}

}  // namespace
