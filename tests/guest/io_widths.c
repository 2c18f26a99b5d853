/* Narrow stores to the 32-bit I/O registers, the writable bits of JOY_MODE
 * and reads of expansion region 2.
 * Each row presets a register with a word store, stores once with the width
 * of the row (SB, SH, SWL or SWR at an offset into the register) and reads
 * the register back as a word.
 * Results: one word a row, in row order; then JOY_MODE after a halfword
 * store of 0xFFFF; then the expansion region 2 reads (word at 0x1F802000,
 * halfword at 0x1F802010, byte at 0x1F802081, word at 0x1F803000). */
#include "mailbox.h"

#define REG(a) (*(volatile unsigned int *)(a))
#define REG16(a) (*(volatile unsigned short *)(a))
#define REG8(a) (*(volatile unsigned char *)(a))

enum { OP_SB, OP_SH, OP_SWL, OP_SWR };

struct row {
  unsigned int reg;    /* register address */
  unsigned int preset; /* word stored first */
  unsigned int offset; /* byte offset of the narrow store */
  unsigned int op;
  unsigned int value; /* the whole source register of the store */
};

#define DPCR 0x1F8010F0u
#define DICR 0x1F8010F4u
#define I_MASK 0x1F801074u
#define MADR2 0x1F8010A0u
#define BCR2 0x1F8010A4u
#define CHCR2 0x1F8010A8u

static const struct row rows[] = {
    {DPCR, 0x07654321u, 1, OP_SB, 0xA5C3E187u},
    {DPCR, 0x07654321u, 2, OP_SH, 0x1234ABCDu},
    {DPCR, 0x07654321u, 1, OP_SWR, 0x11223344u},
    {DPCR, 0x07654321u, 2, OP_SWL, 0x11223344u},
    {I_MASK, 0x0000000Fu, 1, OP_SB, 0x0000FF85u},
    {I_MASK, 0x0000000Fu, 2, OP_SH, 0xFFFF0300u},
    {MADR2, 0x00112233u, 2, OP_SB, 0x00000044u},
    {BCR2, 0x00010010u, 2, OP_SH, 0x00050006u},
    {CHCR2, 0x00000401u, 1, OP_SB, 0x00000002u},
    {DICR, 0x007F0000u, 3, OP_SB, 0x00000000u},
};

static void narrow_store(unsigned int op, unsigned int address, unsigned int v) {
  switch (op) {
    case OP_SB: __asm__ volatile("sb %0, 0(%1)" : : "r"(v), "r"(address) : "memory"); break;
    case OP_SH: __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(address) : "memory"); break;
    case OP_SWL: __asm__ volatile("swl %0, 0(%1)" : : "r"(v), "r"(address) : "memory"); break;
    default: __asm__ volatile("swr %0, 0(%1)" : : "r"(v), "r"(address) : "memory"); break;
  }
}

int main(void) {
  for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const struct row *r = &rows[i];
    REG(r->reg) = r->preset;
    narrow_store(r->op, r->reg + r->offset, r->value);
    kvmb_result(REG(r->reg));
  }
  REG(DPCR) = 0x07654321u;
  REG(DICR) = 0;
  REG(I_MASK) = 0;

  REG16(0x1F801048u) = 0xFFFFu;
  kvmb_result(REG16(0x1F801048u));
  REG16(0x1F801048u) = 0x000Du;

  kvmb_result(REG(0x1F802000u));
  kvmb_result(REG16(0x1F802010u));
  kvmb_result(REG8(0x1F802081u));
  kvmb_result(REG(0x1F803000u));
  return 0;
}
