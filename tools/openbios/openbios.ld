/* Link layout of the open BIOS image.
 * The ROM holds the reset code and, behind it, the kernel image, which the
 * reset code copies to low RAM (code, read-only data and data together) and
 * runs there. The tables the kernel allocates and its stacks live in fixed
 * RAM areas named below; layout.h repeats these addresses for the C code. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_rom_reset)

MEMORY {
  rom (rx)   : ORIGIN = 0xBFC00000, LENGTH = 0x80000
  kram (rwx) : ORIGIN = 0x80002000, LENGTH = 0xA000
}

SECTIONS {
  .rom : {
    KEEP(*(.rom.reset))
    . = 0x100;
    KEEP(*(.rom.ident))
    . = 0x180;
    KEEP(*(.rom.bev))
    . = 0x200;
    *(.rom.text)
    . = ALIGN(16);
  } > rom

  .kernel : {
    __kernel_start = .;
    KEEP(*(.kernel.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(16);
    __kernel_code_end = .;
    *(.data .data.*)
    *(.sdata .sdata.*)
    . = ALIGN(16);
    __kernel_end = .;
  } > kram AT > rom
  __kernel_rom = LOADADDR(.kernel);

  .kbss (NOLOAD) : {
    __kbss_start = .;
    *(.sbss .sbss.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __kbss_end = .;
  } > kram

  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
ASSERT(__kbss_end <= 0x8000C000, "kernel does not fit below its table area")
