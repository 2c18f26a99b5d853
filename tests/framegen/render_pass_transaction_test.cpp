// Render-pass transactions on a booted machine with a stand-in renderer side:
// the machine comes back exactly (state hash and the save-state digest), device
// writes drop by class, an uncheckpointed read and an endless loop abort,
// faults add up to the session's limit, and the plugin entries refuse what
// they must. The program runs with verification on and the watchdog lowered
// to 5000 guest cycles, as a developer checking passes would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../core/mips_asm.h"
#include "core/cycles.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "framegen/render_pass_checkpoint.h"
#include "framegen/render_pass_transaction.h"
#include "framegen_test_util.h"
#include "state/state_digest.h"
#include "support/guest_machine.h"
#include "support/guest_runner.h"

namespace render_pass_transaction_test {

using namespace mips;

// Verification is on for the whole process (framegen_test_util.h); the
// watchdog is read once per session.

constexpr uint32_t kCode = 0x80100000u;
constexpr uint32_t kData = 0x80120000u;
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10;

// The renderer's side as the transaction sees it, recording its calls.
struct FakeGl {
  int unavailable = 0;
  int begins = 0, ends = 0;
  int last_open_generation = -1, last_restored = -1, last_commit = -1;
  uint32_t last_alpha = 0;
  uint64_t leaks = 0;
  int verify = 1;
  int end_answer = 1;
  uint32_t phases[3] = {16384, 32768, 49152};
  uint32_t plan_count = 3;
  int flip = -1;
};
FakeGl s_gl;

RenderPassGlSide fake_side() {
  RenderPassGlSide t{};
  t.struct_size = sizeof t;
  t.unavailable = [](int) { return s_gl.unavailable; };
  t.begin = [](int, int, int, int, int, int open_generation, int, int restored) {
    ++s_gl.begins;
    s_gl.last_open_generation = open_generation;
    s_gl.last_restored = restored;
    return 1;
  };
  t.end = [](int, int, uint32_t alpha, int commit) {
    ++s_gl.ends;
    s_gl.last_alpha = alpha;
    s_gl.last_commit = commit;
    return commit ? s_gl.end_answer : 1;
  };
  t.leaks = [] { return s_gl.leaks; };
  t.verify_vram = [] { return s_gl.verify; };
  t.plan = [](uint32_t, uint32_t, uint32_t *out, uint32_t capacity, uint32_t *wanted) {
    const uint32_t n = s_gl.plan_count < capacity ? s_gl.plan_count : capacity;
    for (uint32_t i = 0; i < n; ++i) out[i] = s_gl.phases[i];
    *wanted = s_gl.plan_count;
    return n;
  };
  t.set_flip_shown = [](int flag) { s_gl.flip = flag; };
  return t;
}

class RenderPass : public kelvantor::test::GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    kelvantor::test::prepare_guest_cpu(cpu);
    s_gl = FakeGl{};
    const RenderPassGlSide side = fake_side();
    ASSERT_EQ(render_pass_gl_register(&side), 1);
    setenv("PSX_RENDER_PASS_WATCHDOG", "5000", 1);
    render_pass_reset_session();
  }
  void TearDown() override {
    render_pass_gl_register(nullptr);
    unsetenv("PSX_RENDER_PASS_WATCHDOG");
    render_pass_reset_session();
    GuestMachineTest::TearDown();
  }

  RenderPassStats stats() {
    RenderPassStats s{};
    render_pass_get_stats(&s);
    return s;
  }

  // The machine as save states see it, and the pass module's own hash.
  std::string digest() { return psx_state_digest_hex(&cpu, PSX_DIGEST_MACHINE); }

  int pass(RenderPassSpanFn span, void *user = nullptr, uint32_t alpha = 32768) {
    const RenderPassRequest r{16, alpha, 0, 0, 320, 240};
    return psx_mod_render_pass(&cpu, &r, span, user);
  }
};

// Guest code the spans run: `words` at kCode, ending at the returned stop.
uint32_t place(std::initializer_list<uint32_t> words) {
  kelvantor::test::place_guest_code(kCode, words);
  return kCode + 4 * uint32_t(words.size());
}

