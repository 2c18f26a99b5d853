// The scheduler loop, TCB contexts, thread changes by SYSCALL (with the
// kernel-scheduler shortcut and with fibers), resumes and fatal stops.
#include <cstring>
#include <string>
#include <vector>

#include "core/fibers.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "guest_entry_fixture.h"

namespace core_test {
namespace {

using namespace kelvantor::test;

const uint32_t kA = 0x80010000u, kA2 = 0x80010500u, kB = 0x80020000u, kC = 0x80040000u;
TestKernel g_k;
std::vector<uint32_t> *g_order;
uint32_t g_seen_sp, g_seen_k0, g_seen_sr, g_seen_hi;

void note(CPUState *cpu) { g_order->push_back(cpu->pc); }
void ret(CPUState *cpu) {
  note(cpu);
  cpu->pc = 0;
}
void ret_recording_context(CPUState *cpu) {
  g_seen_sp = cpu->gpr[29];
  g_seen_k0 = cpu->gpr[26];
  g_seen_sr = cpu->cop0[12];
  g_seen_hi = cpu->hi;
  ret(cpu);
}

class SchedulerTest : public GuestEntryTest {
 protected:
  void SetUp() override {
    GuestEntryTest::SetUp();
    g_order = &order;
  }
  void two_threads() {
    g_k = test_kernel_install(0x80000200u, 0x80008000u, 3);
    test_kernel_set_tcb(g_k.tcb(0), PSX_TCB_IN_USE, kA, 0x801FF000u);
    test_kernel_set_tcb(g_k.tcb(1), PSX_TCB_IN_USE, kB, 0x801FE000u);
    psx_sched_set_current_tcb(&cpu, g_k.tcb(0));
  }
  std::vector<uint32_t> order;
};

TEST_F(SchedulerTest, WithoutThreadTableDispatchesAtTheCpuPc) {
  test_bios_set(kC, ret);
  cpu.pc = kC;
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, std::vector<uint32_t>{kC});
  EXPECT_EQ(g_sched_escape.code, static_cast<uint32_t>(PSX_SCHED_ESC_END));
  EXPECT_EQ(g_in_scheduler_run, 0);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
}

TEST_F(SchedulerTest, ThreadTableLoadsTheCurrentThreadsContext) {
  two_threads();
  psx_host_write_word(g_k.tcb(0) + 0x94, 0x00000404u);  // SR as pushed on exception entry
  psx_host_write_word(g_k.tcb(0) + 0x8C, 0x11112222u);
  test_bios_set(kA, ret_recording_context);
  cpu.pc = kC;  // ignored: the thread's resume PC wins
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, std::vector<uint32_t>{kA});
  EXPECT_EQ(g_seen_sp, 0x801FF000u);
  EXPECT_EQ(g_seen_k0, kA) << "k0 holds the resume PC";
  EXPECT_EQ(g_seen_sr, 0x401u) << "SR popped";
  EXPECT_EQ(g_seen_hi, 0x11112222u);
}

TEST_F(SchedulerTest, InvalidCurrentTcbIsNeverUsed) {
  g_k = test_kernel_install(0x80000200u, 0x80008000u, 2);
  psx_host_write_word(0x80000200u, g_k.tcb(1) + 4);  // not on a TCB boundary
  test_bios_set(kC, ret);
  cpu.pc = kC;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, std::vector<uint32_t>{kC});
}

// Thread A asks the kernel to change to thread B.
void thread_a_change_to_b(CPUState *cpu) {
  note(cpu);
  cpu->gpr[4] = 3;
  cpu->gpr[5] = g_k.tcb(1);
  cpu->gpr[31] = kA2;
  cpu->gpr[29] = 0x801FF000u;
  cpu->pc = 0x80010040u;  // the SYSCALL
  psx_syscall(cpu, 0);
  // Only with fibers does the call come back here.
  g_order->push_back(0xA0A0A0A0u);
  g_seen_sp = cpu->gpr[29];
  g_seen_k0 = g_pc0_reason;
  g_seen_hi = cpu->pc;
  cpu->pc = 0;
}

