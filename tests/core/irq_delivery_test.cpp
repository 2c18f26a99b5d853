// The interrupt safe point: delivery to the guest handler, register
// restore, cooldowns, the deferred thread switch and the handler escapes.
#include <cstdlib>

#include "core/fibers.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/module_hooks.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "guest_entry_fixture.h"

namespace core_test {
namespace {

using namespace kelvantor::test;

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
  test_bios_rfe_to_epc(cpu);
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

INSTANTIATE_TEST_SUITE_P(Rules, IrqCooldownTest,
                         ::testing::Values(CooldownCase{"nothing_acknowledged", 1u << 2, 0, 8192},
                                           CooldownCase{"pads_acknowledged", 1u << 7, 1u << 7, 0},
                                           CooldownCase{"pads_pending_other_acknowledged", (1u << 7) | (1u << 2),
                                                        1u << 2, 0},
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
  test_bios_rfe_to_epc(cpu);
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
  test_bios_rfe_to_epc(cpu);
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

namespace core_test {
namespace {

// ---- Nested delivery and the nesting gate ----

int g_nested_level;
int g_max_level;
uint32_t g_outcome_at_depth2;
void handler_reenables(CPUState *cpu) {
  ++g_nested_level;
  if (g_nested_level > g_max_level) g_max_level = g_nested_level;
  record_entry(cpu);
  if (g_nested_level == 1) {
    // The kernel re-enables interrupts while another line is pending.
    i_stat = 1u << 2;
    cpu->cop0[12] |= 1;
    psx_check_interrupts_at(cpu, kHandler + 0x40);
  } else {
    // At depth 2 nothing more is delivered.
    i_stat |= 1u << 3;
    cpu->cop0[12] |= 1;
    psx_check_interrupts_at(cpu, kHandler + 0x80);
    g_outcome_at_depth2 = psx_irq_last_outcome();
    i_stat = 0;
  }
  --g_nested_level;
  test_bios_rfe_to_epc(cpu);
}

TEST_F(IrqDeliveryTest, NestedDeliveryKeepsEachLevelsEscapePoint) {
  test_bios_set(kHandler, handler_reenables);
  g_nested_level = g_max_level = 0;
  i_mask = 0xFF;
  i_stat = 1;
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  EXPECT_EQ(g_max_level, 2);
  EXPECT_EQ(g_log.calls, 2);
  EXPECT_EQ(g_outcome_at_depth2, static_cast<uint32_t>(PSX_IRQ_OUTCOME_NESTED));
  EXPECT_EQ(exception_reentry_blocks, 1u);
  EXPECT_EQ(psx_exception_nest_depth(), 0);
  EXPECT_EQ(psx_get_in_exception(), 0);
  expect_registers_restored(false, false);
  EXPECT_EQ(cpu.cop0[12], 0x401u);
}

TEST_F(IrqDeliveryTest, DeliveryNeededGates) {
  struct Case {
    const char *name;
    uint32_t istat, imask, sr;
    uint64_t cooldown;
    int frozen;
    int want;
  } cases[] = {
      {"deliverable", 1, 1, 0x401, 0, 0, 1},    {"nothing pending", 2, 1, 0x401, 0, 0, 0},
      {"IEc clear", 1, 1, 0x400, 0, 0, 0},      {"IM2 clear", 1, 1, 0x001, 0, 0, 0},
      {"cooling down", 1, 1, 0x401, 500, 0, 0}, {"time frozen", 1, 1, 0x401, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    i_stat = c.istat;
    i_mask = c.imask;
    cpu.cop0[12] = c.sr;
    post_exception_cooldown_until = c.cooldown ? psx_get_cycle_count() + c.cooldown : 0;
    g_psx_guest_time_frozen = c.frozen;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), c.want);
    g_psx_guest_time_frozen = 0;
  }
  uint64_t diag[6];
  psx_interrupt_delivery_diag(diag);
  EXPECT_EQ(diag[1], 1u);  // need irq
  EXPECT_EQ(diag[2], 1u);  // nothing pending
  EXPECT_EQ(diag[3], 2u);  // SR
  EXPECT_EQ(diag[4], 1u);  // cooldown
}

TEST_F(IrqDeliveryTest, FrozenGuestTimeSkipsTheCheck) {
  i_stat = 1;
  g_psx_guest_time_frozen = 1;
  psx_check_interrupts_at(&cpu, kResume);
  g_psx_guest_time_frozen = 0;
  EXPECT_EQ(g_log.calls, 0);
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  EXPECT_EQ(path[0], 0u);
}

// ---- ChangeThread inside a handler ----

void handler_change_thread(CPUState *cpu) {
  record_entry(cpu);
  i_stat = 0;
  cpu->gpr[4] = 3;
  cpu->gpr[5] = g_kernel.tcb(1);
  cpu->pc = kHandler + 0x30;  // the SYSCALL in the handler
  psx_syscall(cpu, 0);
  ADD_FAILURE() << "the thread change leaves the handler";
  cpu->pc = 0;
}

TEST_F(IrqDeliveryTest, ChangeThreadInHandlerSwitchesAtOnce) {
  setup_two_threads(cpu);
  test_bios_set(kHandler, handler_change_thread);
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_scheduler_run(&cpu);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_after_first_check, 0) << "no deferral after a ChangeThread";
  EXPECT_EQ(g_thread_b_runs, 1);
  uint32_t stats[6];
  psx_changethread_in_handler_stats(stats);
  EXPECT_EQ(stats[0], 1u);
  EXPECT_EQ(stats[3], kThreadA + 0x10) << "first EPC";
  EXPECT_EQ(stats[4], g_kernel.tcb(1));
  EXPECT_EQ(psx_read_word(g_kernel.tcb(0) + 0x88), kHandler + 0x34) << "A resumes after the SYSCALL";
  EXPECT_EQ(psx_read_word(g_kernel.tcb(0) + 16), 1u) << "the call returns 1 when A resumes";
  EXPECT_EQ(psx_read_word(g_kernel.tcb(0) + 0x98) & 0x7Cu, 0x20u);
  EXPECT_EQ(psx_get_in_exception(), 0);
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// ---- An escape raised on a fiber that did not enter the handler ----

PsxFiber *g_handler_fiber;
int g_escape_back_in_owner;
void escape_from_other_fiber(void *) {
  psx_exception_longjmp();  // hands the escape to the owner and switches there
  ADD_FAILURE() << "the escape never comes back to this fiber";
  for (;;) psx_fiber_switch(g_handler_fiber);
}

void handler_on_owner_fiber(CPUState *cpu) {
  record_entry(cpu);
  i_stat = 0;
  g_handler_fiber = psx_fiber_current();
  PsxFiber *other = psx_fiber_create(0, escape_from_other_fiber, nullptr);
  psx_fiber_switch(other);
  // Back on the owner with the escape owed: complete it here.
  g_escape_back_in_owner = static_cast<int>(g_pending_exception_longjmp);
  cpu->pc = cpu->cop0[14];
  psx_exception_complete_owed_escape();
  ADD_FAILURE() << "the owed escape leaves the handler";
}

TEST_F(IrqDeliveryTest, EscapeRaisedOnAnotherFiberIsCompletedByTheOwner) {
  psx_fiber_convert_thread();
  test_bios_set(kHandler, handler_on_owner_fiber);
  g_escape_back_in_owner = 0;
  i_stat = 1;
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_escape_back_in_owner, 1);
  EXPECT_EQ(g_pending_exception_longjmp, 0u);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(psx_fiber_current(), g_handler_fiber);
}

// ---- Diagnostics, restore resync and the snapshot-safe test ----

TEST_F(IrqDeliveryTest, LastVblankContextIsLogged) {
  i_stat = 1;
  psx_check_interrupts_at(&cpu, kResume);
  ::testing::internal::CaptureStderr();
  interrupts_log_last_vblank_irqctx("load");
  interrupts_log_last_vblank_irqctx(nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("kelvantor: rb irqctx load vb seq=0 cyc=", 0), 0u) << err;
  EXPECT_NE(err.find("restored=1 same_thr=1 reason=1 exit_pc=80010010 epc=80010010 v0_exit=bad00002 "
                     "v0_saved=00001002"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kelvantor: rb irqctx ? vb"), std::string::npos) << err;
}

TEST_F(IrqDeliveryTest, ResyncAfterRestoreClearsDeliveryState) {
  i_stat = 1 << 2;
  i_mask = 1 << 2;
  psx_check_interrupts_at(&cpu, kResume);  // leaves a cooldown and latches
  ASSERT_EQ(psx_interrupt_cooldown_active(), 1);
  g_dirty_safe_resume_pc = 0x80010000u;
  g_cosim_dirty_pump_site = 3;
  g_rfe_escape_pending = 1;
  psx_irq_arm_compiled_resume_pc(0x80011000u);
  interrupts_resync_after_restore();
  EXPECT_EQ(psx_interrupt_cooldown_active(), 0);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  EXPECT_EQ(psx_last_irq_check_pc(), 0u);
  EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
  EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
  EXPECT_EQ(g_cosim_dirty_pump_site, 0u);
  EXPECT_EQ(g_rfe_escape_pending, 0u);
  uint64_t checks, cooldown, entries, blocks;
  uint32_t dispatches, in_exc;
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &blocks);
  EXPECT_EQ(checks, 0u);
  EXPECT_EQ(cooldown, 0u);
  EXPECT_EQ(entries, 1u) << "the entry count is history, not state";
  psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(IrqDeliveryTest, SnapshotSafeResumeContext) {
  struct Case {
    const char *name;
    uint32_t site, safe_pc, pc, host_calls;
    int32_t depth;
    int want;
  } cases[] = {
      {"no pump site", 0, 0, 0x80010000u, 0, 0, 1},
      {"host call in progress", 0, 0, 0x80010000u, 1, 0, 0},
      {"pump site at its PC", 1, 0x80010000u, 0xA0010000u, 0, 1, 1},
      {"pump site elsewhere", 1, 0x80010000u, 0x80010004u, 0, 1, 0},
      {"site 5 is not safe", 5, 0x80010000u, 0x80010000u, 0, 0, 0},
      {"nested dispatch", 2, 0x80010000u, 0x80010000u, 0, 2, 0},
      {"unaligned", 2, 0x80010002u, 0x80010002u, 0, 0, 0},
      {"unknown site", 7, 0x80010000u, 0x80010000u, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_cosim_dirty_pump_site = c.site;
    g_dirty_safe_resume_pc = c.safe_pc;
    g_psx_dispatch_depth = c.depth;
    psx_snapshot_host_call_restore(c.host_calls);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.want);
  }
  psx_snapshot_host_call_reset();
  psx_snapshot_host_call_end();
  EXPECT_EQ(psx_snapshot_host_call_depth(), 0u) << "never below 0";
  psx_snapshot_host_call_begin();
  EXPECT_EQ(psx_snapshot_host_call_depth(), 1u);
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;
  g_psx_dispatch_depth = 0;
  psx_snapshot_host_call_reset();
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// ---- Same-thread restore modes ----

struct ModeCase {
  const char *mode;
  bool kernel;  // a current thread that stays the same
  bool restored;
};

class SameThreadModeTest : public IrqDeliveryTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SameThreadModeTest, DecidesTheRestore) {
  const ModeCase &c = GetParam();
  set_env("PSX_SAME_THREAD_RESTORE", c.mode);
  if (c.kernel) {
    TestKernel k = test_kernel_install(0x80000200u, 0x80008000u, 1);
    psx_sched_set_current_tcb(&cpu, k.tcb(0));
  }
  i_stat = 1;
  psx_check_interrupts_at(&cpu, kResume);
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(cpu.gpr[2], c.restored ? 0x1002u : 0xBAD00002u);
  EXPECT_EQ(cpu.gpr[16], c.restored ? 0x1010u : 0xBAD00010u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SameThreadModeTest,
                         ::testing::Values(ModeCase{"0", true, false}, ModeCase{"1", false, true},
                                           ModeCase{"2", false, false}, ModeCase{"2", true, true},
                                           ModeCase{"3", false, false}, ModeCase{"3", true, true},
                                           ModeCase{"9", false, true} /* out of range: the default, mode 1 */),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                           return std::string("mode_") + i.param.mode +
                                  (i.param.kernel ? "_with_thread" : "_no_thread");
                         });

// ---- Bookkeeping a handler escape skips is put back ----

void handler_disturbs_and_escapes(CPUState *cpu) {
  record_entry(cpu);
  i_stat = 0;
  psx_snapshot_host_call_begin();
  psx_snapshot_host_call_begin();
  const ModCallContext busy = {3, 1, nullptr, cpu};
  mod_runtime_function_entry_context_restore(&busy);
  g_exec_phase = 1;
  ++g_psx_dispatch_depth;
  cpu->pc = cpu->cop0[14];
  psx_exception_longjmp();
}

TEST_F(IrqDeliveryTest, EscapeFromHandlerPutsBackWhatItSkipped) {
  test_bios_set(kHandler, handler_disturbs_and_escapes);
  psx_snapshot_host_call_begin();
  // A mod call is in progress: delivery saves and restores its context
  // through the service table.
  mod_runtime_services_install();
  const ModCallContext outer = {1, 0, nullptr, &cpu};
  mod_runtime_function_entry_context_restore(&outer);
  g_exec_phase = 2;
  g_psx_dispatch_depth = 1;
  i_stat = 1;
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(psx_snapshot_host_call_depth(), 1u);
  expect_registers_restored(false, false);
  const ModCallContext cleared = {0, 0, nullptr, nullptr};
  mod_runtime_function_entry_context_restore(&cleared);
  psx_snapshot_host_call_reset();
}

// Compiled code took the interrupt: its module's flush of pending cycles is
// installed below the safe point, and compiled code the handler runs installs
// its own. An escape from the handler abandons the handler's frames, not the
// code the interrupt was taken in: that code's stores must still commit its
// pending cycles first.
int g_below_flushes = 0, g_handler_flushes = 0;

void handler_runs_compiled_code_and_escapes(CPUState *cpu) {
  record_entry(cpu);
  i_stat = 0;
  g_overlay_flush_pending_cycles = [] { ++g_handler_flushes; };
  cpu->pc = cpu->cop0[14];
  psx_exception_longjmp();
}

TEST_F(IrqDeliveryTest, EscapeLeavesTheInterruptedCompiledCodesFlushInPlace) {
  test_bios_set(kHandler, handler_runs_compiled_code_and_escapes);
  const PsxOverlayFlushFn below = [] { ++g_below_flushes; };
  g_below_flushes = 0;
  g_overlay_flush_pending_cycles = below;
  g_exec_phase = 2;
  i_stat = 1;
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_overlay_flush_pending_cycles, below);
  // A store of the interrupted code commits its own pending cycles.
  const int before = g_below_flushes;
  psx_write_word(0x1F801080u, 0x8003D66Cu);
  EXPECT_EQ(g_below_flushes, before + 1);
  g_overlay_flush_pending_cycles = nullptr;
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

TEST_F(IrqDeliveryTest, DeferredSwitchFromATcbOutsideTheTableIsCancelled) {
  setup_two_threads(cpu);
  const uint32_t bogus = 0x80009004u;
  for (uint32_t i = 0; i < 0xA0; i += 4) psx_host_write_word(bogus + i, 0x77770000u + i);
  psx_sched_set_current_tcb(&cpu, bogus);
  cpu.pc = kThreadA;
  psx_scheduler_run(&cpu);  // no valid current thread: runs at the CPU's PC
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_after_first_check, 1);
  EXPECT_EQ(g_after_second_check, 1) << "the switch was cancelled, not made";
  EXPECT_EQ(g_thread_b_runs, 0);
  EXPECT_EQ(psx_defer_switch_pending(), 0u);
  EXPECT_EQ(psx_read_word(bogus + 0x88), 0x77770088u) << "no context written outside the table";
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// ---- RFE resumes through the scheduler ----

const uint32_t kElsewhere = 0x80050000u;
int g_elsewhere_runs;
int g_after_rfe;
void elsewhere_code(CPUState *cpu) {
  ++g_elsewhere_runs;
  cpu->pc = 0;
}

// The kernel returns to the EPC saved in the current TCB, which is not the
// EPC of this interrupt.
void handler_returns_to_saved_epc(CPUState *cpu) {
  record_entry(cpu);
  i_stat = 0;
  uint32_t tcb = psx_sched_current_tcb(cpu);
  psx_host_write_word(tcb + 0x88, kElsewhere);
  cpu->pc = kElsewhere;
  cpu->cop0[12] = (cpu->cop0[12] & ~0x3Fu) | ((cpu->cop0[12] >> 2) & 0xFu);
  psx_rfe_mark_escape();
  psx_rfe_escape_check(cpu);
}

void thread_a_interrupted(CPUState *cpu) {
  i_stat = 1;
  psx_check_interrupts_at(cpu, kThreadA + 0x10);
  ++g_after_rfe;
  cpu->pc = 0;
}

TEST_F(IrqDeliveryTest, HandlerReturningToAnotherSavedPcResumesThere) {
  setup_two_threads(cpu);
  test_bios_set(kHandler, handler_returns_to_saved_epc);
  test_bios_set(kThreadA, thread_a_interrupted);
  test_bios_set(kElsewhere, elsewhere_code);
  g_elsewhere_runs = g_after_rfe = 0;
  uint32_t escapes = psx_sched_escape_ring_seq();
  psx_scheduler_run(&cpu);
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_after_rfe, 0) << "the interrupted block does not continue";
  EXPECT_EQ(g_elsewhere_runs, 1);
  EXPECT_EQ(psx_sched_escape_ring_seq(), escapes + 1);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// Guest code run as a nested call executes RFE outside any handler.
void nested_rfe(CPUState *cpu) {
  cpu->pc = kElsewhere;
  psx_rfe_mark_escape();
  psx_rfe_escape_check(cpu);
  ++g_after_rfe;
  cpu->pc = 0;
}
void thread_a_calls_nested(CPUState *cpu) {
  psx_host_write_word(g_kernel.tcb(0) + 0x88, kElsewhere);
  psx_dispatch_call(cpu, 0x80060000u, kThreadA + 8);
  ++g_after_rfe;
  cpu->pc = 0;
}

TEST_F(IrqDeliveryTest, RfeOutsideAHandlerInNestedCodeResumesThroughTheScheduler) {
  setup_two_threads(cpu);
  test_bios_set(kThreadA, thread_a_calls_nested);
  test_bios_set(0x80060000u, nested_rfe);
  test_bios_set(kElsewhere, elsewhere_code);
  g_elsewhere_runs = g_after_rfe = 0;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(g_elsewhere_runs, 1);
  EXPECT_EQ(g_after_rfe, 0);
  EXPECT_EQ(g_rfe_escape_pending, 0u);
}

TEST_F(IrqDeliveryTest, RfeAtTopLevelOnlyClearsTheFlag) {
  // Dispatch depth 1 and no call unit: nothing to unwind.
  setup_two_threads(cpu);
  test_bios_set(kThreadA, nested_rfe);
  test_bios_set(kElsewhere, elsewhere_code);
  psx_host_write_word(g_kernel.tcb(0) + 0x88, kThreadA);
  g_elsewhere_runs = g_after_rfe = 0;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(g_after_rfe, 1) << "no escape: the code went on after the RFE";
  EXPECT_EQ(g_elsewhere_runs, 0);
  EXPECT_EQ(g_rfe_escape_pending, 0u);
}

}  // namespace
}  // namespace core_test
