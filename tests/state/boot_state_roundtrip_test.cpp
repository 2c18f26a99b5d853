// Whole-machine snapshots on the open BIOS machine: a snapshot taken at a
// safe point and loaded back (into the running machine or a freshly booted
// one) continues exactly as the uninterrupted run did, frame by frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"
#include "state/state_machine_support.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;
namespace st = kelvantor::test::state;

TEST(BootStateRoundTrip, EveryFormLoadsIntoTheRunningAndAFreshMachine) {
  const std::string disc = test_disc_image(st::kChurnDisc);
  ASSERT_FALSE(disc.empty());
  std::vector<std::string> reference;
  st::Forms forms;
  {
    MachineHarness m(disc);
    m.run_frames(st::kSnapshotFrame);
    ASSERT_TRUE(st::run_to_safe_point(m)) << m.tty();
    forms = st::take_all_forms(m);
    reference = st::frame_digests(m, st::kFramesAfter);
    for (const auto &[name, bytes] : forms.buffers()) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(st::load_form(m, name, bytes, forms.file)) << "into the running machine";
      EXPECT_EQ(st::frame_digests(m, st::kFramesAfter), reference) << "into the running machine";
    }
  }
  for (const auto &[name, bytes] : forms.buffers()) {
    SCOPED_TRACE(name);
    MachineHarness fresh(disc);
    fresh.run_frames(2);
    ASSERT_TRUE(st::load_form(fresh, name, bytes, forms.file)) << "into a fresh machine";
    EXPECT_EQ(st::frame_digests(fresh, st::kFramesAfter), reference) << "into a fresh machine";
  }
}

}  // namespace

namespace {

// Hard instants: the machine is stopped at a safe point, a device is put
// into a delicate state, and a raw snapshot loaded back into the running
// machine runs on to the uninterrupted run's digest, frame by frame.
TEST(BootStateRoundTrip, HardInstantsResumeExactly) {
  struct Row {
    const char *what;
    std::function<void()> set_up;
    std::function<void()> tear_down;
  };
  const Row rows[] = {
      {"a VRAM upload half sent",
       [] {
         for (uint32_t w : {0xA0000000u, (300u << 16) | 700u, (2u << 16) | 8u, 0x11112222u, 0x33334444u})
           gpu_write_gp0(w);
       },
       [] {}},
      {"a CD-ROM Init with its first answer unacknowledged and the second pending",
       [] {
         cdrom_write(0x1F801800u, 0);
         cdrom_write(0x1F801801u, 0x0A);
       },
       [] {}},
      {"root counter 2 one cycle before its target",
       [] {
         timers_write(0x1F801128u, 0x1234);     // target
         timers_write(0x1F801124u, 0x0058);     // reset at target, IRQ at target, repeat
         timers_write(0x1F801120u, 0x1233);     // value
       },
       [] {}},
      {"guest cycle scale 2 (section 19)", [] { psx_guest_cycle_scale_set(2); },
       [] { psx_guest_cycle_scale_set(1); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    MachineHarness m(test_disc_image(st::kChurnDisc));
    m.run_frames(20);
    ASSERT_TRUE(st::run_to_safe_point(m));
    row.set_up();
    CPUState cpu = st::at_boundary(m);
    uint8_t *data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(boot_state_save_buffer_raw(&cpu, st::bios_checksum(), st::kEntry, &data, &size));
    const std::vector<uint8_t> snapshot = st::adopt(data, size);
    const std::vector<std::string> reference = st::frame_digests(m, 20);
    ASSERT_EQ(reference.size(), 20u);
    ASSERT_TRUE(st::load_form(m, "raw", snapshot, ""));
    EXPECT_EQ(st::frame_digests(m, 20), reference);
    row.tear_down();
  }
}

}  // namespace
