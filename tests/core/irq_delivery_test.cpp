// The interrupt safe point: delivery to the guest handler, register
// restore, cooldowns, the deferred thread switch and the handler escapes.
#include <cstdlib>

#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "guest_entry_fixture.h"

namespace core_test {
namespace {

using namespace kelvantor::test;

const uint32_t kHandler = 0x80002000u;
const uint32_t kResume = 0x80010010u;

struct HandlerLog {
  int calls;
  uint32_t epc, cause, sr, gpr8, k0, reason, depth, cop0_6;
  int in_exc;
};
HandlerLog g_log;
uint32_t g_ack_mask;  // I_STAT bits the handler acknowledges

void record_entry(CPUState *cpu) {
  ++g_log.calls;
  g_log.epc = cpu->cop0[14];
  g_log.cause = cpu->cop0[13];
  g_log.sr = cpu->cop0[12];
  g_log.gpr8 = cpu->gpr[8];
  g_log.k0 = cpu->gpr[26];
  g_log.reason = g_exc_escape_reason;
  g_log.depth = static_cast<uint32_t>(g_psx_dispatch_depth);
  g_log.cop0_6 = cpu->cop0[6];
  g_log.in_exc = psx_get_in_exception();
}

// The kernel's return from exception: JR k0 with RFE in its delay slot. The
// RFE pops SR and tells the safe point, which leaves the handler.
void guest_rfe_return(CPUState *cpu) {
  cpu->pc = cpu->cop0[14];
  uint32_t &sr = cpu->cop0[12];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape();
  psx_rfe_escape_check(cpu);
}

void clobber(CPUState *cpu) {
  for (int i = 1; i < 32; ++i) cpu->gpr[i] = 0xBAD00000u | static_cast<uint32_t>(i);
  cpu->hi = 0xBAD0FFFFu;
  cpu->lo = 0xBAD0EEEEu;
}

// A kernel handler: acknowledge, trash registers, RFE and jump to EPC.
void handler_rfe(CPUState *cpu) {
  record_entry(cpu);
  i_stat &= ~g_ack_mask;
  clobber(cpu);
  guest_rfe_return(cpu);
}

// A handler whose return path is not known (it just returns).
void handler_plain(CPUState *cpu) {
  record_entry(cpu);
  i_stat &= ~g_ack_mask;
  clobber(cpu);
  cpu->pc = 0;
}

class IrqDeliveryTest : public GuestEntryTest {
 protected:
  void SetUp() override {
    GuestEntryTest::SetUp();
    g_log = HandlerLog{};
    g_ack_mask = 0xFFFFFFFFu;
    test_bios_write_vector_stub(kHandler);
    test_bios_set(kHandler, handler_rfe);
    for (int i = 1; i < 32; ++i) cpu.gpr[i] = 0x1000u + static_cast<uint32_t>(i);
    cpu.hi = 0x4848u;
    cpu.lo = 0x4C4Cu;
    cpu.cop0[12] = 0x401;
    i_mask = 1;
  }
  void expect_registers_restored(bool keep_k0, bool keep_k1) {
    for (int i = 1; i < 32; ++i) {
      uint32_t want = 0x1000u + static_cast<uint32_t>(i);
      if ((i == 26 && keep_k0) || (i == 27 && keep_k1)) want = 0xBAD00000u | static_cast<uint32_t>(i);
      EXPECT_EQ(cpu.gpr[i], want) << "register " << i;
    }
    EXPECT_EQ(cpu.hi, 0x4848u);
    EXPECT_EQ(cpu.lo, 0x4C4Cu);
  }
};

TEST_F(IrqDeliveryTest, DeliversOnceAndRestoresTheInterruptedState) {
  i_stat = 1;
  cpu.load_delay_reg = 8;
  cpu.load_delay_value = 0xDEAD0008u;
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_check_interrupts_at(&cpu, kResume);

  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.epc, kResume);
  EXPECT_EQ(g_log.cause & 0x7Cu, 0u) << "exception code 0 (interrupt)";
  EXPECT_EQ(g_log.sr, 0x404u) << "KU/IE pair pushed";
  EXPECT_EQ(g_log.gpr8, 0xDEAD0008u) << "pending load committed before the handler";
  EXPECT_EQ(g_log.k0, kHandler) << "the vector stub's register holds the handler";
  EXPECT_EQ(g_log.in_exc, 1);
  EXPECT_EQ(g_log.depth, 1u) << "dispatch depth starts from 0 inside the handler";
  EXPECT_EQ(cpu.load_delay_reg, 0u);

