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

// One expected result word of a guest program's mailbox, with what it shows.
struct ExpectedResult {
  const char* what;
  uint32_t value;
};

// A program's mailbox: there, status 0, and exactly the `expected` words in
// their order (each mismatch named by its row).
template <size_t N>
void expect_results(const std::optional<Mailbox>& box, const ExpectedResult (&expected)[N]) {
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u);
  ASSERT_EQ(box->results.size(), N);
  for (size_t i = 0; i < N; ++i)
    EXPECT_EQ(box->results[i], expected[i].value)
        << expected[i].what << " (result " << i << ", got 0x" << std::hex << box->results[i] << ")";
}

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
