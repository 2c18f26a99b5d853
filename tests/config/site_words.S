# Instruction words for the draw-distance clamp and mod immediate rule
# tables: one word per line, read by index (see kWord in the tests).
        .set noreorder
        .set noat
        .text
        addiu $5, $4, 100       # 0  rs=4 rt=5
        sll   $5, $6, 2         # 1  rt=6 rd=5
        lui   $4, 0x1234        # 2  rt=4
        sllv  $5, $6, $7        # 3  rt=6 rs=7
        addu  $5, $6, $7        # 4  rs=6 rt=7
        nor   $5, $6, $7        # 5
        sltu  $5, $6, $7        # 6
        swr   $4, 0($5)         # 7  opcode 46
        lwr   $4, 0($5)         # 8  opcode 38
        lw    $4, 8($5)         # 9  opcode 35
        ori   $4, $5, 1         # 10 rs=5
        srav  $5, $6, $7        # 11 rt=6 rs=7
        sra   $5, $6, 3         # 12 rt=6
        sub   $5, $6, $7        # 13
        slt   $5, $6, $7        # 14
        xori  $4, $5, 7         # 15 rs=5
        beq   $4, $5, 0x40      # 16 branch reads rs/rt, not by this rule
        mult  $4, $5            # 17
        mfhi  $4                # 18
        j     0x80010000        # 19
        lb    $4, 2($5)         # 20 opcode 32
        sw    $4, 4($5)         # 21 opcode 43
        addiu $2, $2, 5         # 22 rs=2 rt=2
        slti  $3, $9, 10        # 23 rs=9
        sb    $4, 1($5)         # 24 opcode 40
