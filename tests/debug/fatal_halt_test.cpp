// The fatal halt: the hook tests install, and the exit without one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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

TEST(FatalHalt, WithoutHookTheProgramEndsWithStatusOne) {
  psx_fatal_halt_set_hook(nullptr);
  EXPECT_EXIT(psx_fatal_halt("unrecoverable state"), ::testing::ExitedWithCode(1),
              "unrecoverable state");
  // A hook that returns cannot resume the guest either.
  EXPECT_EXIT(
      {
        psx_fatal_halt_set_hook([](const char *) {});
        psx_fatal_halt("returned");
      },
      ::testing::ExitedWithCode(1), "returned");
}

}  // namespace