uint32_t s_stop = 0;
int run_placed(CPUState *cpu, void *, uint32_t) { return psx_mod_run_guest_span(cpu, kCode, s_stop); }

TEST_F(RenderPass, ACommittedPassLeavesNoTraceInTheMachine) {
  // The span works RAM, scratchpad, registers and drops device writes of
  // every class (SPU, CD, timer, DMA4, GP1 0x05); GP0 and I_MASK pass.
  s_stop = place({lui(kT0, 0x8012), ori(kT1, 0, 0x1234), sw(kT1, 0, kT0), sh(kT1, 0x40, kT0),
                  lui(kT2, 0x1F80), sw(kT1, 0x10, kT2),                    // scratchpad
                  lui(kT2, 0x1F80), ori(kT2, kT2, 0x1C00), sh(kT1, 0, kT2),  // SPU
                  lui(kT2, 0x1F80), ori(kT2, kT2, 0x1800), sb(kT1, 1, kT2),  // CD-ROM
                  lui(kT2, 0x1F80), ori(kT2, kT2, 0x1100), sw(kT1, 4, kT2),  // root counter
                  lui(kT2, 0x1F80), ori(kT2, kT2, 0x10C0), sw(kT1, 8, kT2),  // DMA4 (SPU)
                  lui(kT2, 0x1F80), ori(kT2, kT2, 0x1814), lui(kT1, 0x0500), sw(kT1, 0, kT2),  // GP1 0x05
                  ori(kT1, 0, 0x7F), lui(kT2, 0x1F80), ori(kT2, kT2, 0x1074), sw(kT1, 0, kT2),  // I_MASK
                  addiu(29, 29, -64), nop()});
  cpu.gpr[29] = 0x801FFF00u;
  const std::string before = digest();
  const uint64_t hash = render_pass_state_hash(&cpu);
  const uint64_t cycles = psx_cycle_count;

  EXPECT_EQ(pass(run_placed), 1);

  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  EXPECT_EQ(s.spans, 1u);
  EXPECT_EQ(s.verify_checks, 1u);
  EXPECT_EQ(s.verify_mismatch, 0u);
  EXPECT_GT(s.guest_cycles_last, 0u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(s.dropped[c], 1u) << "class " << c;
  EXPECT_EQ(s.dropped[4], 1u) << "GP1 0x05";
  EXPECT_EQ(s_gl.last_commit, 1);
  EXPECT_EQ(s_gl.last_alpha, 32768u);
  EXPECT_EQ(digest(), before);
  EXPECT_EQ(render_pass_state_hash(&cpu), hash);
  EXPECT_EQ(psx_cycle_count, cycles);
  EXPECT_EQ(ram_word(kData), 0u);
  EXPECT_EQ(g_psx_render_pass_active, 0);
}

TEST_F(RenderPass, StateHashLeavesThePcOutAndSeesEverythingElse) {
  const uint64_t h = render_pass_state_hash(&cpu);
  cpu.pc += 0x40;
  EXPECT_EQ(render_pass_state_hash(&cpu), h);
  cpu.gpr[5] ^= 1;
  EXPECT_NE(render_pass_state_hash(&cpu), h);
  cpu.gpr[5] ^= 1;
  memory_get_ram_ptr()[0x1FFFFF] ^= 0x80;
  EXPECT_NE(render_pass_state_hash(&cpu), h);
  memory_get_ram_ptr()[0x1FFFFF] ^= 0x80;
  memory_get_scratchpad_ptr()[1023] ^= 1;
  EXPECT_NE(render_pass_state_hash(&cpu), h);
  memory_get_scratchpad_ptr()[1023] ^= 1;
  i_mask ^= 4;
  EXPECT_NE(render_pass_state_hash(&cpu), h);
  i_mask ^= 4;
  EXPECT_EQ(render_pass_state_hash(&cpu), h);
}

TEST_F(RenderPass, AReuseAfterTheRamSizeChangedTakesAFullCheckpoint) {
  uint8_t *ram = memory_get_ram_ptr();
  const uint8_t low = ram[0x10];
  ASSERT_EQ(render_pass_checkpoint_save(&cpu, 0), 1);
  render_pass_checkpoint_restore(&cpu);
  psx_mod_set_main_ram_8mb(1);
  psx_ram_apply_size_request();
  ASSERT_EQ(memory_get_ram_bytes(), 0x800000u);
  ram[0x7FFFF0] = 0x5A;
  EXPECT_EQ(render_pass_checkpoint_save(&cpu, 1), 1);
  ram[0x7FFFF0] = 0;
  render_pass_checkpoint_restore(&cpu);
  EXPECT_EQ(ram[0x7FFFF0], 0x5A) << "the size changed: a full checkpoint was taken";
  // Same size: the reuse keeps the RAM copy of the previous checkpoint.
  ram[0x10] = uint8_t(low + 1);
  EXPECT_EQ(render_pass_checkpoint_save(&cpu, 1), 1);
  render_pass_checkpoint_restore(&cpu);
  EXPECT_EQ(ram[0x10], low);
  psx_mod_set_main_ram_8mb(0);
  psx_ram_apply_size_request();
}

TEST_F(RenderPass, AnUncheckpointedDeviceReadAbortsAndTheMachineComesBack) {
  // Stores to RAM, then reads the CD-ROM status register.
  s_stop = place({lui(kT0, 0x8012), ori(kT1, 0, 0x55), sw(kT1, 0, kT0), lui(kT2, 0x1F80),
                  ori(kT2, kT2, 0x1800), lbu(kT1, 0, kT2), sw(kT1, 4, kT0), nop()});
  const std::string before = digest();
  const int32_t phase = g_exec_phase, depth = g_psx_dispatch_depth;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pass(run_placed), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const RenderPassStats s = stats();
  EXPECT_EQ(s.device_reads, 1u);
  EXPECT_EQ(s.last_device_read, 0x1F801800u);
  EXPECT_EQ(s.last_device_read_width, 1u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_EQ(s.passes, 0u);
  EXPECT_STREQ(s.last_failure.reason, "read from an uncheckpointed device");
  EXPECT_NE(err.find("kelvantor: render pass device read=0x1F801800"), std::string::npos) << err;
  EXPECT_NE(err.find("rolled back (read from an uncheckpointed device"), std::string::npos) << err;
  EXPECT_EQ(s_gl.last_commit, 0);
  EXPECT_EQ(digest(), before);
  EXPECT_EQ(g_exec_phase, phase);
  EXPECT_EQ(g_psx_dispatch_depth, depth);
  EXPECT_EQ(s.verify_mismatch, 0u);
  // A GPUSTAT read is answered.
  s_stop = place({lui(kT2, 0x1F80), ori(kT2, kT2, 0x1814), lw(kT1, 0, kT2), nop()});
  EXPECT_EQ(pass(run_placed), 1);
}

TEST_F(RenderPass, AnEndlessLoopIsStoppedByTheLoweredWatchdog) {
  s_stop = kCode + 0x100;  // never reached
  place({lui(kT0, 0x8012), sw(kT0, 0, kT0), j(kCode + 4), nop()});
  const std::string before = digest();
  const uint64_t cycles = psx_cycle_count;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pass(run_placed), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const RenderPassStats s = stats();
  EXPECT_EQ(s.watchdog, 1u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_GE(s.guest_cycles_last, 5000u);
  EXPECT_LT(s.guest_cycles_last, 1000000u) << "the watchdog, not the span budget, ended it";
  EXPECT_STREQ(s.last_failure.reason, "guest-cycle watchdog");
  EXPECT_NE(err.find("kelvantor: render pass watchdog pc=0x"), std::string::npos) << err;
  EXPECT_EQ(s.watchdog_mark, 0);
  EXPECT_EQ(psx_cycle_count, cycles);
  EXPECT_EQ(digest(), before);
  EXPECT_EQ(render_pass_watchdog_cycles(), 5000u);
}

int s_inner_result = -1, s_inner_status = -1;
int nested(CPUState *cpu, void *, uint32_t) {
  s_inner_status = psx_mod_render_pass_status();
  const RenderPassRequest r{16, 100, 0, 0, 16, 16};
  s_inner_result = psx_mod_render_pass(cpu, &r, [](CPUState *, void *, uint32_t) { return 1; }, nullptr);
  return 1;
}

TEST_F(RenderPass, ANestedRequestIsRefusedBusyAndTheOuterPassGoesOn) {
  EXPECT_EQ(pass(nested), 1);
  EXPECT_EQ(s_inner_status, 6);
  EXPECT_EQ(s_inner_result, 0);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  EXPECT_EQ(s.status_refused, 1u);
  EXPECT_EQ(s.last_failure.status, 6u);
  EXPECT_STREQ(s.last_failure.reason, "status");
  EXPECT_EQ(s_gl.begins, 1);
}

TEST_F(RenderPass, ADiscardedSpanIsNoFault) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pass([](CPUState *, void *, uint32_t) { return 0; }), 0);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.discarded, 10u);
  EXPECT_EQ(s.aborted, 0u);
  EXPECT_EQ(s.disabled, 0);
  EXPECT_EQ(psx_mod_render_pass_status(), 0);
}

