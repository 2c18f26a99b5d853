// START FROM and the memory-card panel with the real program on the test's
// Xvfb, in a temporary installation: a slot the program's own session code
// saved (run headless in a child of this test program) into its memory-card
// folder ("saves" through --memcard-dir, or the program's own folder) is
// listed by the launcher, chosen by the script and loaded by the session
// PLAY starts; and shots of the list (hand-built states with thumbnails and
// a replay, fixed file times, UTC) and of the card panel's wide and narrow
// layouts against their goldens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/session_shutdown.h"
#include "app/startup.h"
#include "app_fixture.h"
#include "host/host_frame.h"
#include "launcher/start_from_files.h"
#include "state/savestate.h"
#include "support/child_process.h"
#include "support/image_hash.h"
#include "support/launcher_run.h"

namespace kelvantor::apptest {
namespace {

using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using kelvantor::test::image_hash_matches;
using kelvantor::test::launcher_run;
using kelvantor::test::LauncherRun;
using kelvantor::test::LauncherRunResult;
namespace fs = std::filesystem;
namespace sff = launcher_test::start_files;

// The second state's row of START FROM at 1280 x 1000, half in view: a click
// chooses it and the arrow keys move on to the replay below, scrolling the
// column so that the whole list shows.
constexpr const char *kSecondState = "700,862";

// --- The child: the program's own session saving slot 3 ---

int s_frame = 0;

// Slot 3 at frame 120; the session ends once the slot is on disk (or gives
// up 600 frames later, and the parent finds no slot).
void save_slot_3_hook() {
  ++s_frame;
  if (s_frame == 120) savestate_request_save(3);
  if ((s_frame > 120 && savestate_slot_exists(3)) || s_frame > 720) psx_session_exit(0, "test_done");
}

// The installation's program and disc, with the memory-card arguments the
// parent passes in KV_SF_CARDS ("" or a folder for --memcard-dir); the
// bundled BIOS lies beside argv[0].
TEST(StartFromSaverChild, DISABLED_Run) {
  mod_register_frame_hook(save_slot_3_hook);
  std::vector<std::string> args = {(fs::current_path() / "kelvantor").string(), "--headless", "--disc",
                                   "discs/demo.cue"};
  const char *cards = std::getenv("KV_SF_CARDS");
  if (cards && *cards) args.insert(args.end(), {"--memcard-dir", cards});
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = kelvantor_main(static_cast<int>(args.size()), argv.data());
  FAIL() << "the session ended on its own with " << status;
}

// --- The parent ---

// A thumbnail of w x h in the catalogue's byte order (blue, green, red, one
// ignored byte): a diagonal gradient tinted by `tint`, so that each shot
// shows where each picture went.
std::string gradient(uint32_t w, uint32_t h, int tint) {
  std::string px(size_t(w) * h * 4, '\0');
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      char *p = &px[(size_t(y) * w + x) * 4];
      p[0] = char(tint == 0 ? 255 - y * 2 : 40);
      p[1] = char((x + y) & 0xFF);
      p[2] = char(tint == 1 ? 255 - x : 60);
    }
  return px;
}

class LauncherStartFrom : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    kelvantor::apptest::install_program_with_demo_disc(root(), "demo.cue");
  }
  // A launcher run of the installation's program on the demo disc, its
  // memory cards in `cards` (the program's folder when empty).
  LauncherRunResult run(const std::string &script, const std::string &cards = "saves") {
    LauncherRun r;
    r.program = root() / "kelvantor";
    r.args = {"--disc", "discs/demo.cue"};
    if (!cards.empty()) r.args.insert(r.args.end(), {"--memcard-dir", cards});
    r.cwd = root();
    r.script = script;
    r.dialog_folder = root() / "programs";
    r.env = {{"RIR_FORCE_USABLE_BOUNDS", "4000x3000"}, {"PSX_EXIT_AFTER_MS", "8000"}, {"TZ", "UTC"}};
    return launcher_run(r);
  }
  std::string shot(const char *name) const { return (root() / name).string(); }
  void expect_golden(const char *name, const char *golden) {
    std::string why;
    EXPECT_TRUE(image_hash_matches(shot(name), (kLauncherGolden / golden).string(), kShotTolerance, &why))
        << name << ": " << why;
  }
  // The session saves slot 3 with its memory cards in `cards`; the launcher,
  // run the same way, lists it first: the script chooses it and PLAY starts
  // the session from it.
  void save_then_play_from_slot_3(const std::string &cards) {
    {
      ChildOptions o;
      o.cwd = root();
      o.stdout_path = root() / "saver.txt";
      o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "RIR_", "DISPLAY", "WAYLAND_DISPLAY", "KV_SF_"};
      o.set_env = {{"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"KV_SF_CARDS", cards}};
      ChildProcess saver(
          {"/proc/self/exe", "--gtest_filter=StartFromSaverChild.DISABLED_Run", "--gtest_also_run_disabled_tests"}, o);
      ASSERT_EQ(saver.wait_exit(std::chrono::seconds(100)), 0) << saver.err();
      ASSERT_NE(saver.err().find("savestate: SAVED slot 3"), std::string::npos) << saver.err();
    }
    int slots = 0;
    for (const auto &e : fs::directory_iterator(root() / cards / "openbios"))
      if (e.path().filename().string().find("_slot03.pst") != std::string::npos) ++slots;
    ASSERT_EQ(slots, 1) << "one slot file in the memory-card folder";
    const std::string script = std::string("size:1280x800;wait:10;start:0;wait:2;click:") + kRest1280 +
                               ";wait:2;click:" + kPlay1280 + ";wait:120";
    const LauncherRunResult r = run(script, cards);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("kelvantor: PSX_LOAD_SLOT=3 staged\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("savestate: LOADED slot 3"), std::string::npos) << r.out << r.err;
  }
};

TEST_F(LauncherStartFrom, ASlotSavedInTheInstallationsSavesFolderIsChosenAndPlayLoadsIt) {
  save_then_play_from_slot_3("saves");
}

// Without --memcard-dir the session keeps its states in the program's own
// folder, and that is where the list looks.
TEST_F(LauncherStartFrom, ASlotSavedBesideTheProgramIsListedWhereTheSessionKeepsIt) { save_then_play_from_slot_3(""); }

TEST_F(LauncherStartFrom, ListAndCardLayoutsMatchTheirGoldens) {
  // Two states of one game with thumbnails, an older one of another game
  // (counted, not listed) and an exported replay with its own thumbnail.
  const fs::path states = root() / "saves" / "openbios";
  const int64_t day = 1767225600;  // 2026-01-01 00:00 UTC
  sff::state(states / "state_80010000_slot01.pst", 0, day + 3600);
  sff::put(states / "state_80010000_slot01.thumb", "PSTH" + sff::le32(128) + sff::le32(96) + gradient(128, 96, 0));
  sff::state(states / "state_80010000_slot04.pst", 0, day + 7200);
  sff::put(states / "state_80010000_slot04.thumb", "PSTH" + sff::le32(128) + sff::le32(96) + gradient(128, 96, 1));
  sff::state(states / "state_8001ABCD_slot02.pst", 0, day);
  sff::ReplaySpec replay;
  replay.frames = 7384;
  replay.records = {
      {0x306u, ""}, {0x80000305u, "Boss rush"}, {0x80000304u, sff::le16(64) + sff::le16(48) + gradient(64, 48, 2)}};
  sff::replay(root() / "saves" / "replays" / "boss.psxrpl", replay, day + 5400);
  // Wide: the home view at 1280 (the right column 608 wide), the second state
  // chosen and the column scrolled down to the replay; narrow: at 900, where
  // the right column leaves the card panel less than 480.
  const std::string script = std::string("size:1280x1000;wait:30;click:") + kSecondState +
                             ";wait:2;key:Down;wait:2;key:Down;wait:30;shot:" + shot("start_from.png") +
                             ";size:900x1000;wait:30;click:450,990;wait:30;shot:" + shot("cards_narrow.png") + ";quit";
  const LauncherRunResult r = run(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_in_order(r.err, {"[dbg] shot -> " + shot("start_from.png") + " (1280x1000)\n",
                          "[dbg] shot -> " + shot("cards_narrow.png")});
  expect_golden("start_from.png", "start_from_1280.dhash");
  expect_golden("cards_narrow.png", "cards_narrow_900.dhash");
}

}  // namespace
}  // namespace kelvantor::apptest
