// select_memory_start: which RAM the kernel is decompressed into.
//
// Called from boot_entry with the stack set up but before the relocation and
// the link_address_table fix-up, so nothing here touches the bss or the
// table; constant strings are reached relative to the program counter.
// Every failure returns the caller's guess.
#include "boot/memory_start.h"

#include <libfdt.h>

#include "lib/bytes.h"
#include "lib/device_tree_check.h"
#include "lib/string.h"

namespace {

constexpr uint32_t kNoBase = 0xFFFFFFFFu;
constexpr uint32_t kTwoMiBMask = 0x1FFFFF;

// One memory entry: base (low 32 bits of the address) and 64-bit end, or
// nothing when the size is 0 or the address lies above 4 GiB.
struct memory_entry {
    bool usable;
    uint32_t base;
    uint64_t end;
};

memory_entry read_entry(const uint32_t* cells, uint32_t address_cells, uint32_t size_cells) {
    const uint64_t size = read_cells_value(cells + address_cells, size_cells);
    if (size == 0) return {false, 0, 0};
    if (address_cells == 2 && load_be32(cells) != 0) return {false, 0, 0};
    const uint32_t base = load_be32(cells + address_cells - 1);
    return {true, base, uint64_t{base} + size};
}

// The tree's extent, [tree, tree + totalsize), inside which every later read
// stays. Where RAM ends is not known until the tree has been read, so the
// extent is the loader's word: believed up to MEMORY_START_LARGEST_TREE,
// and up to the end of the address space, since libfdt adds offsets below
// totalsize to the tree's address. At least the 28 bytes that every header
// has.
bool extent_is_plausible(uintptr_t tree, uint32_t total_size) {
    return total_size >= FDT_V1_SIZE && total_size <= MEMORY_START_LARGEST_TREE &&
           total_size - 1 <= UINTPTR_MAX - tree;
}

// libfdt reads the structure block's tags and the reservation block's
// entries as 32-bit words (the format aligns both). With the MMU off an
// unaligned word load faults, and libfdt's walks make them before any check
// of the offsets: a tree with either block at an offset that is not a
// multiple of 4 is not handed to libfdt at all (nor, by
// device_tree_is_whole, one at an address that is not 8-byte aligned).
bool word_aligned_for_libfdt(const void* tree) {
    return (fdt_off_dt_struct(tree) & 3) == 0 && (fdt_off_mem_rsvmap(tree) & 3) == 0;
}

}  // namespace

extern "C" uint64_t read_cells_value(const uint32_t* cells, uint32_t count) {
    if (count == 2) return (uint64_t{load_be32(cells)} << 32) | load_be32(cells + 1);
    return load_be32(cells);
}

extern "C" uint32_t read_root_cell_count(const void* tree, const char* property_name) {
    const int node = fdt_path_offset(tree, "/");
    if (node < 0) return 1;
    int length = 0;
    const void* value = fdt_getprop(tree, node, property_name, &length);
    if (value == nullptr || length < 4) return 1;
    return load_be32(value);
}

extern "C" uint32_t select_memory_start(uint32_t guess, uintptr_t boot_data_pointer) {
    // No tree unless the magic is there, and none that libfdt could not
    // read inside its own extent: a tree that fails keeps the guess.
    if (boot_data_pointer == 0) return guess;
    const void* tree = reinterpret_cast<const void*>(boot_data_pointer);
    if (load_be32(tree) != FDT_MAGIC) return guess;
    const uint32_t total_size = load_be32(static_cast<const uint8_t*>(tree) + 4);
    if (!extent_is_plausible(boot_data_pointer, total_size)) return guess;
    if (!word_aligned_for_libfdt(tree)) return guess;
    if (!device_tree_is_whole(tree, total_size)) return guess;

    // Root cell counts of 1 or 2 only.
    const uint32_t address_cells = read_root_cell_count(tree, "#address-cells");
    const uint32_t size_cells = read_root_cell_count(tree, "#size-cells");
    if (address_cells == 0 || address_cells > 2 || size_cells == 0 || size_cells > 2) return guess;
    const uint32_t entry_cells = address_cells + size_cells;

    // The usable range: the first entry of /chosen "kelvo,usable-memory-range".
    bool have_usable = false;
    uint32_t usable_base = 0;
    uint64_t usable_end = 0;
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen >= 0) {
        int length = 0;
        const auto* range =
            static_cast<const uint32_t*>(fdt_getprop(tree, chosen, "kelvo,usable-memory-range", &length));
        if (range != nullptr && length >= static_cast<int>(4 * entry_cells)) {
            const memory_entry usable = read_entry(range, address_cells, size_cells);
            if (!usable.usable) return guess;  // size 0, or above 4 GiB
            have_usable = true;
            usable_base = usable.base;
            usable_end = usable.end;
        }
    }

    // Every node whose device_type is "memory".
    int node = fdt_next_node(tree, -1, nullptr);
    if (node < 0) return guess;
    uint32_t lowest_base = kNoBase;
    for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
        // At least 7 bytes: strcmp then reads nothing past the property.
        int type_length = 0;
        const char* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", &type_length));
        if (type == nullptr || type_length < 7 || KELVO_STRING_NAME(strcmp)(type, "memory") != 0) continue;

        int length = 0;
        const void* ranges = fdt_getprop(tree, node, "kelvo,usable-memory", &length);
        if (ranges == nullptr) ranges = fdt_getprop(tree, node, "reg", &length);
        if (ranges == nullptr || length < 0) continue;

        const auto* cells = static_cast<const uint32_t*>(ranges);
        const uint32_t whole_cells = static_cast<uint32_t>(length) / 4;
        for (uint32_t at = 0; whole_cells - at >= entry_cells; at += entry_cells) {
            const memory_entry entry = read_entry(cells + at, address_cells, size_cells);
            if (!entry.usable) continue;
            if (have_usable) {
                const uint32_t clipped_base = entry.base > usable_base ? entry.base : usable_base;
                const uint64_t clipped_end = entry.end < usable_end ? entry.end : usable_end;
                if (clipped_base < clipped_end && clipped_base < lowest_base) lowest_base = clipped_base;
            } else {
                if (entry.base <= guess && uint64_t{guess} < entry.end) return guess;
                if (entry.base < lowest_base) lowest_base = entry.base;
            }
        }
    }

    // The lowest base found, rounded up to 2 MiB. A base above the last
    // 2 MiB boundary of the address space would round to 0: keep the guess.
    if (lowest_base == kNoBase) return guess;
    if (lowest_base > 0xFFE00000u) return guess;
    return ((lowest_base - 1) | kTwoMiBMask) + 1;
}