PsxFiber *g_b_fiber;
void thread_b_on_own_stack(CPUState *cpu) {
  g_b_fiber = psx_fiber_current();
  ret(cpu);
}

TEST_F(SchedulerTest, SyscallThreadChangeWithKernelSchedulerShortcut) {
  psx_hle_scheduler_set_default(1);
  two_threads();
  test_bios_set(kA, thread_a_change_to_b);
  test_bios_set(kB, ret);
  test_bios_set(kA2, ret);
  uint32_t escapes = psx_sched_escape_ring_seq();
  EscapeBookkeeping before = capture_escape_bookkeeping();
  psx_scheduler_run(&cpu);
  EXPECT_EQ(diff_escape_bookkeeping(before, capture_escape_bookkeeping()), "");
  // A escapes (code 1) into B; B returns to the top, so the scheduler goes
  // back to A, which resumes at its return address.
  EXPECT_EQ(order, (std::vector<uint32_t>{kA, kB, kA2}));
  EXPECT_EQ(psx_read_word(g_k.tcb(0) + 0x88), kA2);
  EXPECT_EQ(psx_sched_current_tcb(&cpu), g_k.tcb(0));
  EXPECT_EQ(psx_sched_escape_ring_seq(), escapes + 2);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(SchedulerTest, SyscallThreadChangeOnFibersSwitchesAndComesBack) {
  psx_hle_scheduler_set_default(0);
  set_env("PSX_FIBER_STACK_KB", "256");
  two_threads();
  test_bios_set(kA, thread_a_change_to_b);
  test_bios_set(kB, thread_b_on_own_stack);
  g_b_fiber = nullptr;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, (std::vector<uint32_t>{kA, kB, 0xA0A0A0A0u}));
  ASSERT_NE(g_b_fiber, nullptr);
  EXPECT_NE(g_b_fiber, psx_fiber_main()) << "B ran on its own fiber";
  EXPECT_EQ(psx_fiber_current(), psx_fiber_main());
  EXPECT_EQ(psx_fiber_stack_size(g_b_fiber), 256u * 1024u);
  EXPECT_EQ(g_seen_sp, 0x801FF000u) << "A's context reloaded";
  EXPECT_EQ(g_seen_k0, 2u) << "zero-PC reason: return from a fiber thread change";
  EXPECT_EQ(g_seen_hi, 0u);
  EXPECT_EQ(psx_sched_current_tcb(&cpu), g_k.tcb(0));
  PsxHostThread *b = psx_find_host_thread(g_k.tcb(1));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->restart, 1u) << "B's thread function returned";
}

// Threads that hand control back and forth on fibers: A changes to B, B
// changes back to A, A changes to B again (B resumes inside its own call),
// and B finally returns, which goes back to A.
int g_a_rounds;
void ping_a(CPUState *cpu) {
  g_order->push_back(0xA0u);
  for (g_a_rounds = 0; g_a_rounds < 2; ++g_a_rounds) {
    cpu->gpr[4] = 3;
    cpu->gpr[5] = g_k.tcb(1);
    cpu->gpr[31] = kA2;
    cpu->pc = 0x80010040u;
    psx_syscall(cpu, 0);
    g_order->push_back(0xA1u + static_cast<uint32_t>(g_a_rounds));
  }
  cpu->pc = 0;
}
void pong_b(CPUState *cpu) {
  g_order->push_back(0xB0u);
  cpu->gpr[4] = 3;
  cpu->gpr[5] = g_k.tcb(0);
  cpu->gpr[31] = 0x80020500u;
  cpu->pc = 0x80020040u;
  psx_syscall(cpu, 0);
  g_order->push_back(0xB1u);
  cpu->pc = 0;
}

