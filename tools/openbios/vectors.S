# Kernel code in assembly, run from RAM: the vector stubs the kernel copies
# to low RAM, the A0/B0/C0 call dispatchers, the exception entry and return,
# the event-handler trampoline, setjmp/longjmp and the program start.
#include "layout.h"
    .set noreorder
    .set noat

    .section .kernel.entry, "ax"

# --- Vector stubs (copied word by word to 0x80, 0xA0, 0xB0, 0xC0) ---------
    .macro  STUB name, target, reg
    .globl \name
\name:
    lui     \reg, %hi(\target)
    addiu   \reg, \reg, %lo(\target)
    jr      \reg
    nop
    .endm

    STUB    kv_stub_exception, kv_exception, $k0
    STUB    kv_stub_a0, kv_a0_dispatch, $t0
    STUB    kv_stub_b0, kv_b0_dispatch, $t0
    STUB    kv_stub_c0, kv_c0_dispatch, $t0

# --- Kernel call dispatchers: t1 holds the function number. A0 calls go
# through the table in low RAM (KV_A0_TABLE), B0 and C0 through the kernel's
# own tables. ---
    .macro  DISPATCH name, table, count, vector
    .globl \name
\name:
    sltiu   $t0, $t1, \count
    beqz    $t0, 1f
    sll     $t0, $t1, 2
    lui     $t2, %hi(\table)
    addu    $t2, $t2, $t0
    lw      $t2, %lo(\table)($t2)
    nop
    jr      $t2
    nop
1:  li      $a0, \vector
    j       kv_unknown_call
    move    $a1, $t1
    .endm

    DISPATCH kv_a0_dispatch, KV_A0_TABLE, KV_A0_COUNT, 0xA0
    DISPATCH kv_b0_dispatch, kv_b0_table, 0x5E, 0xB0
    DISPATCH kv_c0_dispatch, kv_c0_table, 0x1E, 0xC0

# Table entries of functions this kernel does not provide: report once,
# answer 0.
    .globl kv_unimpl_a0
kv_unimpl_a0:
    li      $a0, 0xA0
    j       kv_unknown_call
    move    $a1, $t1
    .globl kv_unimpl_b0
kv_unimpl_b0:
    li      $a0, 0xB0
    j       kv_unknown_call
    move    $a1, $t1
    .globl kv_unimpl_c0
kv_unimpl_c0:
    li      $a0, 0xC0
    j       kv_unknown_call
    move    $a1, $t1

# --- Exception entry -------------------------------------------------------
# Saves the interrupted context into the current thread's control block
# (registers at +8 + 4*i, EPC +0x88, HI +0x8C, LO +0x90, SR +0x94,
# CAUSE +0x98), runs the C handler on the exception stack, then returns
# through the current thread's block (which the handler may have changed).
# k0 = the current thread's control block (word at 0x108 names its cell).
    .macro  CURRENT_TCB
    lw      $k0, 0x108($zero)
    nop
    lw      $k0, 0($k0)
    nop
    .endm
# Stores or loads every general register but zero, k0 and k1 at k0.
    .macro  TCB_REGS op
    .irp    r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
    \op      $\r, (8 + 4 * \r)($k0)
    .endr
    .endm

    .globl kv_exception
kv_exception:
    CURRENT_TCB
    TCB_REGS sw
    mfhi    $t0
    sw      $t0, 0x8C($k0)
    mflo    $t0
    sw      $t0, 0x90($k0)
    # MFC0 results arrive one instruction late (load delay).
    mfc0    $t0, $12
    nop
    sw      $t0, 0x94($k0)
    mfc0    $t0, $13
    nop
    sw      $t0, 0x98($k0)
    mfc0    $t0, $14
    nop
    sw      $t0, 0x88($k0)
    # The kernel does not use gp; it keeps the interrupted program's, which
    # the program's interrupt and event callbacks rely on.
    li      $sp, KV_EXC_STACK_TOP
    move    $fp, $sp
    jal     kv_exception_c
    move    $a0, $k0
    # Fall through into the return.

# ReturnFromException (B0:17) enters here too.
    .globl kv_return_from_exception
kv_return_from_exception:
    CURRENT_TCB
    lw      $t0, 0x8C($k0)
    nop
    mthi    $t0
    lw      $t0, 0x90($k0)
    nop
    mtlo    $t0
    lw      $t0, 0x94($k0)
    nop
    mtc0    $t0, $12
    TCB_REGS lw
    lw      $k0, 0x88($k0)
    nop
    .globl kv_exception_rfe
