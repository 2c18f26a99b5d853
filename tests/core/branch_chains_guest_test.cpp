// End to end: a branch or jump in the delay slot of another one takes the
// console's path (the second one executes, the word at the first one's next
// PC runs as its delay slot, execution goes on at the second one's next PC),
// interpreted step by step, through the interpreted dispatch and through the
// session's loop.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/guest_machine.h"

namespace branch_chains_test {
namespace {

using kelvantor::test::ExpectedResult;
using kelvantor::test::GuestMachineTest;
using kelvantor::test::GuestRunMode;

// Marker bits: 1 the chained delay slot at the first next PC, 2 the word
// after it, 4 the second branch's target, 8 the word after the second branch.
constexpr ExpectedResult kExpected[] = {
    {"BEQ taken, J in its slot: slot at the BEQ target, then the J target", 1u | 4u},
    {"BEQ taken, BNE not taken in its slot: on after the BEQ target", 1u | 2u},
    {"BNE not taken, BEQ taken in its slot: an ordinary branch", 1u | 4u},
    {"BEQ taken, JR in its slot", 1u | 4u},
    {"J, JAL in its slot", 1u | 4u},
    {"BEQ, J, J: three in a row", 1u | 4u},
    {"JAL in a delay slot links its own address + 8", 8u},
};

class BranchChains : public GuestMachineTest, public ::testing::WithParamInterface<GuestRunMode> {};

TEST_P(BranchChains, TheSecondBranchRunsWithItsSlotAtTheFirstBranchesNextPc) {
  const auto box = run_program("branch_chains", 1'000'000, GetParam());
  kelvantor::test::expect_results(box, kExpected);
}

INSTANTIATE_TEST_SUITE_P(Interpreted, BranchChains,
                         ::testing::Values(GuestRunMode::Step, GuestRunMode::Dispatch, GuestRunMode::Session),
                         kelvantor::test::GuestRunModeName());

}  // namespace
}  // namespace branch_chains_test
