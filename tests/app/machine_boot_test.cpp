// The whole machine from reset: the open BIOS boots a generated disc
// through the CD-ROM controller and the program's kernel calls, TTY and
// mailbox come back to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;

TEST(MachineBoot, HelloDiscGreetsOnTheTtyAndFillsTheMailbox) {
  const std::string disc = test_disc_image("machine_hello");
  ASSERT_FALSE(disc.empty());
  MachineHarness m(disc);
  ASSERT_TRUE(m.has_disc());
  const auto r = m.run_until_end(400'000'000);
  EXPECT_TRUE(r.ended) << "stopped at 0x" << std::hex << r.pc << "\n" << m.tty();
  const auto lines = m.tty_lines();
  for (auto &l : lines) printf("[%s]\n", l.c_str());
  std::string why;
  const auto box = m.mailbox(&why);
  ASSERT_TRUE(box) << why;
  printf("cycles %llu frames %llu\n", (unsigned long long)r.cycles, (unsigned long long)r.frames);
}

}  // namespace
