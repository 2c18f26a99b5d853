// The real program's first run in a temporary installation on the test's
// Xvfb: the program, its assets and the bundled open BIOS, the setup host's
// project tree with its generated sources (so no generation is asked for),
// the demo disc under a name with blanks, no settings or sidecar files, and
// HOME inside the installation. The setup wizard opens over the launcher;
// the disc is chosen through the built-in browser inside the wizard, the
// wizard finishes, PLAY boots the demo. A second fresh run without build
// tools shows the build-tools page and quits with nothing started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "support/image_hash.h"
#include "support/launcher_run.h"

namespace {

using kelvantor::apptest::expect_in_order;
using kelvantor::apptest::slurp;
using kelvantor::apptest::TempTree;
using kelvantor::test::image_hash_matches;
using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRun;
using kelvantor::test::LauncherRunResult;
namespace fs = std::filesystem;

const fs::path kSource = KELVANTOR_SOURCE_DIR;
using kelvantor::apptest::kLauncherGolden;
using kelvantor::apptest::kShotTolerance;

// The build tools the setup host looks for, found on the test's own PATH
// (version-manager shims, which need their manager on PATH, left out).
fs::path find_tool(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir.find("/shims") != std::string::npos) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

class LauncherFirstRun : public TempTree {
 protected:
  // The wizard shows the chosen disc's full path: one folder per test, the
  // same in every run, keeps the shots comparable.
  std::string root_name() override {
    return std::string("kv_first_run_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void SetUp() override {
    TempTree::SetUp();
    // The installation, its demo disc under a name with blanks.
    kelvantor::apptest::install_program_with_demo_disc(root(), "Demo Disc.cue");
    // The setup host's project tree with generated sources.
    write("project/game.toml", "[game]\ntitle = \"Halcyra\"\n");
    fs::copy(kSource / "tools/codegen/kelvantor", root() / "project/kelvantor", fs::copy_options::recursive);
    write("project/generated/SLES_903.17_dispatch.c",
          "const char *kelvantor_generated_serial(void) { return \"x\"; }\n");
    write("project/kelvantor/generated/SCPH5552_full.c", "int SCPH5552_bios_body(void) { return 0; }\n");
    write("project/kelvantor/generated/SCPH5552_dispatch.c", "int SCPH5552_psx_bios_backend(void) { return 0; }\n");
    fs::create_directories(root() / "home");
    fs::create_directories(root() / "programs");
  }

  // Links the build tools into the run's PATH folder (no dialog program).
  void tools_on_path() {
    for (const char *name : {"cmake", "ninja", "python3", "cc", "c++"}) {
      const fs::path tool = find_tool(name);
      ASSERT_FALSE(tool.empty()) << name;
      fs::create_symlink(tool, root() / "programs" / name);
    }
  }

  LauncherRunResult run(const std::string &script) {
    LauncherRun r;
    r.program = root() / "kelvantor";
    r.args = {"--memcard-dir", (root() / "cards").string()};
    r.cwd = root();
    r.script = script;
    r.dialog_folder = root() / "programs";
    r.env = {{"RIR_FORCE_USABLE_BOUNDS", "4000x3000"},
             {"PSX_EXIT_AFTER_MS", "8000"},
             // Relative, so that the browser's folder text is the same for
             // every temporary folder.
             {"HOME", "home"},
             {"HALCYRA_PROJECT_ROOT", (root() / "project").string()},
             {"HALCYRA_BUILD_DIR", "\x01"},
             {"HALCYRA_FORCE_SETUP", "\x01"},
             {"TARVIC_DISC_HINT", "\x01"},
             {"TARVIC_APPIMAGE_PATH", "\x01"},
             {"XDG_CONFIG_HOME", "\x01"},
             {"XDG_DATA_HOME", "\x01"}};
    return launcher_run(r);
  }
  std::string shot(const char *name) const { return (root() / name).string(); }
  bool exists(const char *rel) const { return fs::exists(root() / rel); }

  void expect_no_setup_files() {
    for (const char *name : {"settings.toml", "bios.cfg", "disc.cfg", "config.ini", "input.ini", "keybinds.ini"})
      EXPECT_FALSE(exists(name)) << name;
  }
};

// Script points at 1280 x 1000, read off the shots: the wizard's
// "Browse Disc##setup"; in the browser inside it the end of the folder
// field, the row of "Demo Disc.cue" and "Use selected file"; the wizard's
// finish button "Confirm Disc"; PLAY; the build-tools page's "Quit".
constexpr const char *kBrowseDisc = "592,552";
constexpr const char *kWizardFolderFieldEnd = "852,341";
constexpr const char *kDiscRow = "377,463";
constexpr const char *kWizardUseSelectedFile = "393,784";
constexpr const char *kConfirmDisc = "569,737";
constexpr const char *kPlay = "1150,937";
constexpr const char *kToolsQuit = "550,608";
// A point beside the wizard where the pointer rests for shots.
constexpr const char *kWizardRest = "1100,700";

TEST_F(LauncherFirstRun, WizardChoosesTheDiscThroughTheBrowserAndPlayBootsIt) {
  tools_on_path();
  expect_no_setup_files();
  const std::string script =
      std::string("size:1280x1000;wait:30;shot:") + shot("before.png") + ";click:" + kBrowseDisc +
      ";wait:3;click:" + kWizardFolderFieldEnd + ";wait:2;text:/../discs;wait:1;key:Return;wait:30;shot:" +
      shot("browser.png") + ";click:" + kDiscRow + ";wait:2;click:" + kWizardUseSelectedFile + ";wait:3;click:" +
      kWizardRest + ";wait:30;shot:" + shot("after.png") + ";click:" + kConfirmDisc + ";wait:3;click:" + kPlay +
      ";wait:120";
  const LauncherRunResult r = run(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_in_order(r.err, {"[dbg] shot -> " + shot("before.png") + " (1280x1000)\n",
                          "[dbg] shot -> " + shot("browser.png") + " (1280x1000)\n",
                          "[dbg] shot -> " + shot("after.png") + " (1280x1000)\n",
                          "tty: Hello from the Kelvantor demo disc\n"});
  std::string why;
  for (const char *name : {"before", "browser", "after"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(image_hash_matches(shot((std::string(name) + ".png").c_str()),
                                   (kLauncherGolden / ("first_run_" + std::string(name) + ".dhash")).string(),
                                   kShotTolerance, &why))
        << why;
  }
  // The choice was kept: the disc named, no retail BIOS recorded, and the
  // settings written.
  const std::string disc = slurp(root() / "disc.cfg");
  EXPECT_NE(disc.find("discs/Demo Disc.cue"), std::string::npos) << disc;
  EXPECT_EQ(slurp(root() / "bios.cfg").find_first_not_of("\r\n"), std::string::npos);
  EXPECT_TRUE(exists("settings.toml"));
}

TEST_F(LauncherFirstRun, WithoutBuildToolsTheToolsPageQuitsWithNothingStarted) {
  expect_no_setup_files();
  const std::string script = std::string("size:1280x1000;wait:3;click:") + kWizardRest + ";wait:30;shot:" +
                             shot("tools.png") + ";click:" + kToolsQuit + ";wait:60";
  const LauncherRunResult r = run(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: launcher closed; exiting.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("tty: "), std::string::npos) << r.err;
  std::string why;
  EXPECT_TRUE(
      image_hash_matches(shot("tools.png"), (kLauncherGolden / "first_run_tools.dhash").string(), kShotTolerance, &why))
      << why;
  for (const char *name : {"bios.cfg", "disc.cfg", "rom.cfg"}) EXPECT_FALSE(exists(name)) << name;
}

}  // namespace
