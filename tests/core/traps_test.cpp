// System calls, BREAK, jumps to targets without a function, misaligned
// loads, the bail ledger and the tripwire.
#include <cstring>
#include <string>

#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "guest_entry_fixture.h"

namespace core_test {
namespace {

using namespace kelvantor::test;

class TrapsTest : public GuestEntryTest {
 protected:
  std::string fatal_of(void (*fn)(CPUState *), CPUState *c) {
    try {
      fn(c);
    } catch (const FatalHalt &h) {
      return h.what();
    }
    return "(no fatal stop)";
  }
};

TEST_F(TrapsTest, CriticalSectionCalls) {
  cpu.cop0[12] = 0x401;
  cpu.gpr[4] = 1;
  cpu.pc = 0x80010040u;
  EXPECT_EQ(psx_syscall(&cpu, 0), 0u);
  EXPECT_EQ(cpu.cop0[12], 0x400u);
  EXPECT_EQ(cpu.gpr[2], 1u) << "interrupts were enabled";
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 3u);
  cpu.gpr[4] = 1;
  cpu.pc = 0x80010040u;
  psx_syscall(&cpu, 0);
  EXPECT_EQ(cpu.gpr[2], 0u) << "already disabled";
  cpu.gpr[4] = 2;
  cpu.pc = 0x80010048u;
  psx_syscall(&cpu, 0);
  EXPECT_EQ(cpu.cop0[12], 0x401u);
  EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(TrapsTest, SyscallCommitsThePendingLoadFirst) {
  cpu.load_delay_reg = 4;
  cpu.load_delay_value = 2;  // the pending load decides the function: exit critical section
  cpu.gpr[4] = 7;
  cpu.cop0[12] = 0x400;
  cpu.pc = 0x80010040u;
  psx_syscall(&cpu, 0);
  EXPECT_EQ(cpu.cop0[12], 0x401u);
  EXPECT_EQ(cpu.load_delay_reg, 0u);
}

TEST_F(TrapsTest, CriticalSectionAsGuestException) {
  set_env("PSX_CRITICAL_SECTION_MODEL", "exception");
  cpu.cop0[12] = 0x401;
  cpu.cop0[13] = 0x8000047Cu;
  cpu.gpr[4] = 1;
  cpu.pc = 0x80010040u;
  EXPECT_EQ(psx_syscall(&cpu, 0), 1u);
  EXPECT_EQ(cpu.cop0[14], 0x80010040u);
  EXPECT_EQ(cpu.cop0[13], 0x00000420u) << "code 8, BD and old code cleared, IP kept";
  EXPECT_EQ(cpu.cop0[12], 0x404u);
  EXPECT_EQ(cpu.pc, 0x80000080u);
  cpu.cop0[12] = 0x400401u;  // BEV
  cpu.gpr[4] = 2;
  psx_syscall(&cpu, 0);
  EXPECT_EQ(cpu.pc, 0xBFC00180u);
}

TEST_F(TrapsTest, GuestExceptionModelRefusesANestedEntry) {
  set_env("PSX_SYSCALL_MODEL", "guest-exception");
  cpu.gpr[4] = 9;
  cpu.pc = 0x80010040u;
  in_exception = 1;
  EXPECT_EXIT(psx_syscall(&cpu, 0), ::testing::ExitedWithCode(1),
              "Guest syscall exception model: nested synchronous IRQ entry unsupported at 80010040");
  in_exception = 0;
  EXPECT_EQ(psx_guest_syscalls_active(), 1);
  cpu.cop0[12] = 0x401;
  EXPECT_EQ(psx_syscall(&cpu, 0), 1u);
  EXPECT_EQ(cpu.pc, 0x80000080u) << "outside a handler every SYSCALL enters the guest vector";
  EXPECT_EQ(cpu.cop0[14], 0x80010040u);
}

void syscall_seven(CPUState *c) {
  c->gpr[4] = 7;
  c->pc = 0x80010044u;
  psx_syscall(c, 0);
}

TEST_F(TrapsTest, SyscallWithoutHandlerStops) {
  psx_host_write_word(0x80000080u, 0);
  EXPECT_EQ(fatal_of(syscall_seven, &cpu), "SYSCALL 7 with no handler @ PC=0x80010044");
  EXPECT_EQ(crash_file(), "SYSCALL 7 with no handler @ PC=0x80010044\n");
}

uint32_t g_vector_epc, g_vector_cause, g_vector_sr;
void syscall_vector(CPUState *c) {
  g_vector_epc = c->cop0[14];
  g_vector_cause = c->cop0[13];
  g_vector_sr = c->cop0[12];
  c->gpr[2] = 0x5A5Au;
  c->pc = 0;  // the kernel's return path handled elsewhere
}

TEST_F(TrapsTest, OtherSyscallsRunTheGuestVector) {
  test_bios_write_vector_stub(0x80002000u);
  test_bios_set(0x80000080u, syscall_vector);
  cpu.cop0[12] = 0x401;
  cpu.gpr[4] = 7;
  cpu.pc = 0x80010044u;
  EXPECT_EQ(psx_syscall(&cpu, 0), 0u);
  EXPECT_EQ(g_vector_epc, 0x80010044u);
  EXPECT_EQ(g_vector_cause & 0x7Cu, 0x20u);
  EXPECT_EQ(g_vector_sr, 0x404u);
  EXPECT_EQ(cpu.gpr[2], 0x5A5Au);
}

struct StubCase {
  const char *name;
  std::vector<uint32_t> words;
  uint32_t want_pc;
  int reg;  // register expected to change (0 = none)
  uint32_t reg_value;
};

class JumpStubTest : public TrapsTest, public ::testing::WithParamInterface<StubCase> {};

TEST_P(JumpStubTest, FollowsTheStub) {
  const StubCase &c = GetParam();
  uint32_t at = 0x80030000u;
  for (size_t i = 0; i < c.words.size(); ++i) psx_host_write_word(at + 4u * static_cast<uint32_t>(i), c.words[i]);
  psx_host_write_word(0x80040008u, 0x80045678u);  // jump table entry 2
  cpu.gpr[9] = 0x8004ABCDu;                       // t1 for JR t1
  cpu.gpr[5] = 2;                                 // a1 indexes the jump table
  cpu.pc = 0x80010000u;
  psx_unknown_dispatch(&cpu, at, at & 0x1FFFFFFFu);
  EXPECT_EQ(cpu.pc, c.want_pc);
  if (c.reg) {
    EXPECT_EQ(cpu.gpr[c.reg], c.reg_value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stubs, JumpStubTest,
    ::testing::Values(
        StubCase{"j", {0x08012345u}, 0x80048D14u, 0, 0},
        StubCase{"jr", {0x01200008u, 0}, 0x8004ABCDu, 0, 0},
        StubCase{"lui_ori_jr", {0x3C088004u, 0x35081234u, 0x01000008u}, 0x80041234u, 0, 0},
        StubCase{"lui_addiu_jr", {0x3C088005u, 0x2508F000u, 0x01000008u}, 0x8004F000u, 0, 0},
        // lui t0,0x8004 / ori t0,t0,0 / sll t2,a1,2 / addu t0,t0,t2 / lw t0,0(t0) / jr t0
        StubCase{"jump_table", {0x3C088004u, 0x35080000u, 0x00055080u, 0x010A4021u, 0x8D080000u, 0x01000008u},
                 0x80045678u, 0, 0},
        // the same with an empty slot before the JR
        StubCase{"jump_table_gap",
                 {0x3C088004u, 0x35080000u, 0x00055080u, 0x010A4021u, 0x8D080000u, 0, 0x01000008u},
                 0x80045678u, 0, 0},
        // addiu t2,zero,0xB0 / jr t2 / addiu t1,zero,0x3D
        StubCase{"bios_call", {0x240A00B0u, 0x01400008u, 0x2409003Du}, 0x000000B0u, 9, 0x3Du},
        StubCase{"bios_call_negative_delay", {0x240A00A0u, 0x01400008u, 0x2409FFFFu}, 0x000000A0u, 9,
                 0xFFFFFFFFu}),
    [](const ::testing::TestParamInfo<StubCase> &i) { return std::string(i.param.name); });

void unknown_target(CPUState *c) { psx_unknown_dispatch(c, 0x80035000u, 0x00035000u); }
void misaligned_target(CPUState *c) { psx_unknown_dispatch(c, 0x80035002u, 0x00035002u); }

TEST_F(TrapsTest, UnknownTargetFailsFastByDefault) {
  cpu.gpr[31] = 0x80011111u;
  cpu.gpr[4] = 4;
  cpu.gpr[5] = 5;
  std::string msg = fatal_of(unknown_target, &cpu);
  EXPECT_EQ(msg.rfind("FAIL-FAST unknown dispatch: addr=0x80035000 phys=0x00035000 ra=0x80011111 a0=0x00000004 "
                      "a1=0x00000005 \xE2\x80\x94 see psx_last_run_report.json\n",
                      0),
            0u)
      << msg;
  EXPECT_EQ(crash_file(), msg + "\n");
}

TEST_F(TrapsTest, UnknownTargetSurvivesWhenAsked) {
  set_env("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");
  cpu.pc = 0x80010000u;
  psx_unknown_dispatch(&cpu, 0x80035000u, 0x00035000u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 4u);
  EXPECT_EQ(crash_file(), "");
}

TEST_F(TrapsTest, ZeroAndKernelTargetsReturn) {
  cpu.pc = 0x80010000u;
  psx_unknown_dispatch(&cpu, 0, 0);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 4u);
  g_pc0_reason = 0;
  cpu.pc = 0x80010000u;
  psx_unknown_dispatch(&cpu, 0x80000E10u, 0xE10u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 0u);
}

TEST_F(TrapsTest, SentinelTargetResumesAtTheAsyncRfePc) {
  g_async_rfe_resume_pc = 0x80012000u;
  uint64_t fires = g_async_rfe_fire_count;
  psx_unknown_dispatch(&cpu, PSX_EXC_SENTINEL, 0x48u);
  EXPECT_EQ(cpu.pc, 0x80012000u);
  EXPECT_EQ(g_sentinel_reach_async, 0x80012000u);
  EXPECT_EQ(g_async_rfe_fire_count, fires + 1);
}

TEST_F(TrapsTest, MisalignedTargetReport) {
  psx_host_write_word(0x80050000u, 0x80035002u);
  std::string msg = fatal_of(misaligned_target, &cpu);
  EXPECT_EQ(msg.rfind("DISPATCH FATAL: misaligned target 0x80035002\n  aligned form: 0x80035000\n", 0), 0u) << msg;
  EXPECT_NE(msg.find("\n  RAM scan for 0x80035002:\n    RAM[0x80050000] = 0x80035002\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("\n  RAM scan for 0x80035000:\n    (not found in live PSX RAM)\n"), std::string::npos) << msg;
  EXPECT_LT(msg.size(), 16384u);
}

void misaligned_load(CPUState *c) { psx_unaligned_access(c, 0x80020001u, 0x80010020u); }

TEST_F(TrapsTest, MisalignedLoadsAreReportedThreeTimes) {
  psx_host_write_word(0x800DFEE0u, 0x11u);
  psx_host_write_word(0x800DFF0Cu, 0xFFu);
  for (int i = 1; i <= 3; ++i) {
    std::string msg = fatal_of(misaligned_load, &cpu);
    EXPECT_EQ(msg.rfind("ADEL: addr=0x80020001 PC=0x80010020", 0), 0u) << msg;
    EXPECT_NE(msg.find("(hit #" + std::to_string(i) + ")\n  Callback table at 0x800DFEE0: [0]=0x00000011 [1]="),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("\n  Mask=0x000000FF s0="), std::string::npos) << msg;
  }
  EXPECT_EQ(fatal_of(misaligned_load, &cpu), "(no fatal stop)") << "a fourth report is ignored";
}


TEST_F(TrapsTest, BreakEntersTheGuestVectorInLowRam) {
  test_bios_write_vector_stub(0x80012000u);
  psx_host_write_word(0x80010020u, 0x0001234Du);  // BREAK 0x48D
  cpu.cop0[12] = 0x401;
  EXPECT_EQ(psx_break_enter_guest_vector(&cpu, 0x80010020u), 1);
  EXPECT_EQ(cpu.cop0[14], 0x80010020u);
  EXPECT_EQ(cpu.cop0[13] & 0x7Cu, 0x24u);
  EXPECT_EQ(cpu.cop0[12], 0x404u);
  EXPECT_EQ(cpu.pc, 0x80000080u);
  uint32_t stats[3];
  EXPECT_EQ(psx_break_guest_vector_stats(stats), 0x48Du);
  EXPECT_EQ(stats[0], 1u);
  EXPECT_EQ(stats[1], 0x80010020u);
}

void game_break(CPUState *c) { psx_game_break(c, 0x48D, 0x80010020u, 0); }

TEST_F(TrapsTest, BreakWithHandlerAboveLowRamStops) {
  test_bios_write_vector_stub(0x80200000u);  // bits 16-28 above 0x001F0000
  cpu.cop0[12] = 0x401;
  EXPECT_EQ(psx_break_enter_guest_vector(&cpu, 0x80010020u), 0);
  EXPECT_EQ(cpu.cop0[12], 0x401u) << "nothing changed";
  EXPECT_EQ(fatal_of(game_break, &cpu), "BREAK @ PC=0x80010020, code=0x0048D");
}

void overflow(CPUState *c) {
  c->pc = 0x80010030u;
  psx_arith_overflow(c);
}

TEST_F(TrapsTest, OverflowStops) { EXPECT_EQ(fatal_of(overflow, &cpu), "OVERFLOW @ PC=0x80010030"); }

TEST_F(TrapsTest, BailLedgerKeepsTheMostFrequentPair) {
  psx_bail_record(0x80010000u, 0x801FF000u, 0x80020000u, 0x801FE000u);
  for (int i = 0; i < 3; ++i) psx_bail_record(0x80011000u, 0x801FF100u, 0x80021000u, 0x801FE100u);
  psx_bail_record(0x80010000u, 0x801FF000u, 0x80020000u, 0x801FE000u);
  uint32_t ra, wild, ssp, gsp, unique;
  uint64_t count;
  psx_bail_ledger_top(&ra, &wild, &ssp, &gsp, &count, &unique);
  EXPECT_EQ(ra, 0x80011000u);
  EXPECT_EQ(wild, 0x80021000u);
  EXPECT_EQ(ssp, 0x801FF100u);
  EXPECT_EQ(gsp, 0x801FE100u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(unique, 2u);
  psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(TrapsTest, ReturnAddressTripwireLatchesOnce) {
  cpu.gpr[29] = 0x801FF000u;
  cpu.gpr[31] = 1;
  psx_ra_tripwire(&cpu, 1, 0x80010000u, 5);
  uint32_t out[6];
  EXPECT_EQ(psx_ra_tripwire_latched(out), 0) << "ra was already 1";
  psx_ra_tripwire(&cpu, 0x80012340u, 0x80010010u, 6);
  cpu.gpr[29] = 0;
  psx_ra_tripwire(&cpu, 0x80099990u, 0x80010020u, 7);
  ASSERT_EQ(psx_ra_tripwire_latched(out), 1);
  EXPECT_EQ(out[0], 6u);
  EXPECT_EQ(out[1], 0x80010010u);
  EXPECT_EQ(out[2], 0x80012340u);
  EXPECT_EQ(out[5], 0x801FF000u);
}

TEST_F(TrapsTest, LoadValueCommit) {
  cpu.load_delay_reg = 9;
  cpu.load_delay_value = 0x99u;
  cpu.load_delay_age = 1;
  cpu.gpr[0] = 5;
  psx_load_value_commit(&cpu);
  EXPECT_EQ(cpu.gpr[9], 0x99u);
  EXPECT_EQ(cpu.load_delay_reg, 0u);
  EXPECT_EQ(cpu.load_delay_age, 0u);
  EXPECT_EQ(cpu.gpr[0], 0u);
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

TEST_F(TrapsTest, ThreadChangeNeverReadsAnInvalidCurrentTcb) {
  psx_hle_scheduler_set_default(1);
  TestKernel k = test_kernel_install(0x80000200u, 0x80008000u, 2);
  test_kernel_set_tcb(k.tcb(1), PSX_TCB_IN_USE, 0x80020000u, 0x801FE000u);
  const uint32_t bogus = 0x80009004u;  // outside the table
  for (uint32_t i = 0; i < 0xA0; i += 4) psx_host_write_word(bogus + i, 0x77770000u + i);
  psx_sched_set_current_tcb(&cpu, bogus);
  cpu.cop0[12] = 0x404;
  cpu.cop0[14] = 0x80010044u;
  cpu.gpr[4] = 3;
  cpu.gpr[5] = k.tcb(1);
  cpu.gpr[16] = 0x1616u;
  cpu.pc = 0x80010040u;
  psx_syscall(&cpu, 0);
  EXPECT_EQ(cpu.pc, 0x80010044u) << "returns to EPC";
  EXPECT_EQ(cpu.cop0[12], 0x401u);
  EXPECT_EQ(cpu.gpr[16], 0x1616u) << "registers not loaded from the bogus address";
  EXPECT_EQ(psx_read_word(bogus + 8 + 4 * 16), 0x77770000u + 8 + 4 * 16) << "nothing written there";
  EXPECT_EQ(psx_sched_current_tcb(&cpu), bogus);
}

}  // namespace
}  // namespace core_test
