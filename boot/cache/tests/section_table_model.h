// The section table that caches_enable must leave, entry by entry: the
// oracle that the host tests and the core test programs compare the real
// mmu_build_section_table against. Freestanding, for both builds.
#pragma once

#include <stdint.h>

#include "cache/cpu_cache_table.h"

struct section_table_case {
    uint32_t kernel_address;
    uint32_t flags;             // section_flags
    uint32_t code;              // an address inside mmu_build_section_table
    uint32_t caller;            // where caches_enable returns to
};

constexpr uint32_t section_table_address(uint32_t kernel_address) {
    return (kernel_address - SECTION_TABLE_BYTES) & ~uint32_t(SECTION_TABLE_BYTES - 1);
}

constexpr uint32_t expected_section_entry(const section_table_case& c, uint32_t i) {
    const uint32_t base = i << SECTION_SHIFT;
    const uint32_t window_start =
        section_table_address(c.kernel_address) & ~((uint32_t(1) << CACHEABLE_WINDOW_SHIFT) - 1);
    const uint32_t window_end = window_start + CACHEABLE_WINDOW_BYTES;   // modulo 2^32
    const uint32_t m = c.code >> SECTION_SHIFT;
    const bool code_entry = i == m || (i == m + 1 && m + 1 < SECTION_TABLE_ENTRIES) ||
                            i == (c.caller >> SECTION_SHIFT);
    if (code_entry) return base | SECTION_AP_FULL | c.flags | SECTION_CODE_EXTRA;
    if (window_start <= base && base < window_end) return base | SECTION_AP_FULL | c.flags;
    return base | SECTION_UNCACHED;
}
