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
#include "core/memory.h"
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