TEST_F(SchedulerTest, FiberThreadsResumeInsideTheirOwnCalls) {
  psx_hle_scheduler_set_default(0);
  set_env("PSX_FIBER_STACK_KB", "256");
  two_threads();
  test_bios_set(kA, ping_a);
  test_bios_set(kB, pong_b);
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, (std::vector<uint32_t>{0xA0u, 0xB0u, 0xA1u, 0xB1u, 0xA2u}));
  EXPECT_EQ(psx_fiber_current(), psx_fiber_main());
  EXPECT_EQ(psx_sched_current_tcb(&cpu), g_k.tcb(0));
}

// ---- A 33rd distinct guest thread on fibers ----

PsxFiber *g_test_main_fiber;
std::string *g_halt_message;
void halt_to_test_fiber(const char *message) {
  *g_halt_message = message;
  psx_fiber_switch(g_test_main_fiber);
  std::abort();  // never resumed
}

// Thread i changes to thread i + 1 (all thirty-three TCBs in use).
void chain_to_next_thread(CPUState *cpu) {
  uint32_t me = psx_sched_current_tcb(cpu);
  uint32_t index = (me - g_k.base) / 192u;
  g_order->push_back(index);
  cpu->gpr[4] = 3;
  cpu->gpr[5] = g_k.tcb(index + 1);
  cpu->gpr[31] = 0x80050000u;
  cpu->pc = 0x80060000u;
  psx_syscall(cpu, 0);
  cpu->pc = 0;
}

void driver(void *arg) {
  CPUState *cpu = static_cast<CPUState *>(arg);
  psx_dispatch(cpu, 0x80070000u);
  psx_fiber_switch(g_test_main_fiber);
}

TEST_F(SchedulerTest, ThirtyThirdThreadFillsTheFiberTable) {
  psx_hle_scheduler_set_default(0);
  set_env("PSX_FIBER_STACK_KB", "256");
  g_k = test_kernel_install(0x80000200u, 0x80008000u, 34);
  for (uint32_t i = 0; i < 34; ++i) test_kernel_set_tcb(g_k.tcb(i), PSX_TCB_IN_USE, 0x80070000u, 0x801F0000u);
  psx_sched_set_current_tcb(&cpu, g_k.tcb(0));
  test_bios_set(0x80070000u, chain_to_next_thread);
  std::string message;
  g_halt_message = &message;
  g_test_main_fiber = psx_fiber_convert_thread();
  psx_fatal_halt_set_hook(halt_to_test_fiber);
  PsxFiber *d = psx_fiber_create(256 * 1024, driver, &cpu);
  ASSERT_NE(d, nullptr);
  psx_fiber_switch(d);
  EXPECT_EQ(message, "BIOS thread fiber table full");
  EXPECT_EQ(crash_file(), "BIOS thread fiber table full\n");
  ASSERT_EQ(order.size(), 32u) << "threads 0 to 31 ran; the 33rd never started";
  EXPECT_EQ(order.back(), 31u);
}

// ---- Escapes and resumes ----

void resume_elsewhere(CPUState *cpu) {
  note(cpu);
  psx_scheduler_resume_at(kC);
  g_order->push_back(0xDEADu);  // never reached
}

TEST_F(SchedulerTest, ResumeAtContinuesAtThePcAfterAnEdgeCheck) {
  test_bios_set(kA, resume_elsewhere);
  test_bios_set(kC, ret);
  cpu.pc = kA;
  uint64_t before[6], after[6];
  psx_interrupt_check_path_diag(before);
  psx_scheduler_run(&cpu);
  psx_interrupt_check_path_diag(after);
  EXPECT_EQ(order, (std::vector<uint32_t>{kA, kC}));
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
  EXPECT_EQ(after[0], before[0] + 1) << "one interrupt check before the first dispatch";
  EXPECT_EQ(psx_last_irq_check_pc(), kC);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), kC);
}

void ask_for_lobby(CPUState *cpu) {
  note(cpu);
  psx_request_return_to_lobby();
  g_order->push_back(0xDEADu);
}