  cpu.gpr[8] = 0x1008u;  // compare the rest against the values before
  expect_registers_restored(false, false);
  EXPECT_EQ(cpu.cop0[12], 0x401u);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(psx_exception_nest_depth(), 0);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  EXPECT_EQ(g_irq_deliver_count, 1u);
  EXPECT_EQ(g_vblank_deliver_count, 1u);
  EXPECT_EQ(psx_irq_last_outcome(), static_cast<uint32_t>(PSX_IRQ_OUTCOME_DELIVERED));
  const PsxIrqCtxRecord *r = psx_irqctx_record(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->epc, kResume);
  EXPECT_EQ(r->resume_pc, kResume);
  EXPECT_EQ(r->reason, 1u);
  EXPECT_EQ(r->same_thr, 1u);
  EXPECT_EQ(r->restored, 1u);
  EXPECT_EQ(r->v0_exit, 0xBAD00002u);
  EXPECT_EQ(r->v0_saved, 0x1002u);
  EXPECT_EQ(r->vblank, 1u);

  // Nothing pending any more: the next check takes the fast exit.
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  uint64_t fast_none = path[2];
  psx_check_interrupts_at(&cpu, kResume);
  psx_interrupt_check_path_diag(path);
  EXPECT_EQ(path[2], fast_none + 1);
  EXPECT_EQ(g_log.calls, 1);
}

TEST_F(IrqDeliveryTest, SameThreadReturnKeepsTheHandlersKernelRegisters) {
  TestKernel k = test_kernel_install(0x80000200u, 0x80008000u, 2);
  psx_sched_set_current_tcb(&cpu, k.tcb(0));
  i_stat = 1;
  psx_check_interrupts_at(&cpu, kResume);
  ASSERT_EQ(g_log.calls, 1);
  expect_registers_restored(true, true);
}

TEST_F(IrqDeliveryTest, HandlerWithoutRfeIsUndoneWhenItLeftNoResumePc) {
  test_bios_set(kHandler, handler_plain);
  i_stat = 1;
  psx_check_interrupts_at(&cpu, kResume);
  ASSERT_EQ(g_log.calls, 1);
  // Mode 1 compares the EPC with the PC the handler left (0): no same-thread
  // restore, the handler's registers stay and SR is popped by the check.
  EXPECT_EQ(cpu.gpr[2], 0xBAD00002u);
  EXPECT_EQ(cpu.cop0[12], 0x401u);
}

struct CooldownCase {
  const char *name;
  uint32_t pending_lines;
  uint32_t ack;
  uint64_t cooldown;  // 0 = none
};

class IrqCooldownTest : public IrqDeliveryTest, public ::testing::WithParamInterface<CooldownCase> {};

TEST_P(IrqCooldownTest, NextDeliveryWaitsForTheCooldown) {
  const CooldownCase &c = GetParam();
  i_mask = 0x7FF;
  i_stat = c.pending_lines;
  g_ack_mask = c.ack;
  psx_check_interrupts_at(&cpu, kResume);
  ASSERT_EQ(g_log.calls, 1);
  uint64_t exit_cycle = psx_get_cycle_count();
  EXPECT_EQ(post_exception_cooldown_until, c.cooldown ? exit_cycle + c.cooldown : 0u);

  i_stat |= c.pending_lines;
  if (c.cooldown) {
    psx_cycle_count = exit_cycle + c.cooldown - 1;
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(g_log.calls, 1) << "still cooling down";
    EXPECT_EQ(psx_irq_last_outcome(), static_cast<uint32_t>(PSX_IRQ_OUTCOME_COOLDOWN));
    psx_cycle_count = exit_cycle + c.cooldown;
  }
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(g_log.calls, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IrqCooldownTest,
    ::testing::Values(CooldownCase{"nothing_acknowledged", 1u << 2, 0, 8192},
                      CooldownCase{"pads_acknowledged", 1u << 7, 1u << 7, 0},
                      CooldownCase{"pads_pending_other_acknowledged", (1u << 7) | (1u << 2), 1u << 2, 0},
                      CooldownCase{"other_line_acknowledged", 1u << 2, 1u << 2, 128}),
    [](const ::testing::TestParamInfo<CooldownCase> &i) { return std::string(i.param.name); });

// ---- The scenario list of the safe point, one case each ----

const uint32_t kThreadA = 0x80010000u;
const uint32_t kThreadB = 0x80020000u;
TestKernel g_kernel;
int g_after_first_check;
int g_after_second_check;
int g_thread_b_runs;
uint32_t g_tcb_after_defer;
uint32_t g_regs_after_defer[32];
uint32_t g_regs_at_first_check[32];

// Handler that makes thread B current and returns to EPC with RFE.
void handler_switches_to_b(CPUState *cpu) {
  record_entry(cpu);
  i_stat = 0;
  psx_sched_set_current_tcb(cpu, g_kernel.tcb(1));
  clobber(cpu);
  guest_rfe_return(cpu);
}

// Compiled code of thread A: an interrupt arrives at a block boundary, later
// a second block boundary is reached.
void thread_a_code(CPUState *cpu) {
  for (int i = 0; i < 32; ++i) g_regs_at_first_check[i] = cpu->gpr[i];
  i_stat = 1;
  psx_check_interrupts_at(cpu, kThreadA + 0x10);
  ++g_after_first_check;
  g_tcb_after_defer = psx_sched_current_tcb(cpu);
  for (int i = 0; i < 32; ++i) g_regs_after_defer[i] = cpu->gpr[i];
  psx_check_interrupts_at(cpu, kThreadA + 0x20);
  ++g_after_second_check;
  cpu->pc = 0;
}

void thread_b_code(CPUState *cpu) {
  ++g_thread_b_runs;
  cpu->pc = 0;
}

// Handler that reports a state restore: the restored PC is dispatched anew.
uint32_t g_restored_runs;
void handler_restores_state(CPUState *cpu) {
  record_entry(cpu);
  i_stat = 0;
  cpu->pc = 0x80030000u;
  psx_restore_state_escape();
}
void restored_code(CPUState *cpu) {
  ++g_restored_runs;
  guest_rfe_return(cpu);
}

struct Scenario {
  const char *name;
  void (*run)(IrqDeliveryTest *t, CPUState &cpu);
};

class IrqScenarioTest : public IrqDeliveryTest, public ::testing::WithParamInterface<Scenario> {
 public:
  using IrqDeliveryTest::expect_registers_restored;
  void env(const char *n, const char *v) { set_env(n, v); }
};

void run_ie_clear(IrqDeliveryTest *, CPUState &cpu) {
  cpu.cop0[12] = 0x400;  // IM2 without IEc
  i_stat = 1;
  uint32_t outcome = psx_irq_last_outcome();
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  psx_check_interrupts_at(&cpu, kResume);
  uint64_t after[6];
  psx_interrupt_check_path_diag(after);
  EXPECT_EQ(g_log.calls, 0);
  EXPECT_EQ(after[1], path[1] + 1) << "fast exit on SR";
  EXPECT_EQ(psx_irq_last_outcome(), outcome);
  EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);
}

void run_sentinel_epc(IrqDeliveryTest *t, CPUState &cpu) {
  test_bios_set(kHandler, handler_plain);
  psx_host_write_word(PSX_EXC_SENTINEL, 0x12345678u);
  i_stat = 1;
  psx_check_interrupts(&cpu);  // no resume PC known
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.epc, PSX_EXC_SENTINEL);
  EXPECT_EQ(g_log.reason, 3u);
  EXPECT_EQ(psx_read_word(PSX_EXC_SENTINEL), 0u) << "a NOP is stored at the sentinel";
  static_cast<IrqScenarioTest *>(t)->expect_registers_restored(false, false);
  EXPECT_EQ(cpu.cop0[12], 0x401u);
}

