// The whole-machine harness itself: runs pause at their targets and go on
// from there, a run in many pieces ends as one in one go, one machine at a
// time, and test discs are found by name.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;

constexpr uint64_t kFrameCycles = 564480;

TEST(MachineHarness, RunsPauseAtTheirTargetAndGoOnFromThere) {
  struct Case {
    const char *what;
    bool by_frames;
    uint64_t amount;
  };
  for (const Case &c : {Case{"three million cycles", false, 3'000'000}, Case{"five frames", true, 5}}) {
    SCOPED_TRACE(c.what);
    MachineHarness m(test_disc_image("machine_scene"));
    const auto r = c.by_frames ? m.run_frames(c.amount) : m.run_cycles(c.amount);
    EXPECT_FALSE(r.ended);
    if (c.by_frames) {
      EXPECT_EQ(r.frames, c.amount);
      EXPECT_EQ(m.frames(), c.amount);
      EXPECT_GT(r.cycles, (c.amount - 1) * kFrameCycles);
      EXPECT_LE(r.cycles, (c.amount + 1) * kFrameCycles);
    } else {
      EXPECT_GE(r.cycles, c.amount);
      EXPECT_LT(r.cycles, c.amount + 2000) << "paused at the first boundary past the target";
      EXPECT_EQ(r.frames, c.amount / kFrameCycles);
    }
    // Going on: the scene program runs for ever, counting frames.
    const auto more = m.run_frames(60);
    EXPECT_FALSE(more.ended);
    EXPECT_EQ(more.frames, 60u);
    EXPECT_EQ(m.frames(), r.frames + 60);
    std::string why;
    const auto box = m.mailbox(&why);
    ASSERT_TRUE(box) << why << "\n" << m.tty();
    ASSERT_EQ(box->results.size(), 2u);
    EXPECT_GT(box->results[0], 0u) << "the program counts blanks after the pause";
  }
}

TEST(MachineHarness, RunInPiecesEndsAsARunInOneGo) {
  std::string tty_whole, tty_pieces;
  std::optional<kelvantor::test::Mailbox> box_whole, box_pieces;
  uint64_t cycles_whole = 0, cycles_pieces = 0;
  {
    MachineHarness m(test_disc_image("machine_exit"));
    const auto r = m.run_until_end(60'000'000);
    ASSERT_TRUE(r.ended);
    tty_whole = m.tty();
    box_whole = m.mailbox();
    cycles_whole = r.cycles;
  }
  {
    MachineHarness m(test_disc_image("machine_exit"));
    int pieces = 0;
    for (; pieces < 2000; ++pieces) {
      const auto r = m.run_cycles(37'000);
      cycles_pieces += r.cycles;
      if (r.ended) break;
    }
    EXPECT_GT(pieces, 100);
    ASSERT_LT(pieces, 2000) << m.tty();
    EXPECT_EQ(m.exit_code(), 3);
    tty_pieces = m.tty();
    box_pieces = m.mailbox();
  }
  EXPECT_EQ(tty_pieces, tty_whole);
  ASSERT_TRUE(box_whole && box_pieces);
  EXPECT_EQ(box_pieces->results, box_whole->results);
  EXPECT_EQ(cycles_pieces, cycles_whole) << "pausing costs no guest time";
}

// Without a disc the kernel halts once the drive's spin-up bound has passed
// (a few seconds of guest time).
constexpr uint64_t kNoDiscHaltLimit = 240'000'000;

TEST(MachineHarness, RunEndsWhenTheGuestParksBeforeTheLimit) {
  MachineHarness m("");
  EXPECT_FALSE(m.has_disc());
  const auto r = m.run_until_end(kNoDiscHaltLimit);
  EXPECT_TRUE(r.ended);
  EXPECT_LT(r.cycles, kNoDiscHaltLimit);
  EXPECT_TRUE(m.halted_in_kernel());
  // A machine whose guest ended may be asked again: it stays ended.
  const auto again = m.run_cycles(1000);
  EXPECT_TRUE(again.ended);
  EXPECT_EQ(again.cycles, 0u);
}

TEST(MachineHarness, PredicateStopsTheRun) {
  MachineHarness m(test_disc_image("machine_hello"));
  int asked = 0;
  const auto r = m.run_until(
      [&](const MachineHarness &h) {
        ++asked;
        return h.tty().find("HELLO.EXE;1\n") != std::string::npos;
      },
      60'000'000);
  EXPECT_FALSE(r.ended);
  EXPECT_GT(asked, 1);
  EXPECT_EQ(m.tty_lines().back(), "kernel: starting cdrom:\\HELLO.EXE;1");
  EXPECT_EQ(m.tty().find("Hello"), std::string::npos) << "stopped before the program ran";
}

TEST(MachineHarness, OneMachineAtATime) {
  MachineHarness first("");
  EXPECT_THROW(MachineHarness second(""), std::logic_error);
  EXPECT_TRUE(first.run_until_end(kNoDiscHaltLimit).ended) << "the first machine is unharmed";
}

TEST(MachineHarness, TestDiscsAreFoundByName) {
  const std::string with_cue = test_disc_image("machine_hello");
  ASSERT_GE(with_cue.size(), 4u);
  EXPECT_EQ(with_cue.substr(with_cue.size() - 4), ".cue");
  const std::string single = test_disc_image("machine_missing");
  ASSERT_GE(single.size(), 4u);
  EXPECT_EQ(single.substr(single.size() - 4), ".bin");
  EXPECT_EQ(test_disc_image("no_such_disc"), "");
}

}  // namespace
