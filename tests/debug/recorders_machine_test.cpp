// The recorders in the whole machine: the game-start latch fires at the first
// dispatch of the title's entry PC with its side effects in order, and the
// recorders never change what the guest computes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug/guest_cycle_profile.h"
#include "debug/parity_trace.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;

// The entry PC the debug probe program's EXE header names.
uint32_t probe_entry_pc() {
  std::FILE *f = std::fopen(KELVANTOR_BINARY_DIR "/guest/debug_probe.exe", "rb");
  if (!f) return 0;
  uint8_t header[0x14] = {};
  const size_t n = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (n != sizeof header) return 0;
  return header[0x10] | header[0x11] << 8 | header[0x12] << 16 | static_cast<uint32_t>(header[0x13]) << 24;
}

std::vector<std::string> g_steps;
void step_baseline() { g_steps.push_back("baseline"); }
void step_entry() { g_steps.push_back("entry"); }
void step_pc_table() { g_steps.push_back("pc_table"); }
void step_cdrom() { g_steps.push_back("cdrom"); }
void step_capture(CPUState *) { g_steps.push_back("capture"); }

TEST(RecordersMachine, GameStartLatchFiresOnceAtTheEntry) {
  const uint32_t entry = probe_entry_pc();
  ASSERT_NE(entry, 0u);
  const FntraceGameEntrySteps saved =
      fntrace_game_entry_steps_set(FntraceGameEntrySteps{step_baseline, step_entry, step_pc_table, step_cdrom, step_capture});
  g_steps.clear();
  {
    MachineHarness m(test_disc_image("debug_probe"));
    fntrace_set_game_range(entry);
    EXPECT_TRUE(g_steps.empty());
    m.run_until([](const MachineHarness &) { return fntrace_is_game_started() != 0; }, 400'000'000ull);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"baseline", "entry", "pc_table", "cdrom", "capture"}));
    // The program runs on; nothing more is added.
    m.run_frames(3);
    EXPECT_EQ(g_steps.size(), 5u);
    // A new range re-opens the latch.
    fntrace_set_game_range(entry);
    EXPECT_EQ(fntrace_is_game_started(), 0);
  }
  fntrace_game_entry_steps_set(saved);
  fntrace_set_game_range(0);
}

struct Outcome {
  std::vector<uint8_t> ram;
  std::vector<uint16_t> vram;
  std::string tty;
  uint64_t device_records = 0;
};

// The probe program for a number of frames from reset, with the recorders
// set up by `arm`.
Outcome run_probe(void (*arm)()) {
  MachineHarness m(test_disc_image("debug_probe"));
  arm();
  m.run_frames(40);
  Outcome o;
  o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 2 * 1024 * 1024);
  o.vram.assign(m.vram(), m.vram() + 1024 * 512);
  o.tty = m.tty();
  o.device_records = device_trace_total();
  psx_cycle_sample_hook = nullptr;
  psx_cycle_sample_period = 0;
  parity_trace_arm(0);
  parity_trace_reset();
  device_trace_arm(0);
  device_trace_reset();
  fntrace_arm_clear();
  return o;
}

TEST(RecordersMachine, RecordersDoNotChangeWhatTheGuestComputes) {
  const Outcome off = run_probe([] {
    setenv("PSX_GCP_PERIOD", "0", 1);
    guest_cycle_profile_install();
    unsetenv("PSX_GCP_PERIOD");
  });
  const uint64_t before = guest_cycle_profile_total();
  const Outcome standard = run_probe([] { guest_cycle_profile_install(); });
  EXPECT_GT(guest_cycle_profile_total(), before) << "the profile sampled";
  const Outcome every = run_probe([] {
    guest_cycle_profile_install();
    const uint32_t watch[] = {0x80180010u, 0x80180000u};
    parity_trace_config(0, 0, 136, 0, watch, 2);
    parity_trace_arm(1);
    device_trace_arm(1);
    fntrace_arm(-1);
  });
  EXPECT_GT(every.device_records, 0u) << "the device trace recorded";
  ASSERT_FALSE(off.tty.empty());
  EXPECT_TRUE(off.ram == standard.ram);
  EXPECT_TRUE(off.ram == every.ram);
  EXPECT_TRUE(off.vram == standard.vram);
  EXPECT_TRUE(off.vram == every.vram);
  EXPECT_EQ(off.tty, standard.tty);
  EXPECT_EQ(off.tty, every.tty);
  guest_cycle_profile_reset_for_tests();
}

}  // namespace
