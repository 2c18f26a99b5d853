// Interpreted dispatch: which PCs it accepts, how blocks end (return to the
// caller, refused words, the instruction guard), the recursion guard, the
// exception-return sentinel, interpreted calls and the guest-span runner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/interp_report.h"
#include "mods/mod_runtime.h"
#include "interp_fixture.h"
#include "support/test_bios.h"

namespace core_test {
namespace {

using namespace mips;

[[noreturn]] void throw_runtime_halt(const char *message) { throw std::runtime_error(message); }

class Dispatch : public InterpTest {
 protected:
  static constexpr uint32_t kReturn = 0x80100200u;
  void SetUp() override {
    InterpTest::SetUp();
    g_psx_icache_active = 0;
    saved_text_lo_ = g_text_image_lo;
    saved_floor_ = g_overlay_region_floor;
    g_text_image_lo = 0x30000;
    g_overlay_region_floor = 0x100000;
    old_hook_ = psx_fatal_halt_set_hook(throw_runtime_halt);
    cpu.gpr[31] = kReturn;
  }
  void TearDown() override {
    unsetenv("PSX_RECURSION_LIMIT");
    psx_fatal_halt_set_hook(old_hook_);
    g_text_image_lo = saved_text_lo_;
    g_overlay_region_floor = saved_floor_;
    g_async_rfe_resume_pc = 0;
    dirty_ram_dispatch_reset_for_tests();
    InterpTest::TearDown();
  }
  // Code placed straight into RAM, so that no store marks its page.
  void raw_code(uint32_t at, std::initializer_list<uint32_t> words) {
    uint8_t *ram = memory_get_ram_ptr();
    for (uint32_t w : words) {
      std::memcpy(ram + ((at & 0x1FFFFFFFu) & g_psx_ram_mask), &w, 4);
      at += 4;
    }
  }
  uint32_t saved_text_lo_ = 0, saved_floor_ = 0;
  PsxFatalHaltHook old_hook_ = nullptr;
};

TEST_F(Dispatch, AcceptanceOfAPc) {
  const uint32_t ret = jr(31);
  struct Case {
    const char *what;
    uint32_t pc;
    uint32_t word;
    int handled;
  } cases[] = {
      {"overlay region (dirty)", 0x80100000u, ret, 1},
      {"between 0x10000 and the game text", 0x80020000u, ret, 1},
      {"clean game text", 0x80050000u, ret, 0},
      {"clean kernel area", 0x80008000u, ret, 0},
      {"BIOS ROM", 0xBFC00000u, ret, 0},
      {"outside RAM", 0x9F000000u, ret, 0},
      {"dirty page whose first word is refused", 0x80100000u, 0xFFFFFFFFu, 0},
  };
  for (const auto &c : cases) {
    if ((c.pc & 0x1FFFFFFFu) < 0x00800000u) raw_code(c.pc, {c.word, nop()});
    const uint64_t aborts = g_dirty_ram_aborts;
    cpu.pc = 0xDEAD;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, c.pc, kReturn), c.handled) << c.what;
    if (c.handled) {
      EXPECT_EQ(cpu.pc, kReturn) << c.what;
    } else {
      EXPECT_EQ(cpu.pc, 0xDEADu) << c.what << ": nothing ran";
    }
    EXPECT_EQ(g_dirty_ram_aborts - aborts, c.word == 0xFFFFFFFFu ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(g_exec_phase, 0);
  EXPECT_EQ(g_dirty_interp_active, 0);
}

TEST_F(Dispatch, FunctionReturningToTheCallerEndsTheDispatch) {
  code({addiu(2, 0, 5), jr(31), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(cpu.pc, kReturn);
  EXPECT_EQ(cpu.gpr[2], 5u);
  EXPECT_EQ(g_dirty_ram_blocks_run, 1u);
  EXPECT_EQ(g_dirty_interp_chain_target, kReturn);
  ASSERT_NE(g_dirty_ram_pc_table, nullptr);
  ASSERT_NE(g_dirty_ram_dispatch_pc_bitmap, nullptr);
  const uint32_t word = (kCode & 0x1FFFFFFFu) >> 2;
  EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[word >> 5] & (1u << (word & 31)), 0u);
  EXPECT_NE(g_dirty_ram_dispatch_seg_bitmap[1][word >> 5] & (1u << (word & 31)), 0u) << "KSEG0 plane";
  EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2][word >> 5] & (1u << (word & 31)), 0u);
}

TEST_F(Dispatch, StraightLineReturnAddressEndsTheBlock) {
  code({addiu(2, 0, 1), addiu(2, 2, 1), addiu(2, 2, 1)});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  EXPECT_EQ(cpu.pc, kCode + 8);
  EXPECT_EQ(cpu.gpr[2], 2u);
}

TEST_F(Dispatch, PcTableCountsDispatchesAndChecksOutsideAChain) {
  code({addiu(2, 0, 1), addiu(2, 2, 1), jr(31), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 4), 1);
  EXPECT_EQ(g_dirty_interp_chain_target, kCode + 4);
  // Continuing the chain at kCode + 4: counted, but no resident check.
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode + 4, kReturn), 1);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode + 4, kReturn), 1);
  const PcStatEntry *e = nullptr;
  for (uint32_t i = 0; i < PSX_PC_TABLE_ENTRIES && !e; ++i)
    if (g_dirty_ram_pc_table[i].pc == ((kCode + 4) & 0x1FFFFFFFu)) e = &g_dirty_ram_pc_table[i];
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->hits, 2u);
  EXPECT_EQ(e->entries, 1u);
  EXPECT_EQ(e->insns, 4u) << "two block-loop steps credited per block (the delay slot rides with its branch)";
  EXPECT_EQ(e->last_caller_ra, kReturn);
}

