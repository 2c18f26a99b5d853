// End to end: the GTE vectors issued as COP2 instructions by a guest program
// through the interpreter give the same CP2 words as the GTE driven directly
// (and the values worked out by hand); MFC2 right after a long command waits
// out the command's remaining cycles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>
#include <string>

#include "core/gte.h"
#include "core/gte_latency.h"
#include "gte_script.h"
#include "gte_test_util.h"
#include "support/guest_machine.h"

namespace {

using kelvantor::test::GuestMachineTest;
using kelvantor::test::GuestRunMode;

class GteGuest : public GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    gte_test::reset_adjustments();
  }
  void TearDown() override {
    gte_test::reset_adjustments();
    GuestMachineTest::TearDown();
  }
};

class GteGuestModes : public GteGuest, public ::testing::WithParamInterface<GuestRunMode> {};

TEST_P(GteGuestModes, CopTwoInstructionsGiveTheSameWordsAsTheGte) {
  const auto box = run_program("gte_vectors", 20'000'000, GetParam());
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u) << "1: too many dumps, 2: unknown command, 100+n: MFC2 and SWC2 differ in dump n";
  ASSERT_FALSE(box->results.empty());

  const auto want = gte_test::script_reference_dumps();
  ASSERT_EQ(box->results[0], want.size());
  ASSERT_GE(want.size(), 180u);
  for (size_t n = 0; n < want.size(); ++n) {
    for (uint32_t r = 0; r < GV_DUMP_WORDS; ++r) {
      const uint32_t got = ram_word(GV_DUMP_ADDRESS + uint32_t(n * GV_DUMP_WORDS + r) * 4);
      EXPECT_EQ(got, want[n][r]) << "dump " << n << (r < 32 ? " data " : " control ") << (r % 32);
    }
  }

  // The hand-worked values, each against the dump before it.
  const int checked = gte_test::check_script_expectations(
      [&](size_t n, uint32_t r) { return ram_word(GV_DUMP_ADDRESS + uint32_t(n * GV_DUMP_WORDS + r) * 4); });
  EXPECT_GT(checked, 5000);
}

INSTANTIATE_TEST_SUITE_P(Interpreted, GteGuestModes, ::testing::Values(GuestRunMode::Step, GuestRunMode::Dispatch),
                         [](const auto& info) { return info.param == GuestRunMode::Step ? "Step" : "Dispatch"; });

TEST_F(GteGuest, MoveRightAfterALongCommandWaitsOutItsRemainingCycles) {
  const auto box = run_program("gte_vectors", 20'000'000);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u);
  ASSERT_EQ(box->results.size(), 5u);
  const uint32_t long_now = box->results[1], short_now = box->results[2];
  const uint32_t long_gap = box->results[3], short_gap = box->results[4];
  const uint32_t long_busy = psx_gte_cmd_latency(GV_LATENCY_LONG);
  const uint32_t short_busy = psx_gte_cmd_latency(GV_LATENCY_SHORT);
  ASSERT_GT(long_busy, short_busy);
  // The same instructions either way: the difference is the wait alone.
  EXPECT_EQ(long_now - short_now, long_busy - short_busy)
      << "long " << long_now << ", short " << short_now;
  // The gap of nops outlasts both commands: nothing is left to wait for.
  ASSERT_GT(uint32_t(GV_LATENCY_GAP_NOPS), long_busy);
  EXPECT_EQ(long_gap, short_gap);
  EXPECT_GE(long_gap, uint32_t(GV_LATENCY_GAP_NOPS));
  EXPECT_GT(long_now, long_busy) << "the probe counts the whole wait";
}

}  // namespace
