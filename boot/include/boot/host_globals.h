// Host build only: the stand-ins of the image's bss objects.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boot/link_table.h"

extern "C" {
extern uintptr_t boot_heap_end;
extern uintptr_t boot_heap_start;
extern uintptr_t boot_output_start;
extern uintptr_t boot_machine_type;
extern uint32_t crc32_table[256];
extern uintptr_t boot_heap_live_count;
extern uintptr_t boot_heap_next;
}

// Gives the boot heap `size` bytes at `area`, empty, as the bss clearing
// and decompress_payload leave it.
void host_boot_heap_reset(void* area, size_t size);
