// Where a device-tree node's registers lie for the processor: the first
// entry of its "reg", carried up through the "ranges" of every bus above it
// (QEMU's virt machine puts its dynamic devices, the TPM among them, on a
// platform bus whose addresses start at 0).
#pragma once

#include <stdint.h>

// False when the node has no usable "reg", a cell count above 2 stands in
// the way, or a bus above it does not map the address.
bool demo_fdt_reg_address(const void* tree, int node, uint64_t& address, uint64_t& size);
