// One image open per boot through the program's own start-up: the launch
// check, the content check, identification, the root-file read of a title's
// program and the CD-ROM drive share the disc mounted for the boot, for a cue
// sheet, an ISO image and a CHD alike. A disc change mounts the new disc once
// and lets the old one go; a second boot of the session mounts its disc again.
// The runs are children of this test program that call the program's entry
// and report the process-wide open count.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/session_shutdown.h"
#include "app/startup.h"
#include "app_fixture.h"
#include "cdrom/cdrom.h"
#include "cdrom/mounted_disc.h"
#include "host/host_frame.h"
#include "support/child_process.h"
#include "support/own_program.h"

namespace disc_mount_boot {

namespace fs = std::filesystem;
using kelvantor::apptest::game_toml;
using kelvantor::apptest::kBuild;
using kelvantor::apptest::slurp;
using kelvantor::apptest::TempTree;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

// --- The child: the program's entry with a frame hook ---

// What the parent asks, in request.txt of the work folder: the mode ("boot",
// "swap" or "relaunch"), the disc and, for a change, the next disc.
struct Request {
  std::string mode, disc, next;
};

Request s_request;

void report(const char *stage) {
  std::fprintf(stderr, "discmount: %s opens=%llu alive=%llu\n", stage,
               static_cast<unsigned long long>(PS1::disc_image_open_count()),
               static_cast<unsigned long long>(PS1::mounted_disc_live_count()));
}

// At the first frame the boot is complete: the count, then the disc change
// when asked, and the end of the run.
void first_frame() {
  report("boot");
  if (s_request.mode == "swap") {
    std::fprintf(stderr, "discmount: replaced=%d\n", cdrom_replace_disc(s_request.next.c_str()));
    report("swap");
  }
  psx_session_exit(0, "test_done");
}

TEST(DiscMountChild, DISABLED_Run) {
  std::ifstream in("request.txt");
  std::getline(in, s_request.mode);
  std::getline(in, s_request.disc);
  std::getline(in, s_request.next);
  ASSERT_FALSE(s_request.disc.empty());
  const fs::path cwd = fs::current_path();
  std::vector<std::string> args = {(cwd / "kelvantor").string(),
                                   "--headless",
                                   "--bios",
                                   (kBuild / "bios/openbios.bin").string(),
                                   "--disc",
                                   s_request.disc,
                                   "--memcard-dir",
                                   (cwd / "cards").string()};
  const bool relaunch = s_request.mode == "relaunch";
  if (!relaunch) {
    // A title whose program is not beside it: its image is read from the disc.
    args.insert(args.end(), {"--game", (cwd / "game.toml").string()});
    mod_register_frame_hook(first_frame);
  }
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = kelvantor_main(static_cast<int>(args.size()), argv.data());
  ASSERT_TRUE(relaunch) << "the session ended on its own with " << status;
  ASSERT_EQ(status, 0);
  report("first");
  // The session booted again in the same process, as a rematch does.
  SessionPlan plan;
  plan.bios_path = (cwd / "bios/openbios.bin").string();  // the program's own, as start-up chose it
  plan.disc_path = s_request.disc;
  plan.memcard_dir = (cwd / "cards").string();
  plan.headless = true;
  ASSERT_EQ(run_session(plan), 0);
  report("second");
}

// --- The parent ---

constexpr auto kLimit = std::chrono::seconds(240);

class DiscMountBoot : public TempTree {
 protected:
  // Runs the child in its own work folder; its standard error.
  std::string run(const std::string &name, const std::string &mode, const fs::path &disc, const fs::path &next = {}) {
    const fs::path cwd = root() / name;
    fs::create_directories(cwd / "cards");
    // The relaunch boots without a title (a game.toml beside the program
    // would be loaded as one).
    if (mode != "relaunch") std::ofstream(cwd / "game.toml") << game_toml("id = \"SLUS-90001\"\n");
    std::ofstream(cwd / "request.txt") << mode << "\n" << disc.string() << "\n" << next.string() << "\n";
    kelvantor::test::own_program_in(cwd);
    kelvantor::test::own_test_program_in(cwd);
    ChildOptions o;
    o.cwd = cwd;
    o.stdout_path = cwd / "stdout.txt";
    o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY"};
    o.set_env = {{"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}};
    ChildProcess child({(cwd / fs::read_symlink("/proc/self/exe").filename()).string(),
                        "--gtest_filter=DiscMountChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
                       o);
    EXPECT_EQ(child.wait_exit(kLimit), 0) << child.err();
    out_ = slurp(cwd / "stdout.txt");
    return child.err();
  }
  const std::string &out() const { return out_; }

 private:
  std::string out_;
};

TEST_F(DiscMountBoot, EachImageFormatIsOpenedOnceForTheWholeBoot) {
  struct Format {
    const char *name;
    fs::path disc;
  };
  const Format formats[] = {{"cue", kBuild / "demo/demo.cue"},
                            {"iso", kBuild / "discs/demo_iso/demo_iso.iso"},
                            {"chd", kBuild / "discs/demo_chd/demo_chd.chd"}};
  for (const Format &f : formats) {
    SCOPED_TRACE(f.name);
    const std::string err = run(f.name, "boot", f.disc);
    EXPECT_NE(err.find("discmount: boot opens=1 alive=1\n"), std::string::npos) << err;
    // Every user did its work on that one open: identification named the
    // disc, and the title's program came from the disc's boot file.
    EXPECT_NE(out().find("kelvantor: disc region NTSC-U (serial SLUS-90001)\n"), std::string::npos) << out();
    EXPECT_NE(out().find(", disc slus_900.01)\n"), std::string::npos) << out();
  }
}

TEST_F(DiscMountBoot, ADiscChangeMountsTheNewDiscOnceAndReleasesTheOld) {
  const std::string err = run("swap", "swap", kBuild / "demo/demo.cue", kBuild / "discs/demo_chd/demo_chd.chd");
  EXPECT_NE(err.find("discmount: boot opens=1 alive=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("discmount: replaced=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("discmount: swap opens=2 alive=1\n"), std::string::npos) << err;
}

TEST_F(DiscMountBoot, ASecondBootMountsTheDiscAgainAndTheFirstIsClosed) {
  const std::string err = run("relaunch", "relaunch", kBuild / "demo/demo_end.cue");
  EXPECT_NE(err.find("tty: demo finished\n"), std::string::npos) << err;
  EXPECT_NE(err.find("discmount: first opens=1 alive=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("discmount: second opens=2 alive=1\n"), std::string::npos) << err;
  EXPECT_NE(out().find("(rematch)"), std::string::npos) << out();
}

}  // namespace disc_mount_boot