void run_delay_slot(IrqDeliveryTest *, CPUState &cpu) {
  i_stat = 1;
  int delivered = psx_check_interrupts_delay_slot(&cpu, 0x80010104u, 0x80010400u, 1, 0x24420001u);
  EXPECT_EQ(delivered, 1);
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.epc, 0x80010100u) << "EPC is the branch";
  EXPECT_EQ(g_log.cause & 0xC0000000u, 0xC0000000u) << "BD and branch-taken";
  EXPECT_EQ(g_log.cop0_6, 0x80010400u);
  EXPECT_EQ(interrupts_source_irq_slot_live(), 0);
  // Not taken: bit 30 stays clear.
  g_log = HandlerLog{};
  post_exception_cooldown_until = 0;
  i_stat = 1;
  EXPECT_EQ(psx_check_interrupts_delay_slot(&cpu, 0x80010104u, 0x80010400u, 0, 0x24420001u), 1);
  EXPECT_EQ(g_log.cause & 0xC0000000u, 0x80000000u);
  // Nothing pending: no delivery, and the prepared slot is no longer armed.
  EXPECT_EQ(psx_check_interrupts_delay_slot(&cpu, 0x80010104u, 0x80010400u, 0, 0), 0);
  EXPECT_EQ(source_irq_slot[0], 0u);
  EXPECT_EQ(g_log.calls, 1);
}

