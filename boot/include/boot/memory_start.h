// RAM-start selection from the device tree (loader road only).
#pragma once

#include <stdint.h>

extern "C" {

// The start of the RAM the kernel will use: `guess` (the running code's
// 128 MiB block) unless a flattened device tree at `boot_data_pointer`
// describes usable memory, in which case the lowest usable base rounded up
// to 2 MiB. Never fails. Runs before the link_address_table fix-up: it and
// libfdt use no global data.
uint32_t select_memory_start(uint32_t guess, uintptr_t boot_data_pointer);

// The root node's "#address-cells" or "#size-cells", 1 when missing.
uint32_t read_root_cell_count(const void* tree, const char* property_name);

// A one- or two-cell big-endian number.
uint64_t read_cells_value(const uint32_t* cells, uint32_t count);

}
