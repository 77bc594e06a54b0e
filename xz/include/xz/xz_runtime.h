// What the decoder takes from the image it runs in: working memory from the
// boot heap, and the home of its CRC-32 table in the bss. The boot code
// provides both (boot/src/boot_heap.cpp and the objects behind the
// link_address_table, or their host stand-ins), so the decoder includes no
// header of boot/.
#pragma once

#include <stdint.h>

#include "image/link_table.h"

// An 8-byte-aligned block of at least `size` bytes, or nullptr when the size
// is negative or the block would reach the heap end (one byte always stays
// free). A refused request leaves boot_heap_next at or past the end (at the
// top of the address space when the block would have passed it), so later
// requests fail too until the heap rewinds. No block lies outside the heap.
extern "C" void* boot_heap_alloc(int32_t size);

// The release rule, inline wherever the decoder frees a block: the block's
// address plays no part, and the heap rewinds to its start when the last
// live block is released.
inline void boot_heap_release(void* /*block*/) {
    uintptr_t* live = link_table_object<uintptr_t>(LINK_HEAP_LIVE_COUNT);
    *live -= 1;
    if (*live == 0) {
        *link_table_object<uintptr_t>(LINK_HEAP_NEXT) =
            *link_table_object<uintptr_t>(LINK_HEAP_START);
    }
}

// The CRC-32 table's 256 words.
inline uint32_t* crc32_table_words() { return link_table_object<uint32_t>(LINK_CRC32_TABLE); }
