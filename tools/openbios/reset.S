# Reset code of the open BIOS, run from ROM: memory control, cache control,
# copy of the kernel image into RAM, clear of its BSS, then the kernel's
# C entry on the boot stack.
#include "layout.h"
    .set noreorder
    .set noat

    .section .rom.reset, "ax"
    .globl _rom_reset
_rom_reset:
    j       rom_start
    nop

    .section .rom.ident, "a"
    .globl kv_rom_ident
kv_rom_ident:
    .asciz  "Kelvantor open BIOS 1"

    .section .rom.bev, "ax"
    # An exception before the kernel took over its vector (SR.BEV set): stop.
    .globl kv_rom_bev_halt
kv_rom_bev_halt:
    b       kv_rom_bev_halt
    nop

    .section .rom.text, "ax"
rom_start:
    # Status: kernel mode, interrupts off, boot exception vectors (BEV).
    lui     $t0, 0x0040
    mtc0    $t0, $12
    mtc0    $zero, $13

    # Memory control: expansion bases and access timings, RAM size.
    lui     $t0, 0x1F80
    lui     $t1, 0x1F00
    sw      $t1, 0x1000($t0)          # expansion 1 base
    lui     $t1, 0x1F80
    ori     $t1, $t1, 0x2000
    sw      $t1, 0x1004($t0)          # expansion 2 base
    li      $t1, 0x0013243F
    sw      $t1, 0x1008($t0)          # expansion 1 timing
    li      $t1, 0x00003022
    sw      $t1, 0x100C($t0)          # expansion 3 timing
    li      $t1, 0x0013243F
    sw      $t1, 0x1010($t0)          # BIOS ROM timing
    li      $t1, 0x200931E1
    sw      $t1, 0x1014($t0)          # SPU timing
    li      $t1, 0x00020843
    sw      $t1, 0x1018($t0)          # CD-ROM timing
    li      $t1, 0x00070777
    sw      $t1, 0x101C($t0)          # expansion 2 timing
    li      $t1, 0x00031125
    sw      $t1, 0x1020($t0)          # common delay
    li      $t1, 0x00000B88
    sw      $t1, 0x1060($t0)          # RAM size: 2 MiB mirrored to 8 MiB
    # Interrupts masked and acknowledged.
    sw      $zero, 0x1074($t0)
    sw      $zero, 0x1070($t0)
    # Cache control: instruction cache on, scratchpad on.
    li      $t1, 0x0001E988
    lui     $t2, 0xFFFE
    sw      $t1, 0x0130($t2)

    # Copy the kernel image from ROM to RAM.
    la      $t0, __kernel_rom
    la      $t1, __kernel_start
    la      $t2, __kernel_end
1:  beq     $t1, $t2, 2f
    nop
    lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    b       1b
    addiu   $t1, $t1, 4
    # Clear the kernel's BSS.
2:  la      $t1, __kbss_start
    la      $t2, __kbss_end
3:  beq     $t1, $t2, 4f
    nop
    sw      $zero, 0($t1)
    b       3b
    addiu   $t1, $t1, 4

4:  li      $sp, KV_BOOT_STACK_TOP
    move    $fp, $sp
    move    $gp, $zero
    la      $t0, kv_kernel_main
    jr      $t0
    nop
