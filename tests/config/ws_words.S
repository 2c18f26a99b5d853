# Instruction words for the [widescreen] loader tables, one per line, read
# by index (see WsWord in widescreen_tables_test.cpp).
        .set noreorder
        .set noat
        .text
w:      addiu $4, $0, -53       # 0  signed bound: ADDIU from $zero
        ori   $4, $0, 320       # 1  signed bound: ORI from $zero
        lui   $4, 0x1234        # 2  LUI
        addiu $4, $5, 320       # 3  rs not $zero
        addiu $0, $0, 320       # 4  writes $zero
        addiu $4, $0, 0         # 5  immediate 0
        slti  $2, $4, 320       # 6  SLTI (keep; cone threshold 320)
        bne   $4, $0, w         # 7  BNE reg,zero
        bne   $4, $5, w         # 8  BNE reg,reg
        bltz  $4, w             # 9  BLTZ
        bgez  $4, w             # 10 BGEZ
        sltu  $2, $4, $5        # 11 SLTU
        sltu  $2, $0, $5        # 12 SLTU rs=$zero
        sltiu $2, $4, 320       # 13 SLTIU
        slt   $2, $4, $5        # 14 SLT
        addiu $4, $0, 1         # 15 angle 1
        addiu $4, $0, 1023      # 16 angle 1023
        addiu $4, $0, 1024      # 17 angle 1024
        addiu $4, $5, 16        # 18 angle from rs=$5
        addi  $4, $0, 512       # 19 ADDI angle
        slti  $2, $4, 300       # 20 cone SLTI 300
        slti  $2, $4, 1024      # 21 cone SLTI 1024
        and   $2, $4, $7        # 22 sxy first AND: F=$2, P=$4, mask $7
        and   $2, $2, $5        # 23 second AND
        and   $2, $6, $2        # 24 third AND, other operand order
        beq   $2, $0, w         # 25 consumer
        bne   $0, $2, w         # 26 consumer, operands swapped
        and   $2, $4, $5        # 27 first AND with a vertex register as mask
        and   $2, $4, $0        # 28 first AND with $zero as mask
        and   $2, $4, $2        # 29 first AND with F as mask
        and   $3, $2, $5        # 30 second AND with another destination
        and   $2, $5, $8        # 31 second AND not reading F
        and   $2, $2, $8        # 32 fourth AND of a quad
        beq   $2, $5, w         # 33 consumer against $5
        or    $2, $2, $5        # 34 not an AND
