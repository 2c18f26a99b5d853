/* Self-modifying code: a function in RAM is run, rewritten and run again,
 * then its cache line is invalidated the way the BIOS flushes the cache (the
 * cache isolated, a store to the line) and it is run a third time. */
#include "mailbox.h"

typedef unsigned int (*fn_t)(void);

/* Initialised, so that it lies inside the program image. */
static unsigned int code_buf[8] __attribute__((aligned(16))) = {1};

static void write_fn(unsigned int value) {
  code_buf[0] = 0x03E00008u;          /* jr ra */
  code_buf[1] = 0x24020000u | value;  /* addiu v0, zero, value (delay slot) */
}

static void invalidate_line(void *addr) {
  __asm__ volatile(
      "lui $t1, 0xFFFE\n\t"
      "li $t0, 0x804\n\t"
      "sw $t0, 0x130($t1)\n\t"
      "mfc0 $t2, $12\n\t"
      "nop\n\t"
      "lui $t3, 1\n\t"
      "or $t3, $t2, $t3\n\t"
      "mtc0 $t3, $12\n\t"
      "nop\n\t"
      "sw $zero, 0(%0)\n\t"
      "mtc0 $t2, $12\n\t"
      "nop\n\t"
      "li $t0, 0x1E988\n\t"
      "sw $t0, 0x130($t1)\n\t"
      :
      : "r"(addr)
      : "$t0", "$t1", "$t2", "$t3", "memory");
}

int main(void) {
  fn_t f = (fn_t)(void *)code_buf;
  write_fn(1);
  kvmb_result(f());
  write_fn(2);
  kvmb_result(f());
  invalidate_line(code_buf);
  kvmb_result(f());
  kvmb_result((unsigned int)code_buf);
  return 0;
}
