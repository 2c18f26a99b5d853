// Whole-machine snapshots while the state_churn program keeps the sound
// unit, the CD-ROM drive (ReadN bursts by DMA 3), the controller port and
// the MDEC busy every
// frame: loaded into the running machine and into a freshly booted one, a
// snapshot taken mid-run continues exactly as the uninterrupted run did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/state_machine_support.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;
namespace st = kelvantor::test::state;

constexpr const char *kDisc = "state_churn";
constexpr uint64_t kSnapshotFrame = 120;
constexpr uint64_t kFramesAfter = 40;

TEST(StateChurnRoundTrip, RawSnapshotResumesInRunningAndFreshMachine) {
  const std::string disc = test_disc_image(kDisc);
  ASSERT_FALSE(disc.empty());
  std::vector<std::string> reference;
  std::vector<uint8_t> bytes;
  {
    MachineHarness m(disc);
    const auto r = m.run_frames(kSnapshotFrame);
    ASSERT_FALSE(r.ended) << m.tty();
    ASSERT_TRUE(st::run_to_safe_point(m)) << m.tty();
    // Set up and past its first frames: every device is in use.
    const auto mb = m.mailbox();
    ASSERT_TRUE(mb.has_value()) << m.tty();
    ASSERT_EQ(mb->status, 0u);
    ASSERT_EQ(mb->results.size(), 2u);
    ASSERT_GT(mb->results[0], 8u) << "frames done";
    CPUState cpu = st::at_boundary(m);
    uint8_t *data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(boot_state_save_buffer_raw(&cpu, st::bios_checksum(), st::kEntry, &data, &size));
    bytes = st::adopt(data, size);
    reference = st::frame_digests(m, kFramesAfter);
    ASSERT_EQ(reference.size(), kFramesAfter) << "the program stopped: " << m.tty();
    // The digests move every frame: the devices really are churning.
    for (size_t i = 1; i < reference.size(); ++i) ASSERT_NE(reference[i], reference[i - 1]) << i;
    ASSERT_TRUE(st::load_form(m, "raw", bytes, ""));
    EXPECT_EQ(st::frame_digests(m, kFramesAfter), reference) << "into the running machine";
  }
  MachineHarness fresh(disc);
  fresh.run_frames(2);
  ASSERT_TRUE(st::load_form(fresh, "raw", bytes, ""));
  EXPECT_EQ(st::frame_digests(fresh, kFramesAfter), reference) << "into a freshly booted machine";
}

}  // namespace