TEST_F(SchedulerTest, ReturnToLobbyLeavesTheLoop) {
  test_bios_set(kA, ask_for_lobby);
  cpu.pc = kA;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, std::vector<uint32_t>{kA});
  EXPECT_EQ(g_sched_escape.code, static_cast<uint32_t>(PSX_SCHED_ESC_LOBBY));
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
  EXPECT_EQ(g_in_scheduler_run, 0);
  psx_clear_return_to_lobby();
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);
  psx_request_return_to_lobby();  // outside the loop: only noted
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
}

struct FatalCase {
  const char *name;
  void (*run)(CPUState &cpu);
  const char *message;
};

void fatal_resume_zero(CPUState &) { psx_scheduler_resume_at(0); }
void fatal_resume_sentinel(CPUState &) { psx_scheduler_resume_at(PSX_EXC_SENTINEL); }
void fatal_tcb_resume_zero(CPUState &cpu) {
  TestKernel k = test_kernel_install(0x80000200u, 0x80008000u, 2);
  test_kernel_set_tcb(k.tcb(1), PSX_TCB_IN_USE, 0, 0);
  psx_sched_set_current_tcb(&cpu, k.tcb(1));
  psx_scheduler_run(&cpu);
}
void fatal_tcb_resume_sentinel(CPUState &cpu) {
  TestKernel k = test_kernel_install(0x80000200u, 0x80008000u, 2);
  test_kernel_set_tcb(k.tcb(0), PSX_TCB_IN_USE, PSX_EXC_SENTINEL, 0);
  psx_sched_set_current_tcb(&cpu, k.tcb(0));
  psx_scheduler_run(&cpu);
}
void fatal_save_sentinel(CPUState &cpu) { psx_save_context_to_tcb(&cpu, 0x80008000u, PSX_EXC_SENTINEL); }

