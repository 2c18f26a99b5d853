/* Fixed RAM layout of the open BIOS kernel (shared by C and assembly).
 *
 *   0x00000080  exception vector stub (LUI/ADDIU/JR to the handler)
 *   0x000000A0  A0 call vector, 0x000000B0 B0, 0x000000C0 C0
 *   0x00000100  system table: the kernel's table pointers and sizes
 *   0x00000200  A0 function table (0xB4 words), as on the console: the A0
 *               vector and the kernel itself call through it, so a program
 *               that patches an entry is honoured
 *   0x00002000  kernel code and data, copied from ROM (below 0xC000)
 *   0x0000C000  table area: thread table, current-thread cell, event table
 *   0x0000E000  exception stack (top 0xF000)
 *   0x0000F000  boot stack (top 0xF800)
 *   0x0000F800  start block: a PS-X EXE header placed here before reset
 *               is started instead of booting from the disc */
#ifndef KV_OPENBIOS_LAYOUT_H
#define KV_OPENBIOS_LAYOUT_H

#define KV_SYSTAB 0x80000100u
/* Offsets inside the system table (word pairs: address, size in bytes). */
#define KV_SYSTAB_INTCHAINS 0x00u
#define KV_SYSTAB_INTCHAINS_SIZE 0x04u
#define KV_SYSTAB_PCB 0x08u
#define KV_SYSTAB_PCB_SIZE 0x0Cu
#define KV_SYSTAB_TCB 0x10u
#define KV_SYSTAB_TCB_SIZE 0x14u
#define KV_SYSTAB_EVCB 0x20u
#define KV_SYSTAB_EVCB_SIZE 0x24u

#define KV_A0_TABLE 0x80000200
#define KV_A0_COUNT 0xB4

#define KV_TABLE_AREA 0x8000C000u
#define KV_TABLE_AREA_END 0x8000E000u
#define KV_EXC_STACK_TOP 0x8000EFF0u
#define KV_BOOT_STACK_TOP 0x8000F7F0u
#define KV_START_BLOCK 0x8000F800u

#define KV_DEFAULT_TCB_COUNT 4u
#define KV_DEFAULT_EVENT_COUNT 16u
#define KV_MAX_TCB_COUNT 16u
#define KV_MAX_EVENT_COUNT 128u
#define KV_DEFAULT_STACK 0x801FFF00u

#define KV_TCB_SIZE 192u
#define KV_EVCB_SIZE 28u

#endif
