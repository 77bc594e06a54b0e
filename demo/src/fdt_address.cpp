/*
 * Turns the first "reg" entry of a node into a processor address by walking from the node up to
 * the root. The entry is read with the parent's cell counts, then rebased through the "ranges" of
 * each bus on the way, so that after each round the address is in the terms of the next bus up.
 */
#include "demo/fdt_address.h"

#include <libfdt.h>

#include "demo/demo.h"
#include "lib/bytes.h"

namespace {

// A value of 1 or 2 big-endian cells.
uint64_t cells_value(const uint8_t* p, int cells) { return cells == 2 ? load_be64(p) : load_be32(p); }

// cells_value takes any count but 2 as one cell, so counts must pass here first; libfdt's negative
// error codes fail too.
bool cells_usable(int cells) { return cells == 1 || cells == 2; }

}  // namespace

// The outputs are written before the walk has finished, so they are meaningful only when the
// result is true.
bool demo_fdt_reg_address(const void* tree, int node, uint64_t& address, uint64_t& size) {
    int bus = fdt_parent_offset(tree, node);
    if (bus < 0) return false;
    int address_cells = fdt_address_cells(tree, bus), size_cells = fdt_size_cells(tree, bus);
    int length = 0;
    const auto* reg = static_cast<const uint8_t*>(fdt_getprop(tree, node, "reg", &length));
    if (reg == nullptr || !cells_usable(address_cells) || !cells_usable(size_cells) ||
        length < 4 * (address_cells + size_cells))
        return false;
    address = cells_value(reg, address_cells);
    size = cells_value(reg + 4 * address_cells, size_cells);

    // Up to the root: each bus's "ranges" maps its children's addresses
    // (its own cell counts) into its parent's (the parent's cell counts).
    while (bus != 0) {
        const int parent = fdt_parent_offset(tree, bus);
        if (parent < 0) return false;
        const int parent_address_cells = fdt_address_cells(tree, parent);
        const auto* ranges = static_cast<const uint8_t*>(fdt_getprop(tree, bus, "ranges", &length));
        if (ranges == nullptr || !cells_usable(parent_address_cells)) return false;
        if (length != 0) {
            // An entry holds child address, parent address and size: with 1, 2 and 1 cells it
            // takes 16 bytes.
            const int entry = 4 * (address_cells + parent_address_cells + size_cells);
            bool mapped = false;
            for (int at = 0; at + entry <= length && !mapped; at += entry) {
                const uint64_t child = cells_value(ranges + at, address_cells);
                const uint64_t target = cells_value(ranges + at + 4 * address_cells, parent_address_cells);
                const uint64_t span =
                    cells_value(ranges + at + 4 * (address_cells + parent_address_cells), size_cells);
                // Comparing the difference avoids an overflow in child + span. With child 0,
                // target 0x0c000000 and span 0x02000000, address 0x1000 becomes 0x0c001000.
                if (address >= child && address - child < span) {
                    address = address - child + target;
                    mapped = true;
                }
            }
            if (!mapped) return false;
        }
        // An empty "ranges" maps one to one.
        address_cells = parent_address_cells;
        size_cells = fdt_size_cells(tree, parent);
        if (!cells_usable(size_cells)) return false;
        bus = parent;
    }
    return true;
}
