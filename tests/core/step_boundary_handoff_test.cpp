// The step boundary of the cycle-faithful mode on real MIPS code: compiled
// code reports the boundary before a delay slot with an interrupt pending;
// the core's own delivery takes it inside the slot (EPC on the branch, the
// slot and branch-taken bits and the target in CAUSE and TAR), and the
// interpreter, resumed at EPC, runs the branch and its slot again and
// reaches the same place. A JALR that links into its own target register
// and a coprocessor branch are never handed off; a latched BLTZ outcome wins
// over the register.
#include <string>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/exec_probes.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/precise_slice.h"
#include "devices/source_cpu_boundary.h"
#include "devices/source_gpu_runtime.h"
#include "guest_entry_fixture.h"
#include "mips_asm.h"
#include "support/guest_runner.h"

namespace core_test {
namespace {

using namespace mips;
using namespace kelvantor::test;

constexpr uint32_t kBranch = 0x80100000u;
constexpr uint32_t kSlot = kBranch + 4;
constexpr uint32_t kTarget = 0x80100100u;

struct Seen {
  int calls = 0;
  uint32_t epc = 0, cause = 0, tar = 0;
};
Seen g_seen;

// The kernel handler: note the entry state, acknowledge, RFE to EPC.
void handoff_handler(CPUState *cpu) {
  ++g_seen.calls;
  g_seen.epc = cpu->cop0[14];
  g_seen.cause = cpu->cop0[13];
  g_seen.tar = cpu->cop0[6];
  i_stat = 0;
  test_bios_rfe_to_epc(cpu);
}

class StepBoundaryHandoff : public InterpretedGuestTest {
 protected:
  void SetUp() override {
    InterpretedGuestTest::SetUp();
    g_seen = Seen{};
    install_handler(kHandler, handoff_handler);
    saved_handoff_ = g_psx_slice_irq_handoff;
    saved_slot_ = g_psx_slice_slot_take;
    g_psx_slice_irq_handoff = 1;
    g_psx_slice_slot_take = 1;
    psx_cycle_count = 0;
    ASSERT_EQ(source_gpu_runtime_init(), 1);
    source_cpu_boundary_set_ops(nullptr);  // the core's own routines throughout
    source_cpu_boundary_reset_counters();
    interp_timing_refresh();
    cpu.cop0[12] = 0x401;  // IEc, IM2
    i_mask = 1;
    i_stat = 0;
    // The branch target: marks that it ran and returns.
    place_guest_code(kTarget, {addiu(2, 0, 0x55), jr(31), nop()});
    cpu.gpr[31] = kReturn;
  }
  void TearDown() override {
    source_gpu_runtime_reset_for_test();
    source_cpu_boundary_reset_counters();
    interp_timing_refresh();
    g_psx_slice_irq_handoff = saved_handoff_;
    g_psx_slice_slot_take = saved_slot_;
    InterpretedGuestTest::TearDown();
  }
  // Past the short cooldown that follows a delivered interrupt.
  static void settle() { psx_cycle_count += 1000; }
  // The boundary compiled code reports before fetching the instruction at pc.
  void compiled_boundary(uint32_t pc) { psx_icache_fetch(&cpu, pc); }

