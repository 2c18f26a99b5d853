// Idle-loop skipping in a build whose netplay answers "active" (this program
// links the stand-in of support/netplay_active_standin.h in place of the
// runtime's netplay): whatever the
// switch says, skipping is off and observations change nothing.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/idle_skip.h"
#include "support/netplay_active_standin.h"

TEST(IdleSkipNetplay, NeverEnabledAndObservationsAreIgnored) {
  g_idle_skip_enabled = 1;
  EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
  CPUState cpu{};
  // Identical visits at one PC, 100 cycles apart: a confirmed loop anywhere
  // else.
  for (int i = 0; i < 20; ++i) {
    psx_idle_note_check(&cpu, 0x80100000u);
    psx_cycle_count += 100;
  }
  EXPECT_EQ(g_idle_skip_count, 0u);
  EXPECT_EQ(g_idle_skip_cycles, 0u);
}
