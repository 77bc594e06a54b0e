// Host build only: the stand-ins of the image's bss objects, one for each
// object of BOOT_BSS_OBJECTS (image/layout.h), under the same names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "image/link_table.h"

// A stand-in's type: a one-word object is a pointer-sized word, as the
// table's users read it (link_table_object<uintptr_t>); a longer object an
// array of 32-bit words.
template <unsigned Words>
struct host_bss_object {
    using type = uint32_t[Words];
};
template <>
struct host_bss_object<1> {
    using type = uintptr_t;
};

extern "C" {
#define HOST_BSS_DECLARE(symbol, words) extern host_bss_object<words>::type symbol;
BOOT_BSS_OBJECTS(HOST_BSS_DECLARE)
#undef HOST_BSS_DECLARE
}

// Gives the boot heap `size` bytes at `area`, empty, as the bss clearing
// and decompress_payload leave it.
void host_boot_heap_reset(void* area, size_t size);
