// A booted machine for end-to-end guest program tests: zero-filled BIOS
// image, the real devices behind the bus, the interpreter reset, and a helper
// that loads and runs a guest program and reads its mailbox back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/cpu_state.h"
#include "support/guest_runner.h"
#include "support/mailbox.h"

namespace kelvantor::test {

class GuestMachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads guest program `name`; false (with a test failure) when refused.
  bool load(const std::string& name);
  // Interprets the loaded program until it parks; the mailbox, or nothing
  // (with a test failure) when it did not park or left no mailbox.
  std::optional<Mailbox> run(uint64_t budget = 50'000'000, GuestRunMode mode = GuestRunMode::Step);
  // load + run.
  std::optional<Mailbox> run_program(const std::string& name, uint64_t budget = 50'000'000,
                                     GuestRunMode mode = GuestRunMode::Step);

  // Main RAM word at a guest address.
  static uint32_t ram_word(uint32_t address);

  CPUState cpu{};
  std::string bios_;
};

}  // namespace kelvantor::test
