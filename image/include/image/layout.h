// Boot image layout constants, shared by the start code (assembly), the C++
// code of the image, the packer and the image inspector.
//
// The image is linked at address 0, so a link address is also a file offset
// and a PE relative virtual address. Only #defines here: assembly includes
// this file.
#pragma once

// File regions.
#define IMAGE_HEADERS_SIZE        0x1000      // DOS/boot header, PE headers, zero fill
#define IMAGE_CODE_START          0x1000      // boot_entry, where the header branches
#define IMAGE_SECTION_ALIGN       0x1000      // data section and PE SectionAlignment
#define IMAGE_FILE_ALIGN          0x200       // PE FileAlignment
#define IMAGE_DATA_FILE_SIZE      0x200       // the data section's bytes in the file
#define IMAGE_TAG_TABLE_SIZE      0x1c        // one image_sizes_tag and the end word

// Memory beyond the file.
#define BOOT_STACK_SIZE           0x1000      // above the bss; sp starts at its top
#define BOOT_HEAP_SIZE            0x10000     // above the stack top
#define BOOT_PAGE_TABLE_SIZE      0x4000      // section table below kernel_address

// Kernel placement.
#define KERNEL_TEXT_OFFSET        0x8000      // kernel_address - memory_start
#define MACHINE_TYPE_UEFI         0xffffffff

// boot_image_header words (offsets from the image's first byte).
#define BOOT_HEADER_MAGIC_OFFSET  0x24
#define BOOT_IMAGE_MAGIC          0x016f2818
#define BYTE_ORDER_MARKER         0x04030201
#define TAG_TABLE_MARKER          0x45454545
#define IMAGE_SIZES_TAG_ID        0x5a534c4b
#define IMAGE_SIZES_TAG_WORDS     6

// link_address_table: word indices (the table is ten words at the start of
// the data section; boot_finish_in_place adds the load offset to each).
#define LINK_COMPRESSED_END       0   // first byte after decompressed_size_word
#define LINK_HEAP_NEXT            1   // &boot_heap_next
#define LINK_COMPRESSED_START     2   // first byte of compressed_payload
#define LINK_HEAP_LIVE_COUNT      3   // &boot_heap_live_count
#define LINK_CRC32_TABLE          4   // &crc32_table
#define LINK_HEAP_END             5   // &boot_heap_end
#define LINK_BOOT_FATAL           6   // boot_fatal
#define LINK_OUTPUT_START         7   // &boot_output_start
#define LINK_MACHINE_TYPE         8   // &boot_machine_type
#define LINK_HEAP_START           9   // &boot_heap_start
#define LINK_TABLE_WORDS          10

// boot_layout_table: word indices (nine words kept with the start code).
#define LAYOUT_SELF               0   // the table's own link address
#define LAYOUT_BSS_START          1   // link address
#define LAYOUT_BSS_END            2   // link address
#define LAYOUT_LINK_TABLE_START   3   // link address
#define LAYOUT_LINK_TABLE_END     4   // link address
#define LAYOUT_STACK_TOP          5   // distance from word 5
#define LAYOUT_IMAGE_END          6   // distance from word 5
#define LAYOUT_CACHE_THRESHOLD    7   // distance from the pc value at its use
#define LAYOUT_SIZE_WORD          8   // distance from word 8
#define LAYOUT_TABLE_WORDS        9

// The cache threshold of boot_entry lies this far above the bss end
// (1 MiB for the kernel's first MiB of image plus the 16 KiB page table).
#define CACHE_THRESHOLD_ABOVE_BSS (0x100000 + 0x4000)

// The terminator canary of the stack protector (NUL, LF, 0xff, CR): libfdt
// is built with -fstack-protector and reads it through its GOT.
#define STACK_GUARD_VALUE         0x000aff0d

// The bss holds exactly the start code's and the decoder's objects, in this
// order (byte offsets from the bss start).
#define BSS_HEAP_END              0
#define BSS_HEAP_START            4
#define BSS_OUTPUT_START          8
#define BSS_MACHINE_TYPE          12
#define BSS_CRC32_TABLE           16
#define BSS_HEAP_LIVE_COUNT       1040
#define BSS_HEAP_NEXT             1044
#define IMAGE_BSS_SIZE            1048

// The UEFI kernel window: 32 MiB kept at a 2 MiB-aligned base + 0x3000, the
// kernel at base + 0x8000. What the kernel may occupy from kernel_address
// to the window's end, its bss included.
#define UEFI_KERNEL_WINDOW_SIZE   0x2000000
#define UEFI_KERNEL_WINDOW_OFFSET 0x3000
#define UEFI_KERNEL_ROOM          (UEFI_KERNEL_WINDOW_SIZE + UEFI_KERNEL_WINDOW_OFFSET - KERNEL_TEXT_OFFSET)
