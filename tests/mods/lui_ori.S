# LUI/ORI register pairs for the manifest reader's guard test, one pair per
# section: linked through $1, the ORI writing $2, and the LUI loading $0.
        .set noreorder
        .set noat
        .section .linked, "ax"
        lui     $1, 0
        ori     $1, $1, 0
        .section .other_target, "ax"
        lui     $1, 0
        ori     $2, $1, 0
        .section .lui_zero, "ax"
        lui     $0, 0
        ori     $0, $0, 0
