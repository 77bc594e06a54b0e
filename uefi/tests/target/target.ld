/* The stub's bare-metal test program: linked and run at 0 on QEMU's empty
   machine with 16 MiB of RAM. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : { KEEP(*(.text.vectors)) *(.text .text.*) }
    .rodata : ALIGN(8) { *(.rodata .rodata.*) }
    .data : ALIGN(8) { *(.data .data.*) *(.got .got.plt) }
    .bss (NOLOAD) : ALIGN(8) {
        target_bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(8);
        target_bss_end = .;
    }
    . = ALIGN(16);
    . += 0x10000;
    target_stack_top = .;
    target_heap_start = .;
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*) }
}
