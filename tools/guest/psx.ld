/* Link layout of guest test programs: one segment in KSEG0 main RAM. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

MEMORY {
  ram (rwx) : ORIGIN = 0x80010000, LENGTH = 0x1F0000
}

SECTIONS {
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  } > ram
  .rodata : { *(.rodata .rodata.*) } > ram
  .data : {
    *(.data .data.*)
    _gp = ALIGN(16) + 0x7FF0;
    *(.sdata .sdata.*)
  } > ram
  . = ALIGN(4);
  __bss_start = .;
  .bss (NOLOAD) : {
    *(.sbss .sbss.*)
    *(.bss .bss.*)
    *(COMMON)
  } > ram
  . = ALIGN(4);
  __bss_end = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
