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
//
// boot_heap_alloc and the inline boot_heap_release are declared with the
// rest of what the decoder asks of the image, in xz/xz_runtime.h;
// boot/src/boot_heap.cpp implements the allocation.
#pragma once

#include "xz/xz_runtime.h"