TEST_F(Dispatch, UndefinedOpcodeFirstRefusedMidBlockRecorded) {
  const uint32_t undefined = 0x3Bu << 26;
  code({undefined});
  EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 0);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock, 0u);

  code({nop(), addiu(2, 0, 3), undefined, nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(cpu.pc, 0u) << "continues as after a normal return";
  EXPECT_EQ(g_dirty_ram_unsupported_midblock, 1u);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "primary opcode");
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 8);
  EXPECT_EQ(g_dirty_ram_last_unsupported_insn, undefined);
  EXPECT_EQ(g_dirty_ram_last_unsupported_entry, kCode);
  EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 2u);
  EXPECT_EQ(g_pczero_count, 1u);
  EXPECT_EQ(g_pczero_latched.latched, 1u);
  EXPECT_EQ(g_pczero_latched.pc, kCode);
  EXPECT_EQ(g_pczero_latched.ra, kReturn);
  // Only the first occurrence is latched.
  code({nop(), undefined}, kCode + 0x40);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode + 0x40, kReturn), 1);
  EXPECT_EQ(g_pczero_count, 2u);
  EXPECT_EQ(g_pczero_latched.pc, kCode);
}

TEST_F(Dispatch, InstructionGuardBreaksAnEndlessLoop) {
  code({beq(0, 0, -1), addiu(5, 5, 1)});
  cpu.gpr[5] = 0;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(cpu.gpr[5], 1000000u);
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(g_dirty_ram_guard_yields, 1u);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode);
  EXPECT_EQ(g_dirty_interp_chain_target, kCode);
  EXPECT_EQ(g_dirty_ram_insns_run, 2000000u) << "branch and delay slot each count";
}

TEST_F(Dispatch, RecursionGuard) {
  code({jr(31), nop()});
  struct Case {
    const char *limit;  // null = unset
    int32_t depth;
    bool halts;
  } cases[] = {{nullptr, 256, false}, {nullptr, 257, true}, {"10", 32, false},
               {"10", 33, true},      {"100", 100, false},  {"100", 101, true}};
  for (const auto &c : cases) {
    dirty_ram_dispatch_reset_for_tests();
    if (c.limit)
      setenv("PSX_RECURSION_LIMIT", c.limit, 1);
    else
      unsetenv("PSX_RECURSION_LIMIT");
    g_psx_dispatch_depth = c.depth;
    std::string message;
    try {
      dirty_ram_dispatch(&cpu, kCode, kReturn);
    } catch (const std::runtime_error &e) {
      message = e.what();
    }
    g_psx_dispatch_depth = 0;
    EXPECT_EQ(!message.empty(), c.halts) << (c.limit ? c.limit : "unset") << " " << c.depth;
    if (c.halts) {
      EXPECT_EQ(message.rfind("dispatch recursion guard tripped", 0), 0u) << message;
    }
  }
}

TEST_F(Dispatch, ExceptionReturnSentinel) {
  cpu.pc = 0x1234;
  EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000048u, kReturn), 1);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_sentinel_reach_dirty, 1u);
  EXPECT_EQ(g_sentinel_reach_traps, 1u);
  g_async_rfe_resume_pc = 0x80101234u;
  EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000048u, kReturn), 1);
  EXPECT_EQ(cpu.pc, 0x80101234u);
  EXPECT_EQ(g_async_rfe_fire_count, 1u);
}

TEST_F(Dispatch, InterpretedCallToInterpretedCode) {
  const uint32_t f = kCode + 0x40;
  code({jal(f), nop(), addu(6, 2, 0), jr(20), nop()});
  code({addiu(2, 0, 9), jr(31), nop()}, f);
  cpu.gpr[20] = kReturn;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(cpu.gpr[6], 9u);
  EXPECT_EQ(cpu.pc, kReturn);
}