kv_exception_rfe:
    jr      $k0
    rfe

# --- Event handlers are called through here; their return lands on
# kv_event_return (the DeliverEvent continuation). ---
    .globl kv_call_event_handler
kv_call_event_handler:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    move    $t9, $a0
    jalr    $t9
    nop
    .globl kv_event_return
kv_event_return:
    lw      $ra, 20($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 24

# --- System call with a0 = function, a1 = argument ---
    .globl kv_syscall
kv_syscall:
    syscall 0
    jr      $ra
    nop

# --- Stop for good: interrupts off, then a tight loop. ---
    .globl kv_halt
kv_halt:
    mfc0    $t0, $12
    li      $t1, -2
    and     $t0, $t0, $t1
    mtc0    $t0, $12
    nop
    .globl kv_halt_loop
kv_halt_loop:
    b       kv_halt_loop
    nop

# --- setjmp / longjmp: ra, sp, fp, s0-s7, gp at base+0 of reg ---
    .macro  JMPBUF op, reg, base
    \op      $ra, (\base + 0)(\reg)
    \op      $sp, (\base + 4)(\reg)
    \op      $fp, (\base + 8)(\reg)
    .irp    i, 0,1,2,3,4,5,6,7
    \op      $s\i, (\base + 12 + 4 * \i)(\reg)
    .endr
    \op      $gp, (\base + 44)(\reg)
    .endm

    .globl kv_setjmp
kv_setjmp:
    JMPBUF  sw, $a0, 0
    jr      $ra
    move    $v0, $zero

    .globl kv_longjmp
kv_longjmp:
    JMPBUF  lw, $a0, 0
    jr      $ra
    move    $v0, $a1

# --- Program start: kv_run_program(entry, sp, gp, argc, argv on the stack)
# runs the program with ra pointing back here and returns its result. Every
# start (the boot, a placed program, Exec) enters with coprocessor 2 usable. ---
    .globl kv_run_program
kv_run_program:
    addiu   $sp, $sp, -64
    JMPBUF  sw, $sp, 16
    lw      $t1, 80($sp)              # argv (fifth argument)
    la      $t2, kv_program_frame
    sw      $sp, 0($t2)
    move    $t0, $a0
    move    $sp, $a1
    beqz    $sp, 1f
    nop
    b       2f
    nop
1:  lw      $sp, 0($t2)               # no stack given: keep the kernel's
    nop
2:  move    $fp, $sp
    move    $gp, $a2
    move    $a0, $a3
    move    $a1, $t1
    mfc0    $t2, $12                  # coprocessor 2 usable, as a console's
    lui     $t3, 0x4000               # shell leaves it; every other SR bit
    or      $t2, $t2, $t3             # as it was
    mtc0    $t2, $12
    jalr    $t0
    nop
    .globl kv_program_return
kv_program_return:
    la      $t2, kv_program_frame
    lw      $sp, 0($t2)
    nop
    JMPBUF  lw, $sp, 16
    jr      $ra
    addiu   $sp, $sp, 64

    .section .bss
    .align  2
kv_program_frame:
    .space  4

    .section .kernel.entry, "ax"
# --- FlushCache: invalidate every instruction-cache line. Runs uncached with
# the cache isolated and tag test mode on, storing zero to one word of each
# 16-byte line. ---
    .globl kv_flush_cache
kv_flush_cache:
    la      $t0, 1f
    lui     $t1, 0xA000
    or      $t0, $t0, $t1
    jr      $t0
    nop
1:  mfc0    $t3, $12
    mtc0    $zero, $12
    lui     $t4, 0xFFFE
    lw      $t5, 0x130($t4)
    li      $t1, 0x804
    sw      $t1, 0x130($t4)
    lui     $t1, 0x0001
    mtc0    $t1, $12
    nop
    move    $t0, $zero
    li      $t2, 0x1000
2:  sw      $zero, 0($t0)
    addiu   $t0, $t0, 16
    bne     $t0, $t2, 2b
    nop
    mtc0    $zero, $12
    nop
    sw      $t5, 0x130($t4)
    mtc0    $t3, $12
    jr      $ra
    nop
