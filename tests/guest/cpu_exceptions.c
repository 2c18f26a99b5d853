/* Exceptions the guest's own handler sees, and COP0 command words that do
 * nothing. A handler placed at the exception vector 0x80000080 records
 * CAUSE, EPC and BadVaddr and resumes at the address the probe left for it.
 * Rows (three results each: CAUSE & 0x8000007C, EPC, BadVaddr):
 *   0  LW from 0x80100001 (address error; EPC reported as the distance from
 *      the resume address, -8)
 *   1  JR to 0x1F801000 (I/O window)
 *   2  JR to 0xBF801810 (GPU data port through KSEG1)
 *   3  JR to 0x1F800100 (scratchpad)
 *   4  JR to 0x9F802000 (expansion region 2 through KSEG0)
 * Then for each of the COP0 command words 0x43E00000 and 0x42000000: the
 * recorded CAUSE (0xFFFFFFFF when no exception was taken) and the value an
 * instruction right after the word computed (0x1234). */
#include "mailbox.h"

/* cause, epc, badvaddr, resume address */
volatile unsigned int exc_record[4];

__asm__(
    ".section .text\n"
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl exc_handler\n"
    "exc_handler:\n"
    "  lui $k0, %hi(exc_record)\n"
    "  addiu $k0, $k0, %lo(exc_record)\n"
    "  mfc0 $k1, $13\n"
    "  nop\n"
    "  sw $k1, 0($k0)\n"
    "  mfc0 $k1, $14\n"
    "  nop\n"
    "  sw $k1, 4($k0)\n"
    "  mfc0 $k1, $8\n"
    "  nop\n"
    "  sw $k1, 8($k0)\n"
    "  lw $k1, 12($k0)\n"
    "  nop\n"
    "  jr $k1\n"
    "  rfe\n"
    ".set pop\n");

void exc_handler(void);

static void install_vector(void) {
  volatile unsigned int *v = (volatile unsigned int *)0x80000080u;
  const unsigned int h = (unsigned int)exc_handler;
  v[0] = 0x3C1A0000u | (h >> 16);     /* lui k0, hi */
  v[1] = 0x375A0000u | (h & 0xFFFFu); /* ori k0, k0, lo */
  v[2] = 0x03400008u;                 /* jr k0 */
  v[3] = 0;                           /* nop */
}

static void clear_record(void) {
  exc_record[0] = 0xFFFFFFFFu;
  exc_record[1] = 0xFFFFFFFFu;
  exc_record[2] = 0xFFFFFFFFu;
}

static void report_record(unsigned int epc_base) {
  kvmb_result(exc_record[0] & 0x8000007Cu);
  kvmb_result(exc_record[1] - epc_base);
  kvmb_result(exc_record[2]);
}

/* Jumps to target; the handler comes back to the label after the jump. */
static void jump_probe(unsigned int target) {
  clear_record();
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui $t0, %%hi(1f)\n"
      "  addiu $t0, $t0, %%lo(1f)\n"
      "  sw $t0, 12(%1)\n"
      "  jr %0\n"
      "  nop\n"
      "1:\n"
      ".set pop\n"
      :
      : "r"(target), "r"(exc_record)
      : "t0", "memory");
  report_record(0);
}

int main(void) {
  install_vector();

  /* Row 0: a misaligned load. */
  clear_record();
  unsigned int resume;
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  lui %0, %%hi(1f)\n"
      "  addiu %0, %0, %%lo(1f)\n"
      "  sw %0, 12(%1)\n"
      "  lw $t1, 0(%2)\n"
      "  nop\n"
      "1:\n"
      ".set pop\n"
      : "=&r"(resume)
      : "r"(exc_record), "r"(0x80100001u)
      : "t1", "memory");
  report_record(resume);

  jump_probe(0x1F801000u);
  jump_probe(0xBF801810u);
  jump_probe(0x1F800100u);
  jump_probe(0x9F802000u);

  /* COP0 command words that no instruction is assigned to. */
  unsigned int after;
  clear_record();
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  .word 0x43E00000\n"
      "  ori %0, $zero, 0x1234\n"
      ".set pop\n"
      : "=r"(after));
  kvmb_result(exc_record[0]);
  kvmb_result(after);
  clear_record();
  __asm__ volatile(
      ".set push\n.set noreorder\n"
      "  .word 0x42000000\n"
      "  ori %0, $zero, 0x1234\n"
      ".set pop\n"
      : "=r"(after));
  kvmb_result(exc_record[0]);
  kvmb_result(after);
  return 0;
}
