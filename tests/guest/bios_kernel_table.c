/* The kernel's A0 table in RAM at 0x200 and the pad poll's acknowledge.
 * A program that patches A0:40 gets, in its own handler, the calls through
 * the A0 vector and every exception nothing else claims; the handler skips
 * the faulting instruction in the saved context and the program goes on.
 * ChangeClearPad (B0:5B) decides whether the vertical blank is still
 * pending when the program's exit hook runs after the kernel's pad poll.
 * The program ends on an exception left to the kernel's own handler. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;
KV_BIOS_KERNEL_STUBS;

#define I_STAT (*(volatile unsigned *)0x1F801070u)
#define TCB_EPC 34u
#define TCB_CAUSE 38u

static volatile unsigned *current_tcb(void) {
  const unsigned cell = *(volatile unsigned *)0x80000108u;
  return (volatile unsigned *)*(volatile unsigned *)cell;
}

static volatile unsigned direct_calls, trapped, codes[3], epcs[3];
static volatile int in_direct_call;

static void on_unresolved(void) {
  if (in_direct_call) {
    direct_calls++;
    return;
  }
  volatile unsigned *tcb = current_tcb();
  if (trapped < 3) {
    codes[trapped] = (tcb[TCB_CAUSE] >> 2) & 31u;
    epcs[trapped] = tcb[TCB_EPC];
  }
  trapped++;
  tcb[TCB_EPC] += 4;
}

/* Each raises one exception and answers the faulting instruction's address:
 * misaligned load of a word, store of a word, load of a halfword. */
#define RAISE(name, insn)                                                            \
  static unsigned name(void) {                                                       \
    unsigned at;                                                                     \
    __asm__ volatile(".set push\n.set noreorder\n la %0, 1f\n1: " insn "\n nop\n.set pop" \
                     : "=&r"(at)                                                     \
                     : "r"(0x80100000u)                                              \
                     : "memory");                                                    \
    return at;                                                                       \
  }
RAISE(raise_load_word, "lw $zero, 1(%1)")
RAISE(raise_store_word, "sw $zero, 2(%1)")
RAISE(raise_load_half, "lh $zero, 3(%1)")

static bios_jmp_buf hook;
static volatile unsigned hooked, pending_seen;
static unsigned char pad1[34], pad2[34];

static unsigned blanks_with_pending(unsigned count) {
  const unsigned from_hooked = hooked, from_pending = pending_seen;
  while (hooked - from_hooked < count) {
  }
  return pending_seen - from_pending;
}

int main(void) {
  /* The A0 table: the kernel's handler is there, a patch takes over. */
  void *const kernel_handler = KV_BIOS_A0_TABLE[0x40];
  kvmb_result(kernel_handler != 0);                     /* 0: 1 */
  kvmb_result(KV_BIOS_A0_TABLE[0x3F] != kernel_handler); /* 1: 1 (printf's own) */
  KV_BIOS_A0_TABLE[0x40] = (void *)on_unresolved;
  in_direct_call = 1;
  bios_unresolved_exception();
  in_direct_call = 0;
  kvmb_result(direct_calls);                            /* 2: 1 */
  const unsigned at[3] = {raise_load_word(), raise_store_word(), raise_load_half()};
  kvmb_result(trapped);                                 /* 3: 3 */
  for (unsigned i = 0; i < 3; i++) {
    kvmb_result(codes[i]);                              /* 4, 6, 8: 4, 5, 4 */
    kvmb_result(epcs[i] == at[i]);                      /* 5, 7, 9: 1 */
  }
  KV_BIOS_A0_TABLE[0x40] = kernel_handler;

  /* ChangeClearPad: the root counter's handler leaves the blank pending, so
   * only the pad poll can acknowledge it before the hook runs. */
  bios_change_clear_rcnt(3, 0);
  bios_init_pad(pad1, sizeof pad1, pad2, sizeof pad2);
  bios_start_pad();
  kvmb_result(bios_change_clear_pad(1));                /* 10: 1, StartPad set it */
  if (bios_setjmp(&hook)) {
    if (I_STAT & 1u) pending_seen++;
    I_STAT = ~1u;
    hooked++;
    bios_return_from_exception();
  }
  bios_hook_entry_int(&hook);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
  kvmb_result(blanks_with_pending(3));                  /* 11: 0, the poll acknowledged */
  kvmb_result(bios_change_clear_pad(0));                /* 12: 1 */
  blanks_with_pending(1);                               /* one blank to switch over */
  kvmb_result(blanks_with_pending(3));                  /* 13: 3, left to the program */
  kvmb_result(bios_change_clear_pad(1));                /* 14: 0 */
  __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory");
  bios_reset_entry_int();
  /* With the kernel's own A0:40 an exception nothing claims stops the
   * machine with a message. */
  kvmb_finish(0);
  raise_load_word();
  return 1;
}
