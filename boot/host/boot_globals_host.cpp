// Host stand-ins for the image's link_address_table and the bss objects it
// points at, so that the decoder and the boot heap run unchanged in tests.
// Tests set the heap bounds through these words as decompress_payload does.
#include "boot/host_globals.h"

extern "C" {
uintptr_t boot_heap_end;
uintptr_t boot_heap_start;
uintptr_t boot_output_start;
uintptr_t boot_machine_type;
uint32_t crc32_table[256];
uintptr_t boot_heap_live_count;
uintptr_t boot_heap_next;

// Words 0 and 2 (the compressed input) and 6 (the halt) have no host
// meaning; tests that need them set them.
uintptr_t link_address_table[LINK_TABLE_WORDS] = {
    0,
    reinterpret_cast<uintptr_t>(&boot_heap_next),
    0,
    reinterpret_cast<uintptr_t>(&boot_heap_live_count),
    reinterpret_cast<uintptr_t>(crc32_table),
    reinterpret_cast<uintptr_t>(&boot_heap_end),
    0,
    reinterpret_cast<uintptr_t>(&boot_output_start),
    reinterpret_cast<uintptr_t>(&boot_machine_type),
    reinterpret_cast<uintptr_t>(&boot_heap_start),
};
}

void host_boot_heap_reset(void* area, size_t size) {
    boot_heap_start = reinterpret_cast<uintptr_t>(area);
    boot_heap_end = boot_heap_start + size;
    boot_heap_next = 0;
    boot_heap_live_count = 0;
}
