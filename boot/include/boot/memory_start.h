// RAM-start selection from the device tree (loader road only).
#pragma once

#include <stdint.h>

// The largest totalsize that select_memory_start believes: where RAM ends
// is not known before the tree is read, and the UEFI road hands a kernel
// no larger tree either (its 2 MiB block). A larger one keeps the guess.
#define MEMORY_START_LARGEST_TREE 0x200000u

extern "C" {

// The start of the RAM the kernel will use: `guess` (the running code's
// 128 MiB block) unless a flattened device tree at `boot_data_pointer`
// describes usable memory, in which case the lowest usable base rounded up
// to 2 MiB. Only a tree that libfdt can read inside [tree, tree +
// totalsize) is read (device_tree_is_whole), and nothing outside that
// extent. Never fails. Runs before the link_address_table fix-up: it and
// libfdt use no global data.
uint32_t select_memory_start(uint32_t guess, uintptr_t boot_data_pointer);

// The root node's "#address-cells" or "#size-cells", 1 when missing.
uint32_t read_root_cell_count(const void* tree, const char* property_name);

// A one- or two-cell big-endian number.
uint64_t read_cells_value(const uint32_t* cells, uint32_t count);

}
