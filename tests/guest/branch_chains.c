/* A branch or jump in the delay slot of another branch or jump. The second
 * one executes; the one instruction at the first one's next PC runs as its
 * delay slot; execution then goes on at the second one's next PC.
 * Each case is a function that ORs a bit into v0 for every marker it runs:
 * 1 the instruction at the first target (the chained delay slot), 2 the one
 * after it, 4 the second target, 8 the word after the second branch.
 * Results: one word a case, in the order of `cases`; then the link register
 * the jal case left, minus the jal's address. */
#include "mailbox.h"

unsigned int bc_link;

#define CASE(name, body)                      \
  __asm__(".section .text\n"                  \
          ".set push\n.set noreorder\n"       \
          ".globl " #name "\n" #name ":\n"    \
          "  move $v0, $zero\n" body          \
          ".set pop\n");                      \
  unsigned int name(void);

/* Label 1 sets 1 then 2 and returns; label 2 sets 4 and returns. */
#define MARKS_1_2_AT_1_MARK_4_AT_2                      \
  "1: ori $v0, $v0, 1\n  ori $v0, $v0, 2\n  jr $ra\n  nop\n" \
  "2: ori $v0, $v0, 4\n  jr $ra\n  nop\n"

/* Taken BEQ, taken J in its slot. */
CASE(bc_taken_taken,
     "  beq $zero, $zero, 1f\n"
     "  j 2f\n"
     "  ori $v0, $v0, 8\n"
     "  jr $ra\n  nop\n"
     MARKS_1_2_AT_1_MARK_4_AT_2)

/* Taken BEQ, BNE not taken in its slot: on at the first target's next word. */
CASE(bc_taken_not_taken,
     "  beq $zero, $zero, 1f\n"
     "  bne $zero, $zero, 2f\n"
     "  ori $v0, $v0, 8\n"
     "  jr $ra\n  nop\n"
     MARKS_1_2_AT_1_MARK_4_AT_2)

/* BNE not taken, taken BEQ in its slot: an ordinary branch with its own slot. */
CASE(bc_not_taken_taken,
     "  bne $zero, $zero, 1f\n"
     "  beq $zero, $zero, 2f\n"
     "  ori $v0, $v0, 1\n"
     "  ori $v0, $v0, 2\n"
     "  jr $ra\n  nop\n"
     "1: ori $v0, $v0, 8\n"
     "  jr $ra\n  nop\n"
     "2: ori $v0, $v0, 4\n"
     "  jr $ra\n  nop\n")

/* Taken BEQ, JR in its slot. */
CASE(bc_taken_jr,
     "  lui $t0, %hi(2f)\n"
     "  addiu $t0, $t0, %lo(2f)\n"
     "  beq $zero, $zero, 1f\n"
     "  jr $t0\n"
     "  ori $v0, $v0, 8\n"
     "  jr $ra\n  nop\n"
     MARKS_1_2_AT_1_MARK_4_AT_2)

/* J, JAL in its slot: the link is the JAL's address + 8 (kept in bc_link). */
CASE(bc_jump_jal,
     "  move $t9, $ra\n"
     "  j 1f\n"
     "3: jal 2f\n"
     "  ori $v0, $v0, 8\n"
     "  jr $t9\n  nop\n"
     "1: ori $v0, $v0, 1\n"
     "  ori $v0, $v0, 2\n"
     "  jr $t9\n  nop\n"
     "2: ori $v0, $v0, 4\n"
     "  lui $t0, %hi(3b)\n"
     "  addiu $t0, $t0, %lo(3b)\n"
     "  subu $v1, $ra, $t0\n"
     "  lui $t1, %hi(bc_link)\n"
     "  sw $v1, %lo(bc_link)($t1)\n"
     "  jr $t9\n  nop\n")

/* Three in a row: BEQ taken to 1, J 2 in its slot, J 3 at 1 (so J 3 runs
 * as the slot of J 2 and its own slot is at 2). */
CASE(bc_three,
     "  beq $zero, $zero, 1f\n"
     "  j 2f\n"
     "  ori $v0, $v0, 8\n"
     "  jr $ra\n  nop\n"
     "1: j 3f\n"
     "  ori $v0, $v0, 16\n"
     "  jr $ra\n  nop\n"
     "2: ori $v0, $v0, 1\n"
     "  ori $v0, $v0, 2\n"
     "  jr $ra\n  nop\n"
     "3: ori $v0, $v0, 4\n"
     "  jr $ra\n  nop\n")

static unsigned int (*const cases[])(void) = {bc_taken_taken, bc_taken_not_taken, bc_not_taken_taken,
                                              bc_taken_jr,    bc_jump_jal,        bc_three};

int main(void) {
  for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; ++i) kvmb_result(cases[i]());
  kvmb_result(bc_link);
  return 0;
}
