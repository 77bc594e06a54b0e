// The processor table's rows as data for the tests (host and bare-metal):
// the row number, the MIDR value and mask, and the names of the three
// routines each slot reaches, all from the one definition of the table.
#pragma once

#include <stdint.h>

#include "cache/cpu_cache_table.h"

struct cache_row_info {
    uint32_t number, value, mask;
    const char *enable, *disable, *flush;
};
#define KELVO_CACHE_ROW_INFO(n, v, m, e, d, f) {n, v, m, #e, #d, #f},
inline constexpr cache_row_info cache_rows[] = {CPU_CACHE_TABLE(KELVO_CACHE_ROW_INFO)};
#undef KELVO_CACHE_ROW_INFO
