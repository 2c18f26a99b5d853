// Fixture for guest entry tests: a booted machine on fake devices, the test
// BIOS backend active, CPU bus slots bound, the fatal halt hooked to throw
// and the working folder moved to a private temp folder (for psx_crash.txt).
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core_fixture.h"
#include "support/test_bios.h"

namespace core_test {

struct FatalHalt : std::runtime_error {
  explicit FatalHalt(const std::string &m) : std::runtime_error(m) {}
};

// Where the interrupt tests bind their kernel handler, and the address their
// guest calls return to.
constexpr uint32_t kHandler = 0x80002000u;
constexpr uint32_t kReturn = 0x80100200u;

class GuestEntryTest : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Contents of psx_crash.txt in the working folder ("" when absent).
  static std::string crash_file();
  // Sets an environment switch for this test (undone in TearDown) and
  // forgets every cached switch.
  void set_env(const char *name, const char *value);
  static void forget_switches();

  std::string old_cwd_;
  std::string work_dir_;
  PsxFatalHaltHook old_hook_ = nullptr;
  std::vector<std::string> env_set_;
};

// A guest entry machine that runs guest code through the interpreter: the
// interpreter, dirty-RAM dispatch and instruction cache start empty (cache
// off), the CPU is prepared to run guest code, and the RAM exception vector
// leads to `handler` bound at `at`.
class InterpretedGuestTest : public GuestEntryTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void install_handler(uint32_t at, kelvantor::test::TestGuestFn handler);
};

}  // namespace core_test
