// The CPU step boundary's interrupt handoff: delivery before a plain
// instruction, and inside the delay slot of each kind of branch with the
// target and outcome the branch had (JR, JALR with rd = rs, a latched BLTZ,
// a coprocessor branch).
#include <gtest/gtest.h>

#include <map>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/irq_delivery.h"
#include "core/precise_slice.h"
#include "devices/source_cpu_boundary.h"
#include "devices/source_gpu_runtime.h"

namespace {

constexpr uint32_t kSlot = 0x80010010u;  // the instruction the boundary is before
constexpr uint32_t kSlotWord = 0x00221821u;  // addu r3, r1, r2

std::map<uint32_t, uint32_t> g_words;
struct SlotCall {
  uint32_t slot_pc, target, taken, word;
};
std::vector<SlotCall> g_slot_calls;
std::vector<uint32_t> g_plain_calls;
std::vector<uint32_t> g_bltz_values;
bool g_pending = true;

int peek(uint32_t address, uint32_t *out) {
  auto it = g_words.find(address);
  if (it == g_words.end()) return 0;
  *out = it->second;
  return 1;
}

int slot_delivery(CPUState *, uint32_t slot_pc, uint32_t target, uint32_t taken, uint32_t word) {
  g_slot_calls.push_back({slot_pc, target, taken, word});
  if (!g_pending) return 0;
  ++g_irq_deliver_count;
  return 1;
}

void plain_delivery(CPUState *ctx) {
  g_plain_calls.push_back(ctx->pc);
  if (g_pending) ++g_irq_deliver_count;
}

class CpuBoundaryHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_handoff_ = g_psx_slice_irq_handoff;
    saved_slot_ = g_psx_slice_slot_take;
    reset();
  }
  // Fresh state for one case.
  void reset() {
    source_gpu_runtime_reset_for_test();
    source_cpu_boundary_reset_counters();
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    g_words.clear();
    g_slot_calls.clear();
    g_plain_calls.clear();
    g_bltz_values.clear();
    g_pending = true;
    g_irq_deliver_count = 0;
    g_psx_slice_irq_handoff = 1;
    g_psx_slice_slot_take = 1;
    install_ops(true);
    ctx_ = CPUState{};
    ctx_.shadow_reg = 32;
    ctx_.pending_load_reg = 32;
    ctx_.read_word = [](uint32_t address) {
      uint32_t w = 0;
      peek(address, &w);
      return w;
    };
    ctx_.pc = 0x12345678u;
  }
  void TearDown() override {
    source_cpu_boundary_set_ops(nullptr);
    source_cpu_boundary_reset_counters();
    source_gpu_runtime_reset_for_test();
    g_psx_slice_irq_handoff = saved_handoff_;
    g_psx_slice_slot_take = saved_slot_;
    psx_cycle_count = 0;
  }
  // The recording core calls; `deliverable` is the precise-delivery answer.
  static void install_ops(bool deliverable) {
    SourceCpuBoundaryOps ops{};
    ops.irq_before = deliverable ? +[](CPUState *, uint32_t) { return 1; } : +[](CPUState *, uint32_t) { return 0; };
    ops.peek_word = peek;
    ops.check_interrupts = plain_delivery;
    ops.check_interrupts_delay_slot = slot_delivery;
    ops.bltz_taken = [](uint32_t, uint32_t, uint32_t value) {
      g_bltz_values.push_back(value);
      return int32_t(value) < 0 ? 1 : 0;
    };
    source_cpu_boundary_set_ops(&ops);
  }
  void place_branch(uint32_t word) {
    g_words[kSlot - 4] = word;
    g_words[kSlot] = kSlotWord;
  }
  CPUState ctx_{};
  int32_t saved_handoff_ = 0, saved_slot_ = 0;
};

