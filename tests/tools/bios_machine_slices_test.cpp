// The open BIOS machine run in slices: a run cut short by its instruction
// budget pauses the guest at that boundary, wherever it is (kernel calls and
// the exception handler included), and the next run carries on as if the
// guest had never stopped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/guest_runner.h"
#include "support/mailbox.h"
#include "support/openbios_machine.h"

namespace {

using kelvantor::test::OpenBiosMachine;

struct Outcome {
  bool parked = false;
  uint32_t pc = 0;
  std::string tty;
  std::vector<uint32_t> results;
  uint32_t status = ~0u;
  int32_t exit_code = -1;
  uint64_t cycles = 0;
  int runs = 0;
};

// Runs the services program to its end in runs of `slice` instructions
// (one run when 0).
Outcome run_services(uint64_t slice) {
  Outcome o;
  OpenBiosMachine m;
  std::string error;
  EXPECT_TRUE(m.place_program(kelvantor::test::guest_exe_path("bios_services"), &error)) << error;
  OpenBiosMachine::Run r;
  do {
    r = slice ? m.run(slice) : m.run();
    o.cycles += r.cycles;
    ++o.runs;
  } while (!r.parked && !m.ended() && o.runs < 1'000'000);
  o.parked = r.parked;
  o.pc = r.pc;
  o.tty = m.tty();
  if (const auto box = m.mailbox()) {
    o.status = box->status;
    o.results = box->results;
  }
  o.exit_code = m.exit_code().value_or(-1);
  return o;
}

TEST(BiosMachineSlices, ARunResumedInSlicesEndsAsOneUnbrokenRun) {
  const Outcome whole = run_services(0);
  ASSERT_TRUE(whole.parked) << whole.tty;
  ASSERT_EQ(whole.exit_code, 3) << whole.tty;
  ASSERT_EQ(whole.status, 0u);
  for (const uint64_t slice : {997u, 5'003u, 20'000u}) {
    SCOPED_TRACE("slice " + std::to_string(slice));
    const Outcome sliced = run_services(slice);
    EXPECT_GT(sliced.runs, 1) << "the budget never cut a run short";
    EXPECT_TRUE(sliced.parked);
    EXPECT_EQ(sliced.pc, whole.pc);
    EXPECT_EQ(sliced.exit_code, 3);
    EXPECT_EQ(sliced.tty, whole.tty);
    EXPECT_EQ(sliced.status, 0u);
    EXPECT_EQ(sliced.results, whole.results);
    EXPECT_EQ(sliced.cycles, whole.cycles);
  }
}

TEST(BiosMachineSlices, AnEndedGuestStaysEndedUntilReset) {
  OpenBiosMachine m;
  std::string error;
  ASSERT_TRUE(m.place_program(kelvantor::test::guest_exe_path("bios_services"), &error)) << error;
  const OpenBiosMachine::Run first = m.run();
  ASSERT_TRUE(first.parked);
  ASSERT_TRUE(m.ended());
  const OpenBiosMachine::Run again = m.run();
  EXPECT_TRUE(again.parked);
  EXPECT_EQ(again.pc, first.pc);
  EXPECT_EQ(again.cycles, 0u);
  // Placed again, the program runs afresh from reset.
  ASSERT_TRUE(m.place_program(kelvantor::test::guest_exe_path("bios_services"), &error)) << error;
  EXPECT_FALSE(m.ended());
  const OpenBiosMachine::Run rerun = m.run(1000);
  EXPECT_FALSE(rerun.parked);
  EXPECT_GT(rerun.cycles, 0u);
}

}  // namespace