class SchedulerFatalTest : public SchedulerTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(SchedulerFatalTest, StopsWithTheCrashFile) {
  const FatalCase &c = GetParam();
  std::string got;
  try {
    c.run(cpu);
    FAIL() << "no fatal stop";
  } catch (const FatalHalt &h) {
    got = h.what();
  }
  EXPECT_EQ(got, c.message);
  EXPECT_EQ(crash_file(), std::string(c.message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SchedulerFatalTest,
    ::testing::Values(
        FatalCase{"resume_at_zero", fatal_resume_zero, "savestate restore: non-dispatchable resume PC 0x00000000"},
        FatalCase{"resume_at_sentinel", fatal_resume_sentinel,
                  "savestate restore: non-dispatchable resume PC 0x80000048"},
        FatalCase{"tcb_resume_zero", fatal_tcb_resume_zero,
                  "scheduler: TCB 0x800080C0 has non-dispatchable resume PC 0x00000000"},
        FatalCase{"tcb_resume_sentinel", fatal_tcb_resume_sentinel,
                  "fatal: exception sentinel 0x80000048 persisted in TCB 0x80008000 resume PC "
                  "(restore_context_from_tcb)"},
        FatalCase{"save_sentinel", fatal_save_sentinel,
                  "fatal: exception sentinel 0x80000048 persisted in TCB 0x80008000 resume PC "
                  "(save_context_to_tcb)"}),
    [](const ::testing::TestParamInfo<FatalCase> &i) { return std::string(i.param.name); });

TEST_F(SchedulerTest, CrashFileReplacesAnOldOne) {
  psx_write_crash_file("first line\nsecond");
  psx_write_crash_file("only this");
  EXPECT_EQ(crash_file(), "only this\n");
}

TEST_F(SchedulerTest, ContextSaveAndLoadRoundTrip) {
  g_k = test_kernel_install(0x80000200u, 0x80008000u, 1);
  for (int i = 1; i < 32; ++i) cpu.gpr[i] = 0x100u * static_cast<uint32_t>(i);
  cpu.hi = 0x77u;
  cpu.lo = 0x88u;
  cpu.cop0[12] = 0x401u;
  cpu.cop0[13] = 0x400u;
  psx_save_context_to_tcb(&cpu, g_k.tcb(0), 0x80012340u);
  EXPECT_EQ(psx_read_word(g_k.tcb(0) + 16), 0x200u) << "register 2 at offset 16";
  EXPECT_EQ(psx_read_word(g_k.tcb(0) + 8 + 4 * 26), 0u) << "k0 is not saved";
  EXPECT_EQ(psx_read_word(g_k.tcb(0) + 0x94), 0x404u) << "SR stored as pushed";
  CPUState other{};
  other.read_word = psx_read_word;
  other.write_word = psx_write_word;
  EXPECT_EQ(psx_restore_context_from_tcb(&other, g_k.tcb(0)), 0x80012340u);
  for (int i = 1; i < 32; ++i) {
    uint32_t want = i == 26 ? 0x80012340u : cpu.gpr[i];
    EXPECT_EQ(other.gpr[i], want) << i;
  }
  EXPECT_EQ(other.hi, 0x77u);
  EXPECT_EQ(other.lo, 0x88u);
  EXPECT_EQ(other.cop0[12], 0x401u);
  EXPECT_EQ(other.cop0[13], 0x400u);
}

// ---- Snapshot record and the switch ----

std::vector<uint8_t> record(uint32_t tcb, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  std::vector<uint8_t> v(16);
  uint32_t w[4] = {tcb, r1, r2, r3};
  std::memcpy(v.data(), w, 16);
  return v;
}

TEST_F(SchedulerTest, SnapshotRecordRoundTripAndRefusals) {
  g_k = test_kernel_install(0x80000200u, 0x80008000u, 3);
  std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200);
  struct Case {
    const char *name;
    std::vector<uint8_t> rec;
    uint32_t size;
    int ok;
  } cases[] = {
      {"no return thread", record(0), 16, 1},
      {"valid return thread", record(g_k.tcb(2)), 16, 1},
      {"reserved word set", record(g_k.tcb(1), 0, 1), 16, 0},
      {"between two TCBs", record(g_k.tcb(1) + 4), 16, 0},
      {"past the table", record(g_k.tcb(3)), 16, 0},
      {"short record", record(0), 15, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psx_scheduler_snapshot_validate(c.rec.data(), c.size, ram.data(), static_cast<uint32_t>(ram.size())),
              c.ok);
    g_sched_return_tcb = 0xABCDu;
    g_sched_top_level_resume = 1;
    EXPECT_EQ(psx_scheduler_snapshot_read(c.rec.data(), c.size, &cpu), c.ok);
    if (c.ok) {
      uint32_t tcb;
      std::memcpy(&tcb, c.rec.data(), 4);
      EXPECT_EQ(g_sched_return_tcb, tcb);
      EXPECT_EQ(g_sched_top_level_resume, 0);
      uint8_t out[16];
      EXPECT_EQ(psx_scheduler_snapshot_write(out, 16), 1);
      EXPECT_EQ(std::memcmp(out, c.rec.data(), 16), 0);
    } else {
      EXPECT_EQ(g_sched_return_tcb, 0xABCDu) << "a refused record changes nothing";
      EXPECT_EQ(g_sched_top_level_resume, 1);
    }
  }
  // A RAM image too short to hold the kernel words cannot vouch for a thread.
  std::vector<uint8_t> valid = record(g_k.tcb(1));
  EXPECT_EQ(psx_scheduler_snapshot_validate(valid.data(), 16, ram.data(), 0x100), 0);
}

TEST_F(SchedulerTest, HleSchedulerSwitch) {
  struct Case {
    const char *value;  // null = unset
    int default_on;
    int want;
  } cases[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"", 1, 1}, {"00", 1, 0}, {"0", 1, 0}, {"1", 0, 1}, {"yes", 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) set_env("PSX_HLE_SCHEDULER", c.value);
    else {
      unsetenv("PSX_HLE_SCHEDULER");
      forget_switches();
    }
    psx_hle_scheduler_set_default(c.default_on);
    EXPECT_EQ(psx_hle_scheduler_enabled(), c.want);
  }
}

}  // namespace
}  // namespace core_test
