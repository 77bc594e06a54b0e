// Host stand-ins for the image's link_address_table and the bss objects it
// points at, so that the decoder and the boot heap run unchanged in tests.
// Tests set the heap bounds through these words as decompress_payload does.
#include "image/host_globals.h"

extern "C" {
#define HOST_BSS_DEFINE(symbol, words) host_bss_object<words>::type symbol;
BOOT_BSS_OBJECTS(HOST_BSS_DEFINE)
#undef HOST_BSS_DEFINE

// The words that hold addresses in the image file (the compressed input and
// the halt) have no host meaning and start as 0; tests that need them set
// them.
#define HOST_FILE_WORD(index, symbol, label) 0,
#define HOST_BSS_WORD(index, symbol, label) reinterpret_cast<uintptr_t>(&symbol),
uintptr_t link_address_table[LINK_TABLE_WORDS] = {LINK_ADDRESS_TABLE(HOST_FILE_WORD, HOST_BSS_WORD)};
#undef HOST_FILE_WORD
#undef HOST_BSS_WORD
}

void host_boot_heap_reset(void* area, size_t size) {
    boot_heap_start = reinterpret_cast<uintptr_t>(area);
    boot_heap_end = boot_heap_start + size;
    boot_heap_next = 0;
    boot_heap_live_count = 0;
}
