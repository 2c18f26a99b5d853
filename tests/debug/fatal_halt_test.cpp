// The fatal halt: the hook tests install, and the exit without one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "debug/debug_server.h"

namespace {

struct Halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(FatalHalt, HookSeesTheMessageInsteadOfTheExit) {
  PsxFatalHaltHook old = psx_fatal_halt_set_hook([](const char *m) { throw Halted(m); });
  try {
    psx_fatal_halt("bus exploded");
    FAIL() << "the halt returned";
  } catch (const Halted &h) {
    EXPECT_EQ(std::string(h.what()), "bus exploded");
  }
  psx_fatal_halt_set_hook(old);
}

// Without a listening server the halt writes the report and the freeze dump
// into the current folder and ends with status 1.
TEST(FatalHalt, WithoutHookTheProgramEndsWithStatusOne) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / ("fatal_halt_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  psx_fatal_halt_set_hook(nullptr);
  EXPECT_EXIT(
      {
        fs::current_path(dir / "");
        psx_fatal_halt("unrecoverable state");
      },
      ::testing::ExitedWithCode(1), "kelvantor: FATAL: unrecoverable state");
  std::ifstream in(dir / "psx_last_run_report.json");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json report = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["reason"], "unrecoverable state");
  int dumps = 0;
  for (const auto &e : fs::directory_iterator(dir))
    dumps += e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0;
  EXPECT_EQ(dumps, 1);
  // A hook that returns cannot resume the guest either.
  EXPECT_EXIT(
      {
        fs::current_path(dir / "");
        psx_fatal_halt_set_hook([](const char *) {});
        psx_fatal_halt("returned");
      },
      ::testing::ExitedWithCode(1), "returned");
  fs::remove_all(dir);
}

}  // namespace
