// Hand assembly of R3000A instruction words for interpreter tests.
#pragma once

#include <cstdint>

namespace mips {

constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}

constexpr uint32_t nop() { return 0; }
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, 0x08); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return r_type(rs, 0, rd, 0, 0x09); }
constexpr uint32_t syscall_(uint32_t code = 0) { return (code << 6) | 0x0C; }
constexpr uint32_t mfhi(uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
constexpr uint32_t mflo(uint32_t rd) { return r_type(0, 0, rd, 0, 0x12); }
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr uint32_t multu(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x19); }
constexpr uint32_t div(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x1A); }
constexpr uint32_t divu(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x1B); }
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x20); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr uint32_t sub(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x22); }
constexpr uint32_t special(uint32_t fn) { return r_type(1, 2, 3, 0, fn); }
constexpr uint32_t bltz(uint32_t rs, int32_t off) { return i_type(1, rs, 0, off); }
constexpr uint32_t bgez(uint32_t rs, int32_t off) { return i_type(1, rs, 1, off); }
constexpr uint32_t bltzal(uint32_t rs, int32_t off) { return i_type(1, rs, 16, off); }
constexpr uint32_t bgezal(uint32_t rs, int32_t off) { return i_type(1, rs, 17, off); }
constexpr uint32_t j(uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return i_type(0x04, rs, rt, off); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return i_type(0x05, rs, rt, off); }
constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x08, rs, rt, imm); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, imm); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0C, rs, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0D, rs, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(0x0F, 0, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t rfe() { return (0x10u << 26) | (16u << 21) | 0x10; }
constexpr uint32_t lb(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x20, base, rt, off); }
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x21, base, rt, off); }
constexpr uint32_t lwl(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x22, base, rt, off); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x23, base, rt, off); }
constexpr uint32_t lbu(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x24, base, rt, off); }
constexpr uint32_t lhu(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x25, base, rt, off); }
constexpr uint32_t lwr(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x26, base, rt, off); }
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x28, base, rt, off); }
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x29, base, rt, off); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x2B, base, rt, off); }

}  // namespace mips
