/* Guest functions for the translated-module comparison: every function
 * whose name begins with k_ is translated and run natively and interpreted
 * from the same start state. Arguments: a0 = scratch buffer (at least 256
 * bytes), a1..a3 = values. */
#include "mailbox.h"

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;
typedef signed char s8;

#define KERNEL __attribute__((noinline, used))

KERNEL u32 k_alu(u32 *buf, u32 a, u32 b, u32 c) {
  u32 h = c;
  for (int i = 0; i < 24; i++) {
    h ^= a + b;
    h += a - (b >> 3);
    h ^= (a & b) | (h << 5);
    h += ~(a | c) ^ (b >> (i & 31));
    h += (s32)a < (s32)b;
    h += a < b;
    h ^= (u32)((s32)h >> 7);
    h += (s32)a < -5;
    h += a < 0xFFFF8000u;
    a = a * 5u + 0x7FFFu;
    b ^= h << (a & 31);
    c += (u32)((s32)b >> (h & 31)) + (b >> (a & 31));
    buf[i & 7] = h;
  }
  return h ^ c;
}

KERNEL u32 k_muldiv(u32 *buf, u32 a, u32 b, u32 c) {
  s32 sa = (s32)a;
  long long p = (long long)sa * (s32)b;
  unsigned long long q = (unsigned long long)a * c;
  buf[0] = (u32)p;
  buf[1] = (u32)(p >> 32);
  buf[2] = (u32)q;
  buf[3] = (u32)(q >> 32);
  u32 lo, hi;
  __asm__ volatile("div $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a), "r"(b));
  buf[4] = lo;
  buf[5] = hi;
  __asm__ volatile("divu $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a), "r"(c));
  buf[6] = lo;
  buf[7] = hi;
  __asm__ volatile("div $zero, %2, $zero\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a));
  buf[8] = lo;
  buf[9] = hi;
  __asm__ volatile("mthi %0\n\tmtlo %1" : : "r"(c), "r"(b));
  return a * b + c;
}

KERNEL u32 k_memory(u32 *buf, u32 a, u32 b, u32 c) {
  u8 *bytes = (u8 *)buf;
  u16 *halves = (u16 *)buf;
  for (int i = 0; i < 16; i++) bytes[64 + i] = (u8)(a >> (i & 7)) + (u8)i;
  for (int i = 0; i < 8; i++) halves[48 + i] = (u16)(b * (u32)i);
  u32 sum = 0;
  for (int i = 0; i < 16; i++) sum += (u32)(s8)bytes[64 + i] + bytes[64 + i];
  for (int i = 0; i < 8; i++) sum ^= (u32)(s16)halves[48 + i] + halves[48 + i];
  buf[40] = sum;
  buf[41] = c;
  return sum + buf[16] + buf[24];
}

/* Unaligned pairs: LWL/LWR and SWL/SWR. */
KERNEL u32 k_unaligned(u32 *buf, u32 a, u32 b, u32 c) {
  u8 *p = (u8 *)buf;
  for (int i = 0; i < 32; i++) p[i] = (u8)(a + (u32)i * 37u);
  u32 sum = c;
  for (int off = 0; off < 8; off++) {
    u32 v;
    __asm__ volatile("lwl %0, 3(%1)\n\tlwr %0, 0(%1)" : "=&r"(v) : "r"(p + off));
    sum = sum * 31u + v;
    __asm__ volatile("swl %0, 3(%1)\n\tswr %0, 0(%1)" : : "r"(b ^ sum), "r"(p + 40 + off) : "memory");
  }
  return sum;
}

/* Branches of every kind, with and without links. */
KERNEL u32 k_branches(u32 *buf, u32 a, u32 b, u32 c) {
  u32 n = 0;
  for (u32 i = 0; i < 40; i++) {
    s32 v = (s32)(a + i * b);
    if (v < 0) n += 1;
    if (v >= 0) n += 2;
    if (v <= 0) n += 4;
    if (v > 0) n += 8;
    if ((u32)v == c) n += 16;
    if ((u32)v != c) n += 32;
    buf[i & 15] = n;
  }
  return n;
}

static u32 helper(u32 x, u32 y) { return (x << 3) ^ (y + 11u); }

KERNEL u32 k_calls(u32 *buf, u32 a, u32 b, u32 c) {
  u32 (*volatile fp)(u32, u32) = helper;
  u32 h = 0;
  for (u32 i = 0; i < 5; i++) {
    h += helper(a + i, b);
    h ^= fp(h, c);
    buf[i] = h;
  }
  return h;
}

/* Hand-scheduled code: reads in load-delay slots, a load overwritten by an
 * ALU result, back-to-back loads of one register, a load into a register the
 * branch delay slot reads, and MFC0. */
__asm__(
    ".text\n"
    ".globl k_hazards\n"
    ".type k_hazards, @function\n"
    ".set push\n"
    ".set noreorder\n"
    "k_hazards:\n"
    "  sw $a1, 0($a0)\n"
    "  sw $a2, 4($a0)\n"
    "  sw $a3, 8($a0)\n"
    "  lw $t0, 0($a0)\n"
    "  addu $v0, $t0, $zero\n"   /* old t0 */
    "  addu $v1, $t0, $zero\n"   /* new t0 */
    "  lw $t1, 4($a0)\n"
    "  lw $t1, 8($a0)\n"
    "  addu $v0, $v0, $t1\n"
    "  lw $t2, 0($a0)\n"
    "  addiu $t2, $zero, 7\n"    /* cancels the load */
    "  addu $v1, $v1, $t2\n"
    "  lw $t3, 4($a0)\n"
    "  beq $t3, $a2, 1f\n"        /* compares the old t3 */
    "  addu $v0, $v0, $t3\n"      /* new t3 in the delay slot */
    "  addiu $v0, $v0, 100\n"
    "1:\n"
    "  mfc0 $t4, $12\n"
    "  addu $v1, $v1, $t4\n"
    "  lb $t5, 1($a0)\n"
    "  lbu $t6, 2($a0)\n"
    "  lh $t7, 2($a0)\n"
    "  lhu $t8, 6($a0)\n"
    "  addu $v0, $v0, $t5\n"
    "  addu $v0, $v0, $t6\n"
    "  addu $v0, $v0, $t7\n"
    "  addu $v0, $v0, $t8\n"
    "  mult $a1, $a2\n"
    "  mflo $t9\n"
    "  mfhi $t0\n"
    "  addu $v1, $v1, $t9\n"
    "  sw $v0, 12($a0)\n"
    "  sw $v1, 16($a0)\n"
    "  move $t1, $ra\n"
    "  bltzal $zero, 2f\n"        /* not taken, links */
    "  nop\n"
    "2:\n"
    "  sw $ra, 20($a0)\n"
    "  jr $t1\n"                  /* back to the caller through t1, after */
    "  lw $ra, 0($a0)\n"          /* a load in the delay slot of the return */
    ".set pop\n"
    ".size k_hazards, .-k_hazards\n");

/* ExitCriticalSection through a system call the runtime answers, then work
 * on the buffer: an interrupt pending once the call enables interrupts is
 * taken before the instruction after the call. */
__asm__(
    ".text\n"
    ".globl k_syscall\n"
    ".type k_syscall, @function\n"
    ".set push\n"
    ".set noreorder\n"
    "k_syscall:\n"
    "  move $t0, $a0\n"
    "  addiu $a0, $zero, 2\n"
    "  syscall\n"
    "  addu $v0, $a1, $a2\n"
    "  sw $v0, 0($t0)\n"
    "  jr $ra\n"
    "  addu $v0, $v0, $a3\n"
    ".set pop\n"
    ".size k_syscall, .-k_syscall\n");

/* GTE: register moves and one command. */
KERNEL u32 k_gte(u32 *buf, u32 a, u32 b, u32 c) {
  u32 r;
  __asm__ volatile(
      "mtc2 %1, $9\n\t"
      "mtc2 %2, $10\n\t"
      "mtc2 %3, $11\n\t"
      "nop\n\tnop\n\t"
      ".word 0x4B90003D\n\t" /* GPF with sf */
      "nop\n\tnop\n\t"
      "mfc2 %0, $25\n\t"
      "nop\n\t"
      : "=r"(r)
      : "r"(a & 0x7FFF), "r"(b & 0x7FFF), "r"(c & 0x7FFF));
  buf[0] = r;
  __asm__ volatile("swc2 $26, 4(%0)\n\tlwc2 $9, 4(%0)" : : "r"(buf) : "memory");
  u32 ctrl;
  __asm__ volatile("ctc2 %1, $0\n\tnop\n\tcfc2 %0, $0\n\tnop" : "=r"(ctrl) : "r"(a));
  return r + ctrl;
}

/* Loads whose delay slot spans a control transfer: a branch comparing the
 * old value with the new one read in its delay slot, a load still pending
 * at a branch target, a load in a jump's delay slot and one in the delay
 * slot of a branch taken always. */
__asm__(
    ".text\n"
    ".globl k_delay_edges\n"
    ".type k_delay_edges, @function\n"
    ".set push\n"
    ".set noreorder\n"
    "k_delay_edges:\n"
    "  sw $a1, 0($a0)\n"
    "  sw $a2, 4($a0)\n"
    "  sw $a3, 8($a0)\n"
    "  addiu $t0, $zero, 3\n"
    "  lw $t0, 0($a0)\n"
    "  beq $t0, $a1, 1f\n"       /* the old t0 */
    "  addu $v0, $t0, $zero\n"   /* the new t0 */
    "  addiu $v0, $v0, 1\n"
    "1:\n"
    "  lw $t1, 4($a0)\n"
    "  bne $a1, $a2, 2f\n"       /* t1 still pending on both ways */
    "  addu $v1, $t1, $zero\n"
    "  addiu $v1, $v1, 7\n"
    "2:\n"
    "  addu $v1, $v1, $t1\n"
    "  lw $t2, 8($a0)\n"
    "  j 3f\n"
    "  addu $v1, $v1, $t2\n"     /* the new t2 */
    "3:\n"
    "  lw $t3, 0($a0)\n"
    "  beq $zero, $zero, 4f\n"
    "  lw $t3, 4($a0)\n"         /* lands after the target's first word */
    "4:\n"
    "  addu $v0, $v0, $t3\n"
    "  addu $v0, $v0, $t3\n"
    "  jr $ra\n"
    "  addu $v0, $v0, $v1\n"
    ".set pop\n"
    ".size k_delay_edges, .-k_delay_edges\n");

/* A call into code the runtime runs (not translated: no k_ name) that reads
 * registers the caller set just before it, one of them by a load in the
 * call's delay slot, and changes one the caller reads afterwards. */
__asm__(
    ".text\n"
    ".globl k_observed_call\n"
    ".type k_observed_call, @function\n"
    ".set push\n"
    ".set noreorder\n"
    "k_observed_call:\n"
    "  move $t9, $ra\n"
    "  addu $t0, $a1, $a2\n"
    "  xor $t1, $a2, $a3\n"
    "  sw $a3, 0($a0)\n"
    "  jal observer\n"
    "  lw $t2, 0($a0)\n"
    "  addu $v0, $v0, $t0\n"     /* changed by the callee */
    "  jr $t9\n"
    "  addu $v0, $v0, $t1\n"
    "observer:\n"
    "  addu $v0, $t0, $t1\n"
    "  addu $v0, $v0, $t2\n"
    "  sw $v0, 4($a0)\n"
    "  jr $ra\n"
    "  addiu $t0, $t0, 5\n"
    ".set pop\n"
    ".size k_observed_call, .-k_observed_call\n");

/* Faults in the middle of a function: with a3 = 0x5A5A a word load from an
 * odd address right after a load still in its delay slot, with a3 = 0x5A5B
 * one in the delay slot of a taken branch. The exception sees the registers
 * as the function left them and EPC names the fault (the branch for the
 * slot); any other a3 runs through. */
__asm__(
    ".text\n"
    ".globl k_fault\n"
    ".type k_fault, @function\n"
    ".set push\n"
    ".set noreorder\n"
    "k_fault:\n"
    "  addu $t0, $a1, $a2\n"
    "  xori $t4, $a3, 0x5A5A\n"
    "  sltiu $t4, $t4, 1\n"
    "  addu $t5, $t4, $t4\n"
    "  addu $t5, $t5, $a0\n"
    "  lw $t1, 0($a0)\n"
    "  lw $t6, 0($t5)\n"
    "  addu $v0, $t0, $t1\n"
    "  xori $t8, $a3, 0x5A5B\n"
    "  sltiu $t8, $t8, 1\n"
    "  addu $t8, $t8, $a0\n"
    "  bne $t8, $a0, 1f\n"
    "  lw $t7, 0($t8)\n"
    "  addiu $v0, $v0, 3\n"
    "1:\n"
    "  addu $v0, $v0, $t7\n"
    "  jr $ra\n"
    "  addu $v0, $v0, $t6\n"
    ".set pop\n"
    ".size k_fault, .-k_fault\n");

/* A backward loop over many iterations: the speed comparison's workload. */
KERNEL u32 k_loop(u32 *buf, u32 a, u32 b, u32 c) {
  u32 h = a;
  for (u32 i = 0; i < (c & 0xFFFF); i++) {
    h = (h ^ buf[i & 15]) * 0x01000193u + b;
    buf[(i + 3) & 15] = h;
  }
  return h;
}

/* A branch-likely instruction is not translated (the module loader refuses
 * ranges holding one): the function stays with the interpreter. */
KERNEL u32 k_refused(u32 *buf, u32 a, u32 b, u32 c) {
  buf[0] = a;
  __asm__ volatile(".set push\n\t.set noreorder\n\t.word 0x50000001\n\tnop\n\t.set pop");
  return b + c;
}

/* BREAK leaves compiled code at the trap, which the interpreter takes. */
KERNEL u32 k_trap(u32 *buf, u32 a, u32 b, u32 c) {
  buf[1] = a + b;
  if (c == 0x12345) __asm__ volatile("break 7");
  return b + c;
}

/* A screen word moved the way games move them: copied whole, split into
 * halves and repacked, and offset by an immediate add. */
KERNEL u32 k_precise(u32 *buf, u32 a, u32 b, u32 c) {
  volatile u32 *words = buf;
  volatile u16 *halves = (volatile u16 *)buf;
  u32 w = words[40];
  words[41] = w;
  u32 x = halves[80];
  u32 y = halves[81];
  words[42] = (y << 16) | x;
  words[43] = w + 5;
  return w + a + b + c;
}

int main(void) {
  u32 buf[64];
  kvmb_result(k_alu(buf, 1, 2, 3));
  kvmb_result(k_muldiv(buf, 7, 3, 2));
  kvmb_result(k_memory(buf, 1, 2, 3));
  kvmb_result(k_unaligned(buf, 1, 2, 3));
  kvmb_result(k_branches(buf, 1, 2, 3));
  kvmb_result(k_calls(buf, 1, 2, 3));
  kvmb_result(k_gte(buf, 1, 2, 3));
  kvmb_result(k_loop(buf, 1, 2, 3));
  kvmb_result(k_precise(buf, 1, 2, 3));
  kvmb_finish(0);
  return 0;
}