TEST_F(RenderPass, EightFaultsDisablePassesOnce) {
  // Each span reads the SPU status register directly through the bus.
  const auto read_spu = [](CPUState *cpu, void *, uint32_t) {
    cpu->read_half(0x1F801DAEu);
    return 1;
  };
  testing::internal::CaptureStderr();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pass(read_spu), 0);
  EXPECT_EQ(psx_mod_render_pass_status(), 3);
  EXPECT_EQ(pass(read_spu), 0);
  // Faults from leaked VRAM writes count too, but the message is not repeated.
  const std::string err = testing::internal::GetCapturedStderr();
  const RenderPassStats s = stats();
  EXPECT_EQ(s.disabled, 1);
  EXPECT_EQ(s.device_reads, 8u);
  EXPECT_EQ(s.status_refused, 1u);
  const std::string line = "kelvantor: render passes disabled for this session after 8 faults";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "logged once";
  size_t rolled = 0;
  for (size_t p = err.find("rolled back"); p != std::string::npos; p = err.find("rolled back", p + 1)) ++rolled;
  EXPECT_EQ(rolled, 4u) << "the first four faults are logged";
  // The next session starts over.
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_pass_status(), 0);
}

TEST_F(RenderPass, LeakedVramWritesAndVerificationMismatchesAreFaults) {
  // One pass whose renderer refused eight writes outside the rectangle.
  const auto leak = [](CPUState *, void *, uint32_t) {
    s_gl.leaks += 8;
    return 1;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(pass(leak), 0);
  RenderPassStats s = stats();
  EXPECT_EQ(s.vram_leaks, 8u);
  EXPECT_EQ(s.disabled, 1) << "one pass with eight refused writes is enough";
  EXPECT_STREQ(s.last_failure.reason, "VRAM write outside the pass rect");
  render_pass_reset_session();

  // A restore the renderer cannot verify drops the pass.
  s_gl.verify = 0;
  EXPECT_EQ(pass([](CPUState *, void *, uint32_t) { return 1; }), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  s = stats();
  EXPECT_EQ(s.verify_mismatch, 1u);
  EXPECT_EQ(s.passes, 0u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_NE(err.find("RENDER PASS VERIFY mismatch (state "), std::string::npos) << err;
}

TEST_F(RenderPass, APictureTheRendererCannotStoreIsNotKept) {
  s_gl.end_answer = 0;
  EXPECT_EQ(pass([](CPUState *, void *, uint32_t) { return 1; }), 0);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 0u);
  EXPECT_EQ(s.aborted, 0u);
}

TEST_F(RenderPass, RefusalsLeaveTheMachineUntouchedAndRecordTheAttempt) {
  const auto ok = [](CPUState *, void *, uint32_t) { return 1; };
  const std::string before = digest();
  struct Row {
    uint32_t struct_size, alpha;
    uint16_t w;
    bool null_span;
    const char *reason;
  };
  const Row rows[] = {
      {16, 0, 320, false, "arguments"},     {16, 65536, 320, false, "arguments"}, {12, 100, 320, false, "arguments"},
      {16, 100, 0, false, "arguments"},     {16, 100, 320, true, "arguments"},
  };
  uint64_t refused = 0;
  for (const Row &r : rows) {
    const RenderPassRequest q{r.struct_size, r.alpha, 8, 8, r.w, 240};
    EXPECT_EQ(psx_mod_render_pass(&cpu, &q, r.null_span ? nullptr : +ok, nullptr), 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.argument_refused, ++refused);
    EXPECT_STREQ(s.last_failure.reason, r.reason);
    EXPECT_EQ(s.last_failure.struct_size, r.struct_size);
    // A short record's rectangle is not copied.
    EXPECT_EQ(s.last_failure.rect[0], r.struct_size >= 16 ? 8u : 0u);
  }
  EXPECT_EQ(psx_mod_render_pass(nullptr, nullptr, +ok, nullptr), 0);
  EXPECT_EQ(s_gl.begins, 0);

  s_gl.unavailable = 2;
  EXPECT_EQ(pass(+ok), 0);
  EXPECT_EQ(stats().last_failure.status, 2u);
  EXPECT_STREQ(stats().last_failure.reason, "status");

  // Without a renderer side, nothing can run.
  render_pass_gl_register(nullptr);
  EXPECT_EQ(psx_mod_render_pass_status(), 1);
  RenderPassGlSide shortened = fake_side();
  shortened.struct_size = 8;
  EXPECT_EQ(render_pass_gl_register(&shortened), 0);
  EXPECT_EQ(psx_mod_render_pass_status(), 1);
  EXPECT_EQ(digest(), before);
}

TEST_F(RenderPass, PluginEntriesPlanOpenAGenerationAndRefuseOutsideAPass) {
  uint32_t phases[16] = {};
  EXPECT_EQ(psx_mod_render_pass_plan(9, 0, phases, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 9, phases, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, nullptr, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 0), 0u);
  RenderPassStats s = stats();
  EXPECT_EQ(s.plans + s.wanted + s.refused, 0u) << "refused plans count nothing";

  // A plan opens a generation for its first pass; the second joins it.
  EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 3u);
  EXPECT_EQ(phases[1], 32768u);
  const auto ok = [](CPUState *, void *, uint32_t) { return 1; };
  EXPECT_EQ(pass(+ok, nullptr, phases[0]), 1);
  EXPECT_EQ(s_gl.last_open_generation, 1);
  EXPECT_EQ(s_gl.last_restored, 0);
  EXPECT_EQ(pass(+ok, nullptr, phases[1]), 1);
  EXPECT_EQ(s_gl.last_open_generation, 0);
  EXPECT_EQ(s_gl.last_restored, 1) << "the machine is as the first pass of the plan left it";

  // The frame entry plans and runs one pass per phase.
  const RenderPassFrameRequest frame{20, 1, 0, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &frame, +ok, nullptr), 3);
  const RenderPassFrameRequest shortframe{16, 1, 0, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &shortframe, +ok, nullptr), 0);
  s = stats();
  EXPECT_EQ(s.plans, 2u);
  EXPECT_EQ(s.planned, 6u);
  EXPECT_EQ(s.passes, 5u);

  // Outside a pass.
  EXPECT_EQ(psx_mod_run_guest_span(&cpu, kCode, kCode + 8), 0);
  EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
  EXPECT_EQ(psx_mod_local_view_scope(), 0);
  EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
  EXPECT_EQ(s_gl.flip, 0) << "the session reset cleared it; 2 left it";
  EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
  EXPECT_EQ(s_gl.flip, 1);
  // A local view needs netplay; a short record is an argument refusal.
  const RenderPassRequest shortlocal{12, 0, 0, 0, 16, 16};
  const uint64_t before = stats().argument_refused;
  EXPECT_EQ(psx_mod_render_local_view(&cpu, &shortlocal, +ok, nullptr), 0);
  EXPECT_EQ(stats().argument_refused, before + 1);
  EXPECT_EQ(psx_mod_render_local_view_status(), 4);
}

}  // namespace render_pass_transaction_test
