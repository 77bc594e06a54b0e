#include "boot/boot_heap.h"

extern "C" void* boot_heap_alloc(int32_t size) {
    if (size < 0) return nullptr;

    uintptr_t* next = link_table_object<uintptr_t>(LINK_HEAP_NEXT);
    const uintptr_t start = *link_table_object<uintptr_t>(LINK_HEAP_START);
    const uintptr_t end = *link_table_object<uintptr_t>(LINK_HEAP_END);
    const uintptr_t from = *next != 0 ? *next : start;
    const uintptr_t bytes = static_cast<uint32_t>(size);

    // Neither the rounding up nor the block may wrap past the top of the
    // address space into low memory: such a request is refused, and the
    // heap stays exhausted at the top rather than at the wrapped end.
    if (from > UINTPTR_MAX - 7 || bytes > UINTPTR_MAX - ((from + 7) & ~uintptr_t{7})) {
        *next = UINTPTR_MAX;
        return nullptr;
    }
    const uintptr_t p = (from + 7) & ~uintptr_t{7};
    const uintptr_t block_end = p + bytes;
    // Stored before the test: a refused request leaves the heap exhausted.
    *next = block_end;
    // The block must end before the heap's last byte (an end word of 0 is
    // the top of the address space).
    if (block_end > end - 1) return nullptr;

    *link_table_object<uintptr_t>(LINK_HEAP_LIVE_COUNT) += 1;
    return reinterpret_cast<void*>(p);
}
