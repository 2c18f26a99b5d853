// Interpreter semantics on hand-assembled snippets: the load-delay slot,
// unaligned pairs, overflow, links, delay slots, exceptions, COP0 and the
// refused encodings.
#include <gtest/gtest.h>

#include <cstring>

#include "core/irq_delivery.h"
#include "interp_fixture.h"

namespace core_test {
namespace {

using namespace mips;

class Interp : public InterpTest {};

TEST_F(Interp, LoadResultIsVisibleToTheSecondInstructionAfterIt) {
  psx_host_write_word(kData, 0x55);
  cpu.gpr[4] = kData;
  cpu.gpr[5] = 1;
  code({lw(5, 0, 4), addu(6, 5, 0), addu(7, 5, 0)});
  step(3);
  EXPECT_EQ(cpu.gpr[6], 1u) << "the next instruction still reads the old value";
  EXPECT_EQ(cpu.gpr[7], 0x55u);
  EXPECT_EQ(cpu.pc, kCode + 12);
}

TEST_F(Interp, PendingLoadsCancelOrReplaceEachOther) {
  psx_host_write_word(kData, 0x11);
  psx_host_write_word(kData + 4, 0x22);
  cpu.gpr[4] = kData;
  cpu.gpr[5] = 1;
  // A newer write to the register wins over the pending load.
  code({lw(5, 0, 4), addiu(5, 0, 7), nop(), nop()});
  step(4);
  EXPECT_EQ(cpu.gpr[5], 7u);
  // A second load to the same register drops the first one.
  cpu.gpr[5] = 1;
  code({lw(5, 0, 4), lw(5, 4, 4), addu(6, 5, 0), addu(7, 5, 0)});
  step(3);
  EXPECT_EQ(cpu.gpr[6], 1u);
  step(1);
  EXPECT_EQ(cpu.gpr[7], 0x22u);
  EXPECT_EQ(cpu.gpr[5], 0x22u);
}

TEST_F(Interp, LwrLwlPairMergesThePendingValue) {
  for (uint32_t i = 0; i < 8; ++i) psx_host_write_byte(kData + i, i);
  cpu.gpr[4] = kData;
  cpu.gpr[5] = 0xAAAAAAAAu;
  code({lwr(5, 1, 4), lwl(5, 4, 4), nop(), nop()});
  step(4);
  EXPECT_EQ(cpu.gpr[5], 0x04030201u);
  // The other order and another alignment.
  cpu.gpr[5] = 0;
  code({lwl(5, 6, 4), lwr(5, 3, 4), nop(), nop()});
  step(4);
  EXPECT_EQ(cpu.gpr[5], 0x06050403u);
}

TEST_F(Interp, StoreLeftAndRightWriteAnUnalignedWord) {
  psx_host_write_word(kData, 0x11111111u);
  psx_host_write_word(kData + 4, 0x22222222u);
  cpu.gpr[4] = kData;
  cpu.gpr[5] = 0xA1B2C3D4u;
  code({i_type(0x2E, 4, 5, 1), i_type(0x2A, 4, 5, 4)});  // swr 1(r4), swl 4(r4)
  step(2);
  uint32_t w0 = 0, w1 = 0;
  ASSERT_TRUE(psx_peek_word(kData, &w0));
  ASSERT_TRUE(psx_peek_word(kData + 4, &w1));
  EXPECT_EQ(w0, 0xB2C3D411u);
  EXPECT_EQ(w1, 0x222222A1u);
}

TEST_F(Interp, AddOverflowWrapsAndDoesNotCancelThePendingLoad) {
  psx_host_write_word(kData, 0x55);
  cpu.gpr[4] = kData;
  cpu.gpr[6] = 0x7FFFFFFFu;
  cpu.gpr[7] = 1;
  code({lw(5, 0, 4), add(5, 6, 7), addu(8, 5, 0)});
  step(2);
  EXPECT_EQ(cpu.gpr[5], 0x80000000u);
  step(1);
  EXPECT_EQ(cpu.gpr[8], 0x55u) << "the loaded value lands after the overflowing ADD";
  EXPECT_EQ(cpu.cop0[13], 0u) << "no exception";
  // Without overflow the ADD is the newer write and wins.
  cpu.gpr[6] = 5;
  code({lw(5, 0, 4), add(5, 6, 7), addu(8, 5, 0)});
  step(3);
  EXPECT_EQ(cpu.gpr[8], 6u);
}

TEST_F(Interp, AndLinkBranchesWriteTheLinkWhetherOrNotTheyBranch) {
  struct Case {
    uint32_t insn;
    uint32_t r5;
    bool taken;
  } cases[] = {
      {bltzal(5, 10), 1, false},
      {bltzal(5, 10), 0xFFFFFFFFu, true},
      {bgezal(5, 10), 0xFFFFFFFFu, false},
      {bgezal(5, 10), 0, true},
  };
  for (const auto &c : cases) {
    cpu.gpr[5] = c.r5;
    cpu.gpr[31] = 0;
    code({c.insn, nop()});
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(cpu.gpr[31], kCode + 8) << std::hex << c.insn;
    EXPECT_EQ(cpu.pc, c.taken ? kCode + 4 + (10 << 2) : kCode + 8) << std::hex << c.insn;
  }
}

// A branch in the delay slot of a taken branch runs; the word at the first
// branch's target is its delay slot, and execution goes on at its own next
// PC (its target, or the word after the first target when not taken).
TEST_F(Interp, BranchInADelaySlotTakesTheChainedPath) {
  struct Case {
    uint32_t r1;
    uint32_t pc;
  } cases[] = {
      {1, kCode + 28},  // BNE taken: its target
      {0, kCode + 20},  // BNE not taken: after the BEQ target
  };
  for (const auto &c : cases) {
    code({beq(0, 0, 3), bne(0, 1, 5), nop(), nop(), addiu(2, 0, 7), addiu(3, 0, 9)});
    cpu.gpr[1] = c.r1;
    cpu.gpr[2] = cpu.gpr[3] = 0;
    g_unsupported_seen = 0;
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(g_unsupported_seen, 0);
    EXPECT_EQ(g_dirty_ram_aborts, 0u);
    EXPECT_EQ(cpu.gpr[2], 7u) << "the BEQ target ran as the BNE's delay slot";
    EXPECT_EQ(cpu.gpr[3], 0u);
    EXPECT_EQ(cpu.pc, c.pc) << c.r1;
  }
}

TEST_F(Interp, AddressErrorsEnterTheExceptionVector) {
  struct Case {
    uint32_t insn;
    uint32_t code;
    uint32_t bad;
  } cases[] = {
      {lh(5, 1, 4), 4, kData + 1},  {lhu(5, 3, 4), 4, kData + 3}, {lw(5, 2, 4), 4, kData + 2},
      {sh(5, 1, 4), 5, kData + 1},  {sw(5, 1, 4), 5, kData + 1},  {jr(6), 4, kCode + 0x102},
  };
  for (bool bev : {false, true}) {
    for (const auto &c : cases) {
      cpu.gpr[4] = kData;
      cpu.gpr[5] = 0x1234;
      cpu.gpr[6] = kCode + 0x102;
      cpu.cop0[12] = 0x3u | (bev ? 1u << 22 : 0u);
      cpu.cop0[13] = 0x80000000u;
      code({c.insn, nop()});
      EXPECT_EQ(step(), 1);
      EXPECT_EQ(cpu.pc, bev ? 0xBFC00180u : 0x80000080u) << std::hex << c.insn;
      EXPECT_EQ(cpu.cop0[14], kCode) << "EPC";
      EXPECT_EQ(cpu.cop0[8], c.bad) << "BadVaddr";
      EXPECT_EQ((cpu.cop0[13] >> 2) & 31, c.code) << std::hex << c.insn;
      EXPECT_EQ(cpu.cop0[13] & 0x80000000u, 0u) << "BD clear outside a delay slot";
      EXPECT_EQ(cpu.cop0[12] & 0x3Fu, 0x0Cu) << "interrupt/kernel pair pushed";
      EXPECT_EQ(cpu.gpr[5], 0x1234u) << "the faulting load writes nothing";
    }
  }
}

TEST_F(Interp, ExceptionInADelaySlotNamesTheBranch) {
  cpu.gpr[4] = kData;
  code({beq(0, 0, 7), lh(5, 1, 4)});
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(cpu.pc, 0x80000080u) << "the branch does not override the vector";
  EXPECT_EQ(cpu.cop0[14], kCode) << "EPC is the branch";
  EXPECT_NE(cpu.cop0[13] & 0x80000000u, 0u) << "CAUSE.BD";
  EXPECT_EQ((cpu.cop0[13] >> 2) & 31, 4u);
  EXPECT_EQ(cpu.cop0[8], kData + 1);
  EXPECT_EQ(cop0_slot.active, 0);
}

TEST_F(Interp, MoveToCauseWritesOnlyTheSoftwareBitsAndChecksInterrupts) {
  cpu.gpr[5] = 0xFFFFFFFFu;
  cpu.gpr[6] = 0x301u;  // IEc and both software interrupt masks
  code({mtc0(5, 13), mfc0(7, 13), nop(), nop()});
  const uint64_t checks0 = psx_interrupt_total_checks();
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(cpu.cop0[13], 0x300u);
  EXPECT_EQ(psx_interrupt_total_checks(), checks0) << "SR.IEc is clear: no check";
  step(3);
  EXPECT_EQ(cpu.gpr[7], 0x300u);
  cpu.cop0[13] = 0;
  code({mtc0(6, 12), mtc0(5, 13), nop()});
  step();
  EXPECT_EQ(psx_interrupt_total_checks(), checks0) << "no software interrupt raised yet";
  step();
  EXPECT_EQ(psx_interrupt_total_checks(), checks0 + 1) << "checked before the next instruction";
}

TEST_F(Interp, ReturnFromExceptionPopsTheModeStack) {
  cpu.cop0[12] = 0x1000003Cu;
  code({rfe()});
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(cpu.cop0[12], 0x1000003Fu);
}

TEST_F(Interp, UndefinedSpecialFunctsDoNothing) {
  for (uint32_t fn : {0x01u, 0x05u, 0x0Au, 0x14u, 0x1Cu, 0x28u, 0x2Cu, 0x34u, 0x3Fu}) {
    uint32_t before[32];
    for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = r * 0x1111u;
    std::memcpy(before, cpu.gpr, sizeof before);
    code({special(fn)});
    EXPECT_EQ(step(), 0) << fn;
    EXPECT_EQ(cpu.pc, kCode + 4) << fn;
    EXPECT_EQ(std::memcmp(before, cpu.gpr, sizeof before), 0) << fn;
    EXPECT_EQ(g_unsupported_seen, 0) << fn;
  }
}

TEST_F(Interp, RefusedEncodingsAreRecordedAndCounted) {
  struct Case {
    uint32_t word;
    const char *reason;
  } cases[] = {
      {0x3Bu << 26, "primary opcode"},
      {0x13u << 26, "primary opcode"},
      {i_type(1, 5, 2, 4), "REGIMM rt"},
      {(0x10u << 26) | (8u << 21), "COP0 op"},
      {(0x10u << 26) | (1u << 21), "COP0 op"},
      {(0x12u << 26) | (1u << 21), "COP2 op"},
  };
  uint64_t n = 0;
  for (const auto &c : cases) {
    g_unsupported_seen = 0;
    code({c.word});
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_STREQ(g_unsupported_reason, c.reason) << std::hex << c.word;
    EXPECT_EQ(g_unsupported_insn, c.word);
    EXPECT_EQ(g_unsupported_pc, kCode);
    EXPECT_EQ(g_dirty_ram_aborts, ++n);
  }
}

TEST_F(Interp, DivideEdgeValues) {
  struct Case {
    uint32_t insn;
    uint32_t a, b, lo, hi;
  } cases[] = {
      {mips::div(5, 6), 0xFFFFFFF9u, 0, 1, 0xFFFFFFF9u},
      {mips::div(5, 6), 7, 0, 0xFFFFFFFFu, 7},
      {divu(5, 6), 7, 0, 0xFFFFFFFFu, 7},
      {mips::div(5, 6), 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
      {mips::div(5, 6), 0xFFFFFFF9u, 2, 0xFFFFFFFDu, 0xFFFFFFFFu},
      {mult(5, 6), 0x80000000u, 0x80000000u, 0, 0x40000000u},
      {multu(5, 6), 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFEu},
  };
  for (const auto &c : cases) {
    cpu.gpr[5] = c.a;
    cpu.gpr[6] = c.b;
    code({c.insn, mflo(7), mfhi(8)});
    step(3);
    EXPECT_EQ(cpu.gpr[7], c.lo) << std::hex << c.insn << " " << c.a << " " << c.b;
    EXPECT_EQ(cpu.gpr[8], c.hi) << std::hex << c.insn << " " << c.a << " " << c.b;
  }
}

TEST_F(Interp, ExecutionEvidenceMarksWordAndPage) {
  code({nop(), nop()});
  step(2);
  ASSERT_NE(g_dirty_ram_exec_pc_bitmap, nullptr);
  const uint32_t word = (kCode & 0x1FFFFFFFu) >> 2;
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word >> 5] & (3u << (word & 31)), 3u << (word & 31));
  EXPECT_NE(g_dirty_ram_exec_page_bitmap[(kCode & 0x1FFFFFFFu) >> 17] & (1u << ((kCode >> 12) & 31)), 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(word >> 5) + 1], 0u);
}

TEST_F(Interp, RegisterZeroStaysZero) {
  psx_host_write_word(kData, 0x99);
  cpu.gpr[4] = kData;
  code({addiu(0, 0, 5), lw(0, 0, 4), nop(), nop()});
  step(4);
  EXPECT_EQ(cpu.gpr[0], 0u);
  EXPECT_EQ(cpu.load_delay_reg, 0u);
}

}  // namespace
}  // namespace core_test
