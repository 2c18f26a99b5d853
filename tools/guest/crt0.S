# Start-up code of guest test programs: set gp and sp, clear BSS, call main,
# leave main's result in the mailbox and park.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .type _start, @function
_start:
    la      $gp, _gp
    li      $sp, 0x801FFF00
    la      $t0, 0x80001000
    sw      $zero, 0($t0)
    sw      $zero, 4($t0)
    sw      $zero, 8($t0)
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    # main's return value becomes the mailbox status unless main set it.
    la      $t0, 0x80001000
    lw      $t1, 0($t0)
    li      $t2, 0x4B564D42
    beq     $t1, $t2, 3f
    nop
    sw      $v0, 4($t0)
    sw      $t2, 0($t0)
3:
    .globl _park
_park:
    b       _park
    nop
    .size _start, . - _start