void native_callee(CPUState *cpu) {
  cpu->gpr[2] = 77;
  cpu->pc = 0;
}

TEST_F(Dispatch, CallToCodeOutsideInterpretableRamGoesThroughTheBiosDispatch) {
  kelvantor::test::test_bios_install();
  const uint32_t f = 0x80050000u;  // clean game text
  kelvantor::test::test_bios_set(f, native_callee);
  code({jal(f), nop(), addu(6, 2, 0), jr(20), nop()});
  cpu.gpr[20] = kReturn;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(kelvantor::test::test_bios_calls(f), 1u);
  EXPECT_EQ(cpu.gpr[6], 77u) << "continued after the call in the same block";
  EXPECT_EQ(g_nl_exit_code, 13u);
  EXPECT_EQ(cpu.pc, kReturn);
  EXPECT_EQ(g_dirty_ram_blocks_run, 1u);
}

int32_t override_keeps_contract(CPUState *cpu, uint32_t) {
  cpu->gpr[2] = 41;
  return 1;
}
int32_t override_moves_sp(CPUState *cpu, uint32_t) {
  cpu->gpr[29] -= 16;
  return 1;
}
int32_t override_declines(CPUState *, uint32_t) { return 0; }

TEST_F(Dispatch, FunctionOverrideHookAndTheCallContract) {
  const uint32_t f = kCode + 0x40;
  code({jal(f), nop(), addu(6, 2, 0), jr(20), nop()});
  code({addiu(2, 0, 9), jr(31), nop()}, f);
  cpu.gpr[20] = kReturn;
  cpu.gpr[29] = 0x801FFF00u;

  g_psx_func_override_hook = override_keeps_contract;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(cpu.gpr[6], 41u) << "the override ran instead and the block went on after the call";
  EXPECT_EQ(cpu.pc, kReturn);

  g_psx_func_override_hook = override_declines;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(cpu.gpr[6], 9u) << "declined: the interpreted callee ran";

  g_psx_func_override_hook = override_moves_sp;
  cpu.gpr[6] = 0;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  g_psx_func_override_hook = nullptr;
  EXPECT_EQ(g_psx_call_bail, 1) << "SP changed across the call";
  EXPECT_EQ(g_psx_bail_first, 1u);
  EXPECT_EQ(cpu.pc, kCode + 8) << "RA in the PC field";
  EXPECT_EQ(cpu.gpr[6], 0u) << "the block ended at the call";
}

TEST_F(Dispatch, CallReturnWatchRecordsJalrCallsInsideItsWindow) {
  const uint32_t f = kCode + 0x40;
  cpu.gpr[8] = f;
  code({jalr(31, 8), nop(), jal(f), nop(), jr(20), nop()});
  code({addiu(2, 0, 9), jr(31), nop()}, f);
  cpu.gpr[20] = kReturn;
  EXPECT_EQ(callret_armed(), 0);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(g_callret_seq, 0u) << "no window: nothing recorded";

  g_callret_lo = kCode;
  g_callret_hi = kCode + 0x10;
  EXPECT_EQ(callret_armed(), 1);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  ASSERT_EQ(g_callret_seq, 1u) << "the JALR only; JAL is not recorded";
  const PsxCallretEntry &e = g_callret_ring[0];
  EXPECT_EQ(e.site_pc, kCode);
  EXPECT_EQ(e.target, f);
  EXPECT_EQ(e.code, 14u) << "callee followed by the interpreter";
  EXPECT_EQ(e.pc_field, f);

  // A call site outside the window is not recorded.
  g_callret_lo = kCode + 4;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  EXPECT_EQ(g_callret_seq, 1u);
}

TEST_F(Dispatch, GameStartClosesThePreloadSummary) {
  const uint32_t kernel = 0x80008000u, text = 0x80050000u;
  code({jr(31), nop()}, kernel);  // a store to the kernel area marks it
  code({jr(31), nop()}, text);
  code({jr(31), nop()});
  for (uint32_t pc : {kernel, text, text, kCode, kCode, kCode}) ASSERT_EQ(dirty_ram_dispatch(&cpu, pc, kReturn), 1);

  dirty_ram_pc_table_game_load();
  InterpPreloadSummary s{};
  dirty_ram_pc_table_preload(&s);
  EXPECT_EQ(s.closed, 1);
  EXPECT_EQ(s.addresses[0], 1u);
  EXPECT_EQ(s.addresses[1], 1u);
  EXPECT_EQ(s.addresses[2], 1u);
  EXPECT_EQ(s.hits[0], 1u);
  EXPECT_EQ(s.hits[1], 2u);
  EXPECT_EQ(s.hits[2], 3u);
  EXPECT_EQ(s.interp[0], g_dirty_ram_blocks_run);
  EXPECT_EQ(s.interp[1], g_dirty_ram_insns_run);

  // The table counts again from 0; a second close adds, the counters stay.
  const uint64_t blocks_at_close = s.interp[0];
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
  dirty_ram_pc_table_game_load();
  dirty_ram_pc_table_preload(&s);
  EXPECT_EQ(s.hits[2], 4u);
  EXPECT_EQ(s.addresses[2], 2u) << "the PC is counted again at the second close";
  EXPECT_EQ(s.interp[0], blocks_at_close);
  dirty_ram_pc_table_preload(nullptr);
}

