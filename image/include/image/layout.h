// Boot image layout constants, shared by the start code (assembly), the link
// script (image.ld.S), the C++ code of the image, the UEFI stub, the packer
// and the image inspector.
//
// The image is linked at address 0, so a link address is also a file offset
// and a PE relative virtual address. Assembly and the link script include
// this file: outside the __ASSEMBLER__ block at the end there are only
// #defines, and the lists are X-macros that each user expands.
#pragma once

#include "lib/arm_registers.h"

// File regions.
#define IMAGE_HEADERS_SIZE        0x1000      // DOS/boot header, PE headers, zero fill
#define IMAGE_CODE_START          0x1000      // boot_entry, where the header branches
#define IMAGE_SECTION_ALIGN       0x1000      // data section and PE SectionAlignment
#define IMAGE_FILE_ALIGN          0x200       // PE FileAlignment
#define IMAGE_DATA_FILE_SIZE      0x200       // the data section's bytes in the file
#define IMAGE_TAG_TABLE_SIZE      0x1c        // one image_sizes_tag and the end word (below)

// Memory beyond the file.
#define BOOT_STACK_SIZE           0x1000      // above the bss; sp starts at its top
#define BOOT_HEAP_SIZE            0x10000     // above the stack top
#define BOOT_PAGE_TABLE_SIZE      SECTION_TABLE_BYTES  // section table below kernel_address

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

// image_tag_table: byte offsets of every tag's first two words, of the
// image_sizes_tag's data words, and of the end word that follows the tag.
#define IMAGE_TAG_WORDS           0x00        // the tag's size in words
#define IMAGE_TAG_ID              0x04
#define IMAGE_SIZES_SIZE_WORD     0x08        // link address of decompressed_size_word
#define IMAGE_SIZES_KERNEL_BSS    0x0c        // memory the kernel needs beyond its size
#define IMAGE_SIZES_TEXT_OFFSET   0x10        // KERNEL_TEXT_OFFSET
#define IMAGE_SIZES_HEAP_SIZE     0x14        // BOOT_HEAP_SIZE
#define IMAGE_TAG_TABLE_END       0x18        // 0: no further tag

// The link_address_table: ten words at the start of the data section, each
// the link address of one object that the start code's C++ and the decoder
// reach through it (boot_finish_in_place adds the load offset to each once).
// LINK_ADDRESS_TABLE(FILE_WORD, BSS_WORD) calls, once per word in table
// order, FILE_WORD(index, symbol, label) for an address in the image file and
// BSS_WORD(index, symbol, label) for one of the bss objects below: `index`
// names the word's position for C++, `symbol` is the object's link symbol,
// `label` the inspector's name for the word.
#define LINK_ADDRESS_TABLE(FILE_WORD, BSS_WORD)                                  \
    /* the first byte after decompressed_size_word: end of the compressed input */ \
    FILE_WORD(LINK_COMPRESSED_END, decompressed_size_word_end, "compressed end")  \
    BSS_WORD(LINK_HEAP_NEXT, boot_heap_next, "heap next")                        \
    /* the first byte of compressed_payload */                                   \
    FILE_WORD(LINK_COMPRESSED_START, compressed_payload, "compressed start")     \
    BSS_WORD(LINK_HEAP_LIVE_COUNT, boot_heap_live_count, "heap live count")      \
    BSS_WORD(LINK_CRC32_TABLE, crc32_table, "crc32 table")                       \
    BSS_WORD(LINK_HEAP_END, boot_heap_end, "heap end")                           \
    /* the halt, the decoder's error callback */                                 \
    FILE_WORD(LINK_BOOT_FATAL, boot_fatal, "boot_fatal")                         \
    BSS_WORD(LINK_OUTPUT_START, boot_output_start, "output start")               \
    BSS_WORD(LINK_MACHINE_TYPE, boot_machine_type, "machine type")               \
    BSS_WORD(LINK_HEAP_START, boot_heap_start, "heap start")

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
#define CACHE_THRESHOLD_ABOVE_BSS (0x100000 + BOOT_PAGE_TABLE_SIZE)

// The terminator canary of the stack protector (NUL, LF, 0xff, CR): libfdt
// is built with -fstack-protector and reads it through its GOT.
#define STACK_GUARD_VALUE         0x000aff0d

// The bss holds exactly the start code's and the decoder's objects.
// BOOT_BSS_OBJECTS(OBJECT) calls OBJECT(symbol, words) once per object, in
// their order from the bss start; each object is `words` 32-bit words.
#define BOOT_BSS_OBJECTS(OBJECT)                                                 \
    OBJECT(boot_heap_end, 1)            /* end of the boot heap */              \
    OBJECT(boot_heap_start, 1)          /* first byte of the boot heap */       \
    OBJECT(boot_output_start, 1)        /* kernel_address, as recorded */       \
    OBJECT(boot_machine_type, 1)        /* machine_type, as recorded */         \
    OBJECT(crc32_table, 256)            /* the decoder's CRC-32 table */        \
    OBJECT(boot_heap_live_count, 1)     /* boot heap blocks not released */     \
    OBJECT(boot_heap_next, 1)           /* next free boot heap byte, or 0 */

// The UEFI kernel window: 32 MiB kept at a 2 MiB-aligned base + 0x3000, the
// kernel at base + KERNEL_TEXT_OFFSET. What the kernel may occupy from
// kernel_address to the window's end, its bss included.
#define KERNEL_WINDOW_SIZE        0x2000000
#define KERNEL_WINDOW_OFFSET      0x3000
#define UEFI_KERNEL_ROOM          (KERNEL_WINDOW_SIZE + KERNEL_WINDOW_OFFSET - KERNEL_TEXT_OFFSET)

// The largest image file: the headers, at most IMAGE_CODE_ROOM of code and
// read-only data, the payload of the largest kernel the UEFI window holds
// (incompressible, LZMA2 stores it in chunks of 64 KiB with 3 bytes before
// each: UEFI_KERNEL_ROOM / 16 Ki covers them, 4 KiB the container), the
// size word's 4 KiB page and the data section: 34,597,374 bytes. The
// packer writes no larger image and the inspector reads no larger file.
#define IMAGE_CODE_ROOM           0x100000    // the boot code needs a few dozen KiB
#define IMAGE_FILE_SIZE_MAX       (IMAGE_HEADERS_SIZE + IMAGE_CODE_ROOM + UEFI_KERNEL_ROOM + UEFI_KERNEL_ROOM / 0x4000 + \
                                   0x1000 + IMAGE_SECTION_ALIGN + IMAGE_DATA_FILE_SIZE)

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

// The words of the link_address_table by position: LINK_COMPRESSED_END = 0
// and so on, then the number of words.
enum link_table_index : unsigned {
#define LINK_TABLE_INDEX(index, symbol, label) index,
    LINK_ADDRESS_TABLE(LINK_TABLE_INDEX, LINK_TABLE_INDEX)
#undef LINK_TABLE_INDEX
    LINK_TABLE_WORDS
};

// The bss objects as they lie in the image, for their offsets and size.
struct boot_bss_layout {
#define BOOT_BSS_MEMBER(symbol, words) uint32_t symbol[words];
    BOOT_BSS_OBJECTS(BOOT_BSS_MEMBER)
#undef BOOT_BSS_MEMBER
};

// An object's byte offset from the bss start.
#define BOOT_BSS_OFFSET(symbol) static_cast<uint32_t>(offsetof(boot_bss_layout, symbol))
constexpr uint32_t IMAGE_BSS_SIZE = sizeof(boot_bss_layout);

#endif  // __ASSEMBLER__
