#include "boot/boot_heap.h"

extern "C" void* boot_heap_alloc(int32_t size) {
    if (size < 0) return nullptr;

    uintptr_t* next = link_table_object<uintptr_t>(LINK_HEAP_NEXT);
    const uintptr_t start = *link_table_object<uintptr_t>(LINK_HEAP_START);
    const uintptr_t end = *link_table_object<uintptr_t>(LINK_HEAP_END);

    uintptr_t p = *next != 0 ? *next : start;
    p = (p + 7) & ~static_cast<uintptr_t>(7);
    const uintptr_t block_end = p + static_cast<uint32_t>(size);
    // Stored before the test: a refused request leaves the heap exhausted.
    *next = block_end;
    // A block that wraps past the top of the address space is refused too.
    if (block_end > end - 1 || block_end < p) return nullptr;

    *link_table_object<uintptr_t>(LINK_HEAP_LIVE_COUNT) += 1;
    return reinterpret_cast<void*>(p);
}
