/*
 * The demo kernel: position independent, linked at 0, entered at its first
 * byte wherever the boot image put it. The file is .text, .rodata, .data and
 * the bundled ARM code; .bss and the stack lie beyond the file.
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
    .blob : ALIGN(4) { KEEP(*(.demo.blob)) }
    . = ALIGN(4);
    demo_image_end = .;
    .bss (NOLOAD) : ALIGN(8) {
        demo_bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(8);
        demo_bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(8) {
        . += 0x10000;
        demo_stack_top = .;
    }
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*) }
}