void setup_two_threads(CPUState &cpu) {
  g_kernel = test_kernel_install(0x80000200u, 0x80008000u, 2);
  test_kernel_set_tcb(g_kernel.tcb(0), PSX_TCB_IN_USE, kThreadA, 0x801FF000u);
  test_kernel_set_tcb(g_kernel.tcb(1), PSX_TCB_IN_USE, kThreadB, 0x801FE000u);
  psx_host_write_word(g_kernel.tcb(0) + 0x94, 0x404);  // SR as pushed: IEc, IM2 after the pop
  psx_host_write_word(g_kernel.tcb(1) + 0x94, 0x404);
  psx_sched_set_current_tcb(&cpu, g_kernel.tcb(0));
  psx_hle_scheduler_set_default(1);
  test_bios_set(kHandler, handler_switches_to_b);
  test_bios_set(kThreadA, thread_a_code);
  test_bios_set(kThreadB, thread_b_code);
  g_after_first_check = g_after_second_check = g_thread_b_runs = 0;
}

void run_deferred_switch(IrqDeliveryTest *, CPUState &cpu) {
  setup_two_threads(cpu);
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_scheduler_run(&cpu);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_after_first_check, 1) << "the interrupted thread continues";
  EXPECT_EQ(g_tcb_after_defer, g_kernel.tcb(0)) << "the switch waits";
  EXPECT_EQ(g_regs_after_defer[2], g_regs_at_first_check[2]) << "registers restored for the interrupted thread";
  EXPECT_EQ(g_regs_after_defer[29], g_regs_at_first_check[29]);
  EXPECT_EQ(g_after_second_check, 0) << "the next dispatchable check switched threads";
  EXPECT_EQ(g_thread_b_runs, 1);
  EXPECT_EQ(psx_read_word(g_kernel.tcb(0) + 0x88), kThreadA + 0x20) << "A resumes at the later check";
  EXPECT_EQ(psx_sched_current_tcb(&cpu), g_kernel.tcb(1));
  EXPECT_EQ(psx_defer_switch_pending(), 0u);
  EXPECT_EQ(g_sched_escape.code, static_cast<uint32_t>(PSX_SCHED_ESC_END));
}

void run_immediate_switch(IrqDeliveryTest *t, CPUState &cpu) {
  static_cast<IrqScenarioTest *>(t)->env("PSX_DEFER_SWITCH", "0");
  setup_two_threads(cpu);
  psx_scheduler_run(&cpu);
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_after_first_check, 0) << "left at once through the scheduler escape";
  EXPECT_EQ(g_thread_b_runs, 1);
  EXPECT_EQ(psx_defer_switch_pending(), 0u);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

void run_restore_in_handler(IrqDeliveryTest *t, CPUState &cpu) {
  test_bios_set(kHandler, handler_restores_state);
  test_bios_set(0x80030000u, restored_code);
  g_restored_runs = 0;
  i_stat = 1;
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_restored_runs, 1u) << "the restored PC is dispatched within the same check";
  const PsxIrqCtxRecord *r = psx_irqctx_record(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->restores, 1u);
  static_cast<IrqScenarioTest *>(t)->expect_registers_restored(false, false);
  EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_P(IrqScenarioTest, Behaves) { GetParam().run(this, cpu); }

INSTANTIATE_TEST_SUITE_P(SafePoint, IrqScenarioTest,
                         ::testing::Values(Scenario{"sr_iec_clear_fast_exit", run_ie_clear},
                                           Scenario{"sentinel_epc", run_sentinel_epc},
                                           Scenario{"delay_slot", run_delay_slot},
                                           Scenario{"deferred_switch", run_deferred_switch},
                                           Scenario{"immediate_switch_without_defer", run_immediate_switch},
                                           Scenario{"restore_inside_handler", run_restore_in_handler}),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace core_test
