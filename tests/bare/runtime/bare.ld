/*
 * Link layout of every bare-metal test program: QEMU's empty machine with
 * RAM from 0, the program loaded where it is linked. The vectors come first
 * so that an unexpected exception reports itself instead of hanging.
 * Everything the programs touch lies in the first MiB.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(bare_reset)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.bare_vectors))
        *(.text .text.*)
    }
    .rodata : ALIGN(4) { *(.rodata .rodata.*) }
    .data : ALIGN(4) {
        *(.data .data.*)
        *(.got .got.plt .igot.plt)
    }
    .bss (NOLOAD) : ALIGN(8) {
        bare_bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        bare_bss_end = .;
    }
    .stacks (NOLOAD) : ALIGN(8) {
        . += 0x10000;
        bare_svc_stack_top = .;
        . += 0x800;
        bare_exception_stack_top = .;
    }
    ASSERT(. <= 0x100000, "a bare-metal test program must fit in the first MiB")

    .ARM.attributes 0 : { *(.ARM.attributes) }
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*) }
}
