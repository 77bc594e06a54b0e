// The boot heap: a bump allocator over the 64 KiB above the boot stack,
// which gives the XZ decoder its three state records.
//
// Blocks are not returned one by one: a release only counts down, and the
// heap rewinds to its start when the last live block is released. The four
// words live in the bss and are reached through the link_address_table:
//
//   boot_heap_start       first byte of the heap (the stack top)
//   boot_heap_end         first byte after it
//   boot_heap_next        next free byte; 0 until the first request
//   boot_heap_live_count  blocks handed out and not yet released
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boot/link_table.h"

// An 8-byte-aligned block of at least `size` bytes, or nullptr when the size
// is negative or the block would reach the heap end (one byte always stays
// free). A refused request leaves boot_heap_next at or past the end (at the
// top of the address space when the block would have passed it), so later
// requests fail too until the heap rewinds. No block lies outside the heap.
extern "C" void* boot_heap_alloc(int32_t size);

// The release rule, inline wherever the decoder frees a block: the block's
// address plays no part.
inline void boot_heap_release(void* /*block*/) {
    uintptr_t* live = link_table_object<uintptr_t>(LINK_HEAP_LIVE_COUNT);
    *live -= 1;
    if (*live == 0) {
        *link_table_object<uintptr_t>(LINK_HEAP_NEXT) =
            *link_table_object<uintptr_t>(LINK_HEAP_START);
    }
}
