/*
 * The sized test kernel: position independent, linked at 0. The tests pad
 * the file to chosen lengths, so nothing may lie beyond it: no bss (it
 * would fall into the padding); the stack is set above the padded end.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(demo_entry)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.demo_entry))
        *(.text .text.*)
    } =0xe320f000
    .rodata : ALIGN(4) { *(.rodata .rodata.*) }
    .data : ALIGN(4) { *(.data .data.*) *(.got .got.plt) }
    . = ALIGN(4);
    demo_image_end = .;
    .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
    ASSERT(SIZEOF(.bss) == 0, "the sized kernel may keep nothing in a bss")
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*) }
}