TEST_F(CpuBoundaryHandoff, DelaySlotDeliveryCarriesTheBranchTargetAndOutcome) {
  struct Case {
    const char *name;
    uint32_t branch;
    uint32_t target;
    uint32_t taken;
  };
  const uint32_t rel = kSlot + 12;  // offset 3 from the slot
  const Case cases[] = {
      {"jr r5", 0x00A00008u, 0x80024000u, 1},
      {"jalr r31, r5", 0x00A0F809u, 0x80024000u, 1},
      {"j 0x80030000", 0x0800C000u, 0x80030000u, 1},
      {"jal 0x80030000", 0x0C00C000u, 0x80030000u, 1},
      {"beq r1, r2 equal", 0x10220003u, rel, 1},
      {"bne r1, r2 equal", 0x14220003u, rel, 0},
      {"blez r6 (positive)", 0x18C00003u, rel, 0},
      {"bgtz r6 (positive)", 0x1CC00003u, rel, 1},
      {"bgez r7 (negative)", 0x04E10003u, rel, 0},
      {"bltzal r7 (negative)", 0x04F00003u, rel, 1},
      {"beq backwards", 0x1022FFFEu, kSlot - 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ctx_.gpr[1] = ctx_.gpr[2] = 7;
    ctx_.gpr[5] = 0x80024000u;
    ctx_.gpr[6] = 5;
    ctx_.gpr[7] = 0xFFFFFFF0u;
    place_branch(c.branch);
    compiled_irq_handoff(&ctx_, kSlot);
    ASSERT_EQ(g_slot_calls.size(), 1u);
    EXPECT_EQ(g_slot_calls[0].slot_pc, kSlot);
    EXPECT_EQ(g_slot_calls[0].target, c.target);
    EXPECT_EQ(g_slot_calls[0].taken, c.taken);
    EXPECT_EQ(g_slot_calls[0].word, kSlotWord);
    EXPECT_TRUE(g_plain_calls.empty());
    EXPECT_EQ(g_sd_handoff_slot_taken, 1u);
    EXPECT_EQ(ctx_.pc, 0u) << "the branch counts as executed; the delivery decides where to go";
  }
}

TEST_F(CpuBoundaryHandoff, SlotsThatCannotBeReplayedAreSkippedAndCounted) {
  struct Case {
    const char *name;
    uint32_t branch;
  };
  const Case cases[] = {
      {"jalr r5, r5 links into its own target", 0x00A02809u},
      {"cop2 branch bc2f", 0x49000003u},
      {"cop0 branch bc0t", 0x41010003u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ctx_.gpr[5] = 0x80024000u;
    place_branch(c.branch);
    compiled_irq_handoff(&ctx_, kSlot);
    EXPECT_TRUE(g_slot_calls.empty());
    EXPECT_TRUE(g_plain_calls.empty()) << "a slot is never delivered as a plain instruction";
    EXPECT_EQ(g_sd_handoff_slot_skipped, 1u);
    EXPECT_EQ(g_irq_deliver_count, 0u);
  }
}

TEST_F(CpuBoundaryHandoff, SlotHandoffOffOrUnreadableSlotSkips) {
  place_branch(0x00A00008u);
  g_psx_slice_slot_take = 0;
  compiled_irq_handoff(&ctx_, kSlot);
  EXPECT_EQ(g_sd_handoff_slot_skipped, 1u);
  g_psx_slice_slot_take = 1;
  g_words.erase(kSlot);
  compiled_irq_handoff(&ctx_, kSlot);
  EXPECT_EQ(g_sd_handoff_slot_skipped, 2u);
  EXPECT_TRUE(g_slot_calls.empty());
}

TEST_F(CpuBoundaryHandoff, LatchedBltzOutcomeWinsOverTheRegisterAndIsConsumed) {
  place_branch(0x04C00003u);  // bltz r6
  ctx_.gpr[6] = 5;            // not negative now
  ASSERT_EQ(source_gpu_runtime_init(), 1);
  source_gpu_runtime_latch_bltz(kSlot - 4, 1);
  g_pending = false;
  compiled_irq_handoff(&ctx_, kSlot);
  ASSERT_EQ(g_slot_calls.size(), 1u);
  EXPECT_EQ(g_slot_calls[0].taken, 1u);
  EXPECT_TRUE(g_bltz_values.empty());
  EXPECT_EQ(source_gpu_runtime_bltz_latch(nullptr, nullptr), 0) << "the latch is consumed";
  // The next boundary asks the interpreter's rule with the register value.
  compiled_irq_handoff(&ctx_, kSlot);
  ASSERT_EQ(g_slot_calls.size(), 2u);
  EXPECT_EQ(g_slot_calls[1].taken, 0u);
  EXPECT_EQ(g_bltz_values, std::vector<uint32_t>{5u});
  EXPECT_EQ(g_sd_handoff_slot_taken, 0u) << "nothing was pending";
}

TEST_F(CpuBoundaryHandoff, LatchForAnotherBranchIsNotUsed) {
  place_branch(0x04C00003u);
  ctx_.gpr[6] = 0xFFFFFFFFu;
  ASSERT_EQ(source_gpu_runtime_init(), 1);
  source_gpu_runtime_latch_bltz(0x80020000u, 0);
  g_pending = false;
  compiled_irq_handoff(&ctx_, kSlot);
  ASSERT_EQ(g_slot_calls.size(), 1u);
  EXPECT_EQ(g_slot_calls[0].taken, 1u);
  EXPECT_EQ(source_gpu_runtime_bltz_latch(nullptr, nullptr), 1);
}

TEST_F(CpuBoundaryHandoff, PlainInstructionDeliveryCountsTheFirstPc) {
  g_words[kSlot - 4] = 0x00221821u;  // addu: not a branch
  g_words[kSlot] = kSlotWord;
  compiled_irq_handoff(&ctx_, kSlot);
  ASSERT_EQ(g_plain_calls, std::vector<uint32_t>{kSlot});
  EXPECT_EQ(g_sd_handoff_taken, 1u);
  EXPECT_EQ(g_sd_handoff_first_pc, kSlot);
  compiled_irq_handoff(&ctx_, kSlot + 4);  // nothing at kSlot: unreadable, delivered plainly
  EXPECT_EQ(g_sd_handoff_taken, 2u);
  EXPECT_EQ(g_sd_handoff_first_pc, kSlot) << "the first PC is kept";
  g_pending = false;
  ctx_.pc = 0x11111111u;
  compiled_irq_handoff(&ctx_, kSlot);
  EXPECT_EQ(g_sd_handoff_taken, 2u);
  EXPECT_EQ(ctx_.pc, 0x11111111u) << "no delivery leaves the context's PC";
}

TEST_F(CpuBoundaryHandoff, NothingHappensWhileDisabledOrPrecise) {
  place_branch(0x00A00008u);
  g_psx_slice_irq_handoff = 0;
  compiled_irq_handoff(&ctx_, kSlot);
  g_psx_slice_irq_handoff = 1;
  install_ops(false);
  compiled_irq_handoff(&ctx_, kSlot);
  EXPECT_TRUE(g_slot_calls.empty());
  EXPECT_TRUE(g_plain_calls.empty());
  EXPECT_EQ(g_sd_handoff_slot_skipped, 0u);
}

TEST_F(CpuBoundaryHandoff, BoundaryInvalidatesALatchAfterOneBoundary) {
  g_words[kSlot - 4] = 0x00221821u;
  g_pending = false;
  ASSERT_EQ(source_gpu_runtime_init(), 1);
  source_gpu_runtime_latch_bltz(0x80020000u, 1);
  cpu_boundary(&ctx_, kSlot, 0);
  EXPECT_EQ(source_gpu_runtime_bltz_latch(nullptr, nullptr), 0);
  EXPECT_EQ(g_plain_calls.size(), 2u) << "offered before and after the frame-return and stall step";
}

}  // namespace