  int32_t saved_handoff_ = 0, saved_slot_ = 0;
};

TEST_F(StepBoundaryHandoff, InterruptBeforeTheSlotIsTakenInsideItAndTheInterpreterResumesTheBranch) {
  struct Case {
    const char *name;
    uint32_t branch;
    uint32_t r5;      // the register the branch reads
    bool taken;
    uint32_t target;  // TAR at the delivery
  };
  const Case cases[] = {
      {"jr r5", jr(5), kTarget, true, kTarget},
      {"jalr r4, r5", jalr(4, 5), kTarget, true, kTarget},
      {"bltz r5 taken", bltz(5, int32_t((kTarget - kSlot) / 4)), 0xFFFFFFF0u, true, kTarget},
      {"bgez r5 not taken", bgez(5, int32_t((kTarget - kSlot) / 4)), 0xFFFFFFF0u, false, kTarget},
      {"bne r5, r0 taken", bne(5, 0, int32_t((kTarget - kSlot) / 4)), 1, true, kTarget},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    source_cpu_boundary_reset_counters();
    settle();
    // Not taken: the fall-through returns as well.
    place_guest_code(kBranch, {c.branch, addiu(3, 0, 7), addiu(2, 0, 0x66), jr(31), nop()});
    cpu.gpr[2] = cpu.gpr[3] = 0;
    cpu.gpr[5] = c.r5;
    cpu.gpr[31] = kReturn;
    cpu.cop0[12] = 0x401;
    i_stat = 1;
    compiled_boundary(kSlot);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_sd_handoff_slot_taken, 1u);
    EXPECT_EQ(g_seen.epc, kBranch) << "the handler returns to the branch";
    EXPECT_NE(g_seen.cause & 0x80000000u, 0u) << "BD";
    EXPECT_EQ((g_seen.cause & 0x40000000u) != 0, c.taken) << "BT";
    EXPECT_EQ(g_seen.tar, c.target);
    EXPECT_EQ(cpu.gpr[3], 0u) << "the slot has not run yet";

    // Resumed at EPC by the interpreter: the branch and its slot run again.
    ASSERT_EQ(dirty_ram_dispatch(&cpu, g_seen.epc, kReturn), 1);
    EXPECT_EQ(g_seen.calls, 1) << "acknowledged: nothing more to take";
    EXPECT_EQ(cpu.gpr[3], 7u);
    EXPECT_EQ(cpu.gpr[2], c.taken ? 0x55u : 0x66u);
    EXPECT_EQ(cpu.pc, kReturn);
  }
}

TEST_F(StepBoundaryHandoff, SlotsThatCannotBeReplayedWaitForTheNextPlainBoundary) {
  struct Case {
    const char *name;
    uint32_t branch;
  };
  const Case cases[] = {
      {"jalr r5, r5", jalr(5, 5)},
      {"bc2f (coprocessor branch)", 0x49000000u | ((kTarget - kSlot) / 4)},
      {"bc0t (coprocessor branch)", 0x41010000u | ((kTarget - kSlot) / 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    source_cpu_boundary_reset_counters();
    settle();
    place_guest_code(kBranch, {c.branch, addiu(3, 0, 7), jr(31), nop()});
    cpu.gpr[5] = kTarget;
    cpu.cop0[12] = 0x401;
    i_stat = 1;
    compiled_boundary(kSlot);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(g_sd_handoff_slot_skipped, 2u) << "offered before and after the return and stall step";
    EXPECT_EQ(g_sd_handoff_slot_taken, 0u);
    // The boundary at the branch target is a plain one: taken there, EPC on
    // the target and no slot bit.
    compiled_boundary(kTarget);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.epc, kTarget);
    EXPECT_EQ(g_seen.cause & 0x80000000u, 0u);
    EXPECT_EQ(g_sd_handoff_taken, 1u);
    EXPECT_EQ(g_sd_handoff_first_pc, kTarget);
  }
}

TEST_F(StepBoundaryHandoff, LatchedBltzOutcomeWinsOverTheRegister) {
  const int32_t offset = int32_t((kTarget - kSlot) / 4);
  place_guest_code(kBranch, {bltz(5, offset), addiu(3, 0, 7), jr(31), nop()});
  cpu.gpr[5] = 5;  // not negative now; compiled code saw the branch taken
  source_gpu_runtime_latch_bltz(kBranch, 1);
  i_stat = 1;
  compiled_boundary(kSlot);
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_NE(g_seen.cause & 0x40000000u, 0u) << "taken, as latched";
  EXPECT_EQ(g_seen.tar, kTarget);
  EXPECT_EQ(source_gpu_runtime_bltz_latch(nullptr, nullptr), 0) << "the latch is consumed";

  // Without a latch the register decides.
  g_seen = Seen{};
  settle();
  cpu.cop0[12] = 0x401;
  i_stat = 1;
  compiled_boundary(kSlot);
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.cause & 0x40000000u, 0u) << "not taken: r5 is positive";
}

TEST_F(StepBoundaryHandoff, InterpretedBoundariesLeaveDeliveryToTheInterpreter) {
  // The interpreter reports its own boundaries with its checkpoint open: the
  // handoff stays out of them, and the interrupt is delivered once, by the
  // interpreter, before the branch.
  place_guest_code(kBranch, {jr(5), addiu(3, 0, 7)});
  cpu.gpr[5] = kTarget;
  cpu.gpr[3] = 0;
  i_stat = 1;
  uint32_t next = 0;
  ASSERT_EQ(exec_one(&cpu, kBranch, &next), 1);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.epc, kBranch);
  EXPECT_EQ(g_sd_handoff_slot_taken + g_sd_handoff_slot_skipped + g_sd_handoff_taken, 0u);
  EXPECT_EQ(cpu.gpr[3], 0u) << "the branch has not run";
}

}  // namespace
}  // namespace core_test
