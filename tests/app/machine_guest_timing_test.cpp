// Guest timing on the whole machine (open BIOS, every device): an interrupt
// armed by a register write reaches the program at its time, and over a long
// run with drawing DMA and CD-ROM traffic the program's vertical-blank
// handler runs exactly once per frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "core/idle_skip.h"
#include "core/irq_delivery.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

// tests/guest/irq_after_write.c: counter 2 restarted by its mode write with
// an interrupt at each target, while the program spins in RAM.
TEST(MachineGuestTiming, InterruptArmedByARegisterWriteArrivesAtItsTarget) {
  constexpr uint32_t kTargets[] = {100, 700, 3000, 9000, 15000};
  // From the mode write to the chain entry's read of counter 0: the write's
  // own cycles, the spin iteration the line rose in, the kernel's way into
  // its chain. Before a write moved the deadline in, the interrupt waited
  // for the next service (up to 16384 cycles).
  constexpr uint32_t kSlack = 400;
  MachineHarness m(kelvantor::test::test_disc_image("machine_irq_write"));
  const auto run = m.run_until_end(400'000'000);
  ASSERT_TRUE(run.ended) << m.tty();
  const auto box = m.mailbox();
  ASSERT_TRUE(box) << m.tty();
  ASSERT_EQ(box->status, 0u);
  ASSERT_EQ(box->results.size(), std::size(kTargets));
  for (size_t i = 0; i < std::size(kTargets); ++i) {
    SCOPED_TRACE(kTargets[i]);
    EXPECT_NE(box->results[i], 0xFFFFFFFFu) << "the interrupt never came";
    EXPECT_GE(box->results[i], kTargets[i]) << "the interrupt came before the counter reached its target";
    EXPECT_LE(box->results[i], kTargets[i] + kSlack) << "the interrupt came late";
  }
}

// Idle-loop skipping on for one test (the session's switch), off after it;
// the safe point decides anew each time.
struct IdleSkipOn {
  IdleSkipOn() {
    g_idle_skip_enabled = 1;
    psx_irq_delivery_reset_env_cache_for_tests();
  }
  ~IdleSkipOn() {
    g_idle_skip_enabled = -1;
    psx_irq_delivery_reset_env_cache_for_tests();
  }
};

// tests/guest/vblank_cd_scene.c: 3,000 frames, each looked at on its own,
// with the kernel's waits for the blank skipped as the session skips them.
TEST(MachineGuestTiming, VblankHandlerRunsOncePerFrameWithDmaAndCdTraffic) {
  constexpr uint64_t kFrames = 3000;
  const IdleSkipOn idle_skip;
  MachineHarness m(kelvantor::test::test_disc_image("machine_vblank_cd"));
  const auto boot = m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
  ASSERT_TRUE(m.mailbox()) << "the program never finished its setup\n" << m.tty();
  ASSERT_FALSE(boot.ended) << m.tty();
  // The blank raised during setup may still be handled in the first frame.
  ASSERT_FALSE(m.run_frames(1).ended) << m.tty();
  uint32_t handled = m.mailbox()->results[0];
  uint64_t wrong_frames = 0;
  for (uint64_t f = 0; f < kFrames; ++f) {
    const auto r = m.run_frames(1);
    ASSERT_FALSE(r.ended) << "frame " << f << "\n" << m.tty();
    ASSERT_EQ(r.frames, 1u);
    const uint32_t now = m.mailbox()->results[0];
    if (now - handled != 1 && ++wrong_frames <= 5)
      ADD_FAILURE() << "frame " << f << ": the handler ran " << now - handled << " times";
    handled = now;
  }
  EXPECT_EQ(wrong_frames, 0u);
  const auto box = m.mailbox();
  ASSERT_TRUE(box);
  EXPECT_GE(box->results[1], kFrames - 2) << "frames drawn";
  EXPECT_GE(box->results[2], kFrames / 60) << "sectors the drive delivered";
  EXPECT_EQ(box->results[3], 0u) << "read runs the drive refused";
  EXPECT_GT(g_idle_skip_count, 0u) << "the waits were never skipped";
}

}  // namespace
