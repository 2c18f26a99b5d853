// Idle-loop skipping on the whole machine (open BIOS, real devices): a
// program that waits for VBlanks by polling a RAM word, and the demo disc,
// run with the switch on and off. What the guest shows must not change;
// with the switch on, guest time is really skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/idle_skip.h"
#include "core/irq_delivery.h"
#include "support/machine_harness.h"
#include "support/openbios_machine.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::OpenBiosMachine;

struct IdleProgramRun {
  std::string tty;
  std::vector<uint32_t> results;
  uint64_t cycles = 0;
};

IdleProgramRun run_idle_program(int skip) {
  g_idle_skip_enabled = skip;
  psx_irq_delivery_reset_env_cache_for_tests();  // the safe point decides anew
  g_idle_skip_count = 0;
  g_idle_skip_cycles = 0;
  IdleProgramRun out;
  OpenBiosMachine m;
  std::string error;
  EXPECT_TRUE(m.place_program(std::string(KELVANTOR_BINARY_DIR) + "/guest/idle_vblank_wait.exe", &error)) << error;
  const auto r = m.run();
  EXPECT_TRUE(r.parked) << m.tty();
  out.tty = m.tty();
  out.cycles = r.cycles;
  if (const auto mb = m.mailbox()) out.results = mb->results;
  g_idle_skip_enabled = -1;
  psx_irq_delivery_reset_env_cache_for_tests();
  return out;
}

TEST(IdleSkipMachine, PollingProgramSeesTheSameWithTheSwitchOnAndOff) {
  const IdleProgramRun off = run_idle_program(0);
  EXPECT_EQ(g_idle_skip_count, 0u);
  const IdleProgramRun on = run_idle_program(1);
  EXPECT_GT(g_idle_skip_count, 0u);
  EXPECT_GT(g_idle_skip_cycles, 0u);
  ASSERT_EQ(off.results.size(), 3u) << off.tty;
  EXPECT_EQ(off.results, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(on.results, off.results);
  EXPECT_EQ(on.tty, off.tty);
  EXPECT_NE(on.tty.find("frame 60\n"), std::string::npos) << on.tty;
}

struct IdleDemoRun {
  std::vector<std::string> lines;
  std::vector<uint16_t> vram;
};

IdleDemoRun run_demo(int skip, uint64_t frames) {
  g_idle_skip_enabled = skip;
  psx_irq_delivery_reset_env_cache_for_tests();  // the safe point decides anew
  g_idle_skip_count = 0;
  g_idle_skip_cycles = 0;
  IdleDemoRun out;
  MachineHarness m(std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue");
  EXPECT_TRUE(m.has_disc());
  m.run_frames(frames, frames * 600000ull);
  out.lines = m.tty_lines();
  out.vram.assign(m.vram(), m.vram() + 1024 * 512);
  g_idle_skip_enabled = -1;
  psx_irq_delivery_reset_env_cache_for_tests();
  return out;
}

TEST(IdleSkipMachine, DemoDiscShowsTheSameWithTheSwitchOnAndOff) {
  constexpr uint64_t kFrames = 240;
  const IdleDemoRun off = run_demo(0, kFrames);
  const IdleDemoRun on = run_demo(1, kFrames);
  EXPECT_GT(g_idle_skip_count, 0u);
  EXPECT_GT(g_idle_skip_cycles, 0u);
  EXPECT_EQ(on.lines, off.lines);
  EXPECT_TRUE(on.vram == off.vram);
  bool greeted = false;
  for (const auto &l : off.lines) greeted |= l == "Hello from the Kelvantor demo disc";
  EXPECT_TRUE(greeted);
}

}  // namespace
