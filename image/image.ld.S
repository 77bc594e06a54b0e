/*
 * Link layout of the boot code. The packer (image/pack) turns the linked
 * ELF into the boot image: it writes the headers into the first
 * IMAGE_HEADERS_SIZE bytes, places the compressed kernel at
 * compressed_payload, moves the size word and everything from the data
 * section on up by the payload's size, and adjusts the emitted relocations
 * accordingly. Linked at 0: every link address is a file offset.
 *
 * The build runs this file through the toolchain's preprocessor, so that its
 * sizes come from image/layout.h, the header that the start code and the
 * packer read too.
 */
#include "image/layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_entry)

SECTIONS
{
    . = IMAGE_CODE_START;

    /*
     * The start code in the order that the relocation and the UEFI
     * re-entry rely on: boot_entry, relocate_if_overlapping,
     * boot_finish_in_place with the boot_layout_table, the cache enabling
     * routines, then one unbroken range from cpu_cache_dispatch to the end
     * of uefi_reentry, then the hypervisor stub. Gaps are filled with the
     * A32 no-operation instruction.
     */
    .text : {
        KEEP(*(.text.boot.10_start))
        KEEP(*(SORT_BY_NAME(.text.boot.40_*)))
        cache_clean_range_start = .;
        KEEP(*(SORT_BY_NAME(.text.boot.50_*)))
        KEEP(*(SORT_BY_NAME(.text.boot.60_*)))
        KEEP(*(SORT_BY_NAME(.text.boot.70_*)))
        KEEP(*(SORT_BY_NAME(.text.boot.80_*)))
        cache_clean_range_end = .;
        KEEP(*(SORT_BY_NAME(.text.boot.90_*)))
        *(.text.unlikely .text.unlikely.*)
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } =0xe320f000

    /* Read-only data, the image_tag_table first. The payload follows at
       the next 4-byte boundary. */
    .rodata : ALIGN(4) {
        KEEP(*(.rodata.image_tag_table))
        *(.rodata .rodata.*)
        . = ALIGN(4);
        compressed_payload = .;
    }

    /* The decompressed_size_word; in the linked ELF the payload is empty. */
    .sizeword : {
        decompressed_size_word = .;
        LONG(0)
        decompressed_size_word_end = .;
    }

    .data ALIGN(IMAGE_SECTION_ALIGN) : {
        image_data_start = .;
        KEEP(*(.data.boot.link_address_table))
        *(.data .data.*)
        . = ALIGN(4);
        image_got_start = .;
        *(.got .got.plt .igot.plt)
        image_got_end = .;
        ASSERT(. - image_data_start <= IMAGE_DATA_FILE_SIZE, "data section exceeds its 512 bytes");
        . = image_data_start + IMAGE_DATA_FILE_SIZE;
    }

    /* Beyond the file: bss, stack, heap. */
    .bss (NOLOAD) : {
        image_bss_start = .;
        KEEP(*(.bss.boot.globals))
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        image_bss_end = .;
    }
    .boot_stack (NOLOAD) : {
        . += BOOT_STACK_SIZE;
    }
    .boot_heap (NOLOAD) : {
        boot_stack_top = .;
        . += BOOT_HEAP_SIZE;
        boot_heap_limit = .;
    }

    .ARM.attributes 0 : { *(.ARM.attributes) }
    .debug_info     0 : { *(.debug_info) }
    .debug_abbrev   0 : { *(.debug_abbrev) }
    .debug_line     0 : { *(.debug_line) }
    .debug_str      0 : { *(.debug_str) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_aranges  0 : { *(.debug_aranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_frame    0 : { *(.debug_frame) }
    .symtab         0 : { *(.symtab) }
    .strtab         0 : { *(.strtab) }
    .shstrtab       0 : { *(.shstrtab) }

    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*)
        *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
        *(.rel.dyn) *(.rela.dyn)
    }
}
