// Idle-loop skipping on the whole machine (open BIOS, real devices): a
// program that waits for VBlanks by polling a RAM word, and the demo disc,
// run with the switch on and off. What the guest shows, and the whole
// machine at every frame, must not change; with the switch on, guest time is
// really skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_hooks.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "state/boot_state.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"
#include "support/openbios_machine.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::OpenBiosMachine;

// The switch for the next run, with the counters cleared; -1 leaves it
// undecided again once a run is over.
void set_idle_switch(int skip) {
  g_idle_skip_enabled = skip;
  psx_irq_delivery_reset_env_cache_for_tests();  // the safe point decides anew
  if (skip < 0) return;
  g_idle_skip_count = 0;
  g_idle_skip_cycles = 0;
}

struct IdleProgramRun {
  std::string tty;
  std::vector<uint32_t> results;
  uint64_t cycles = 0;
};

IdleProgramRun run_idle_program(int skip) {
  set_idle_switch(skip);
  IdleProgramRun out;
  OpenBiosMachine m;
  std::string error;
  EXPECT_TRUE(m.place_program(std::string(KELVANTOR_BINARY_DIR) + "/guest/idle_vblank_wait.exe", &error)) << error;
  const auto r = m.run();
  EXPECT_TRUE(r.parked) << m.tty();
  out.tty = m.tty();
  out.cycles = r.cycles;
  if (const auto mb = m.mailbox()) out.results = mb->results;
  set_idle_switch(-1);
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
  set_idle_switch(skip);
  IdleDemoRun out;
  MachineHarness m(std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue");
  EXPECT_TRUE(m.has_disc());
  m.run_frames(frames, frames * 600000ull);
  out.lines = m.tty_lines();
  out.vram.assign(m.vram(), m.vram() + 1024 * 512);
  set_idle_switch(-1);
  return out;
}

// The demo disc waits for each VBlank in the kernel's WaitEvent: its spin
// is a loop the detector confirms, and the skips over it are most of the
// run's guest time.
TEST(IdleSkipMachine, TheKernelsWaitForAnEventIsSkipped) {
  constexpr uint64_t kFrames = 120, kFieldCycles = 564480;  // 33.8688 MHz / 60
  (void)run_demo(1, kFrames);
  EXPECT_GE(g_idle_skip_count, kFrames / 2);
  EXPECT_GE(g_idle_skip_last_pc, kelvantor::test::openbios_symbol("kv_wait_event"));
  EXPECT_LT(g_idle_skip_last_pc, kelvantor::test::openbios_symbol_end("kv_wait_event"));
  EXPECT_GE(g_idle_skip_cycles, kFrames * kFieldCycles / 2);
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

// The machine digest, part by part, once a frame, and the guest cycle there.
struct FrameDigests {
  uint64_t vblank = 0;  // VBlanks raised since power-on
  uint64_t cycle = 0;
  std::vector<std::string> parts;
  std::vector<uint8_t> records;  // the CPU, interrupt and timer records, to tell which field differs
};

struct DigestPart {
  uint32_t part;
  const char *name;
};
constexpr size_t kCpuRecordBytes = 592;  // boot_state_encode_cpu's record
constexpr DigestPart kDigestParts[] = {
    {PSX_DIGEST_RAM, "RAM"},     {PSX_DIGEST_SCRATCHPAD, "scratchpad"}, {PSX_DIGEST_VRAM, "VRAM"},
    {PSX_DIGEST_SPU_RAM, "SPU RAM"}, {PSX_DIGEST_CPU, "CPU"},           {PSX_DIGEST_DEVICES, "devices"},
};

// Taken at the instruction boundary where the guest enters the interrupt
// handler after a new VBlank: the one point of a frame both runs share,
// whichever instruction boundary the VBlank itself was raised at.
struct FrameSampler {
  uint64_t sampled_vblank = 0;
  std::vector<FrameDigests> frames;
};
FrameSampler *s_sampler = nullptr;

void sample_frame(CPUState *cpu, uint32_t pc, uint64_t cycle) {
  FrameSampler *s = s_sampler;
  if (!s || !in_exception || g_vblank_raise_count == s->sampled_vblank) return;
  s->sampled_vblank = g_vblank_raise_count;
  FrameDigests d;
  d.vblank = g_vblank_raise_count;
  d.cycle = cycle;
  for (const DigestPart &p : kDigestParts) d.parts.push_back(psx_state_digest_hex(cpu, p.part));
  d.records.resize(kCpuRecordBytes + PSX_DIGEST_IRQ_RECORD_BYTES + PSX_DIGEST_TIMER_RECORD_BYTES);
  boot_state_encode_cpu(cpu, pc, d.records.data());
  psx_state_digest_irq_record(d.records.data() + kCpuRecordBytes);
  psx_state_digest_timer_record(d.records.data() + kCpuRecordBytes + PSX_DIGEST_IRQ_RECORD_BYTES);
  s->frames.push_back(std::move(d));
}

std::vector<FrameDigests> digest_demo_frames(int skip, uint64_t frames) {
  set_idle_switch(skip);
  FrameSampler sampler;
  {
    MachineHarness m(std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue");
    EXPECT_TRUE(m.has_disc());
    sampler.sampled_vblank = g_vblank_raise_count;
    s_sampler = &sampler;
    g_psx_cpu_step_boundary_callback = sample_frame;  // the harness chains it
    // Frames whose VBlank the guest does not take (interrupts still off at
    // start-up) have no sample: run until there are enough.
    for (uint64_t f = 0; f < 2 * frames && sampler.frames.size() < frames; ++f) {
      const MachineHarness::Run r = m.run_frames(1);
      if (r.ended || r.frames != 1) {
        ADD_FAILURE() << "the demo ended or missed a VBlank after " << sampler.frames.size() << " samples";
        break;
      }
    }
    g_psx_cpu_step_boundary_callback = nullptr;
    s_sampler = nullptr;
  }
  set_idle_switch(-1);
  if (sampler.frames.size() > frames) sampler.frames.resize(frames);
  return std::move(sampler.frames);
}

// Skipping jumps over whole iterations of a loop and applies what they would
// have done, so at every frame the whole machine is exactly what running the
// loop gives: the first frame that differs is reported with its parts.
TEST(IdleSkipMachine, DemoDiscMachineDigestIsTheSameAtEveryFrame) {
  constexpr uint64_t kFrames = 600;
  const std::vector<FrameDigests> off = digest_demo_frames(0, kFrames);
  const std::vector<FrameDigests> on = digest_demo_frames(1, kFrames);
  EXPECT_GT(g_idle_skip_count, kFrames / 2);
  ASSERT_EQ(off.size(), kFrames);
  ASSERT_EQ(on.size(), kFrames);
  size_t differing = 0;
  for (uint64_t f = 0; f < kFrames; ++f) {
    std::string parts;
    for (size_t i = 0; i < std::size(kDigestParts); ++i)
      if (on[f].parts[i] != off[f].parts[i]) parts += std::string(parts.empty() ? "" : ", ") + kDigestParts[i].name;
    if (on[f].vblank != off[f].vblank) parts += std::string(parts.empty() ? "" : ", ") + "VBlank count";
    if (on[f].cycle != off[f].cycle) parts += std::string(parts.empty() ? "" : ", ") + "guest cycle";
    if (parts.empty()) continue;
    if (differing++ != 0) continue;
    std::string bytes;
    for (size_t b = 0; b < on[f].records.size(); ++b)
      if (on[f].records[b] != off[f].records[b])
        bytes += " " + std::to_string(b) + ":" + std::to_string(off[f].records[b]) + "/" +
                 std::to_string(on[f].records[b]);
    ADD_FAILURE() << "first differing frame " << f << ": " << parts << " (guest cycle " << off[f].cycle << " off, "
                  << on[f].cycle << " on; record bytes offset:off/on (CPU 0, interrupts 592, timers 604)" << bytes << ")";
  }
  EXPECT_EQ(differing, 0u) << "frames that differ out of " << kFrames;
}

}  // namespace