TEST_F(Dispatch, CallContract) {
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[31] = kCode + 8;
  EXPECT_EQ(psx_call_contract(&cpu, kCode + 8, 0x801FFF00u), 1);
  EXPECT_EQ(g_psx_call_bail, 0);
  cpu.gpr[29] = 0x801FFE00u;  // the callee changed SP
  EXPECT_EQ(psx_call_contract(&cpu, kCode + 8, 0x801FFF00u), 0);
  EXPECT_EQ(g_psx_call_bail, 1);
  EXPECT_EQ(g_psx_bail_first, 1u);
  EXPECT_EQ(cpu.pc, kCode + 8) << "RA into the PC field";
  // Pending bail: resolved only when the caller's frame is back.
  EXPECT_EQ(psx_call_contract(&cpu, kCode + 8, 0x801FFF00u), 0);
  EXPECT_EQ(g_psx_call_bail, 1);
  cpu.gpr[29] = 0x801FFF00u;
  EXPECT_EQ(psx_call_contract(&cpu, kCode + 8, 0x801FFF00u), 1);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_bail_resolved, 1u);
  EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Dispatch, SpanRunner) {
  uint32_t failure[8];
  code({addiu(5, 5, 1), addiu(5, 5, 1), nop(), nop()});
  cpu.gpr[5] = 0;
  ASSERT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 12, 1000), 1);
  EXPECT_EQ(cpu.gpr[5], 2u);
  uint32_t lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo | hi, 0u) << "window cleared";

  EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 10, 1000), 0);
  dirty_ram_span_last_failure(failure);
  EXPECT_EQ(failure[0], 6u) << "unaligned end";
  EXPECT_EQ(dirty_ram_run_span(&cpu, kCode + 8, kCode, 1000), 0);
  dirty_ram_span_last_failure(failure);
  EXPECT_EQ(failure[0], 6u) << "end before start";

  code({beq(0, 0, -1), nop(), nop()});
  EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 8, 100), 0);
  dirty_ram_span_last_failure(failure);
  EXPECT_EQ(failure[0], 4u) << "budget exceeded";
  EXPECT_EQ(failure[2], kCode);
  EXPECT_EQ(failure[3], kCode + 8);
  EXPECT_GT(failure[6], 100u);
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo | hi, 0u);
}

TEST_F(Dispatch, ParkedLoadDelay) {
  dirty_ram_ld_delay_arm(7, 0x1234, 1);
  uint32_t rec[4];
  dirty_ram_ld_delay_save(rec);
  EXPECT_EQ(rec[0], 7u);
  EXPECT_EQ(rec[3], 1u);
  cpu.load_delay_reg = 5;
  cpu.load_delay_value = 0x55;
  EXPECT_EQ(dirty_ram_ld_delay_flush(&cpu), 7u);
  EXPECT_EQ(cpu.gpr[5], 0x55u);
  EXPECT_EQ(cpu.gpr[7], 0x1234u);
  EXPECT_EQ(cpu.load_delay_reg, 0u);
  dirty_ram_ld_delay_save(rec);
  EXPECT_EQ(rec[3], 0u) << "disarmed";
}

TEST(DispatchDecode, WordsThatLookDecodable) {
  struct {
    uint32_t word;
    int ok;
  } cases[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFDu, 0}, {0x3Bu << 26, 0},      {0x00000000u, 1}, {0x00000001u, 0},
               {0x0000002Cu, 0}, {0x0000000Cu, 1}, {0x04100000u, 1},      {0x04020000u, 0}, {0x8C000000u, 1},
               {0xAC000000u, 1}, {0x13u << 26, 0}, {0x11u << 26, 0},      {0x12u << 26, 1}, {0x3Au << 26, 1},
               {0x30u << 26, 1}, {0x38u << 26, 1}, {0x27u << 26, 0},      {0x2Eu << 26, 1}, {0x2Cu << 26, 0}};
  for (const auto &c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.ok) << std::hex << c.word;
}

}  // namespace
}  // namespace core_test
