/* The state a program starts in: its entry (sr_entry, ahead of crt0) reads
 * SR as its very first instruction. Started by the BIOS, the program starts
 * itself once more through the BIOS's Exec (A0:43) with coprocessor 2 turned
 * off and an interrupt mask bit set, then reports what both starts found.
 * Mailbox: the number of starts, SR at the first and at the second start. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

/* Kept in .data: crt0 clears BSS at every start. */
unsigned start_sr[2] = {0xDEADBEEFu, 0xDEADBEEFu};
unsigned starts __attribute__((section(".data"))) = 0;

__asm__(".section .text\n.set push\n.set noreorder\n.globl sr_entry\n.type sr_entry, @function\nsr_entry:\n"
        "  mfc0  $t9, $12\n"
        "  la    $t0, starts\n"
        "  lw    $t1, 0($t0)\n"
        "  la    $t3, start_sr\n"
        "  sltiu $t2, $t1, 2\n"
        "  beqz  $t2, 1f\n"
        "  sll   $t2, $t1, 2\n"
        "  addu  $t3, $t3, $t2\n"
        "  sw    $t9, 0($t3)\n"
        "1:\n"
        "  addiu $t1, $t1, 1\n"
        "  j     _start\n"
        "  sw    $t1, 0($t0)\n"
        ".set pop\n");

void sr_entry(void);
extern char _gp[];

int main(void) {
  if (starts == 1) {
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr = (sr & ~(1u << 30)) | 0x100u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
    static bios_exec_info_t x; /* zeroed with BSS */
    x.pc0 = (unsigned)sr_entry;
    x.gp0 = (unsigned)_gp;
    bios_exec(&x, 0, 0);
    return 1; /* Exec came back: the second start never ran */
  }
  kvmb_result(starts);
  kvmb_result(start_sr[0]);
  kvmb_result(start_sr[1]);
  return 0;
}
