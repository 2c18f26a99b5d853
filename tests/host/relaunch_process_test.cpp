// The relaunch into the game as a real process: a small program linked with
// the runtime re-executes itself through psx_relaunch_self_with and the new
// image reports the arguments and environment it received.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

struct ProbeRun {
  int status = -1;
  std::string out;
};

ProbeRun relaunch(const std::vector<std::string> &args, bool with_slot) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("kv_relaunch_" + std::to_string(getpid()) + ".txt");
  ChildOptions o;
  o.stdout_path = out;
  o.drop_env_prefixes = {"PSX_"};
  if (with_slot) o.set_env["PSX_LOAD_SLOT"] = "3";
  std::vector<std::string> argv{KV_RELAUNCH_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  ProbeRun r;
  {
    ChildProcess child(argv, o);
    EXPECT_TRUE(child.started());
    r.status = child.wait_exit(std::chrono::seconds(30));
  }
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  r.out = text.str();
  std::error_code ec;
  std::filesystem::remove(out, ec);
  return r;
}

TEST(RelaunchProcess, TheGameArgumentsAreAppendedAndTheLauncherSwitchDropped) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    bool slot;
    const char *expected;
  } cases[] = {
      {"warm restart with a disc", {"warm", "/games/disc one.cue", "--launcher"}, true,
       "arg:warm\narg:/games/disc one.cue\narg:--no-launcher\narg:--disc\narg:/games/disc one.cue\n"
       "PSX_LOAD_SLOT=3\n"},
      {"cold restart with a disc", {"cold", "/games/d.cue"}, true,
       "arg:cold\narg:/games/d.cue\narg:--no-launcher\narg:--disc\narg:/games/d.cue\nPSX_LOAD_SLOT=(unset)\n"},
      {"no disc", {"warm", ""}, false, "arg:warm\narg:\narg:--no-launcher\nPSX_LOAD_SLOT=(unset)\n"},
  };
  for (const Case &c : cases) {
    const ProbeRun r = relaunch(c.args, c.slot);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.expected) << c.what;
  }
}

}  // namespace
