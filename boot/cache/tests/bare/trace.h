// The operation trace of the traced cache build: every CP15 write, every
// test-and-clean read and every displacement load, in order. Runs of one
// line or index operation (or one load) at a constant stride are kept as one
// entry, so a walk over 32768 lines is one entry with its first operand,
// count and step.
#pragma once

#include <stdint.h>

// Operation ids: (opc1 << 12) | (CRn << 8) | (CRm << 4) | opc2 of the CP15
// access, or TRACE_LOAD for a displacement load.
enum : uint32_t {
    OP_SCTLR = 0x100,
    OP_TTBR0 = 0x200,           // also the MPU data cacheable bits
    OP_MPU_ICACHEABLE = 0x201,
    OP_TTBCR = 0x202,
    OP_DACR = 0x300,            // also the MPU bufferable bits
    OP_MPU_DACCESS = 0x500,
    OP_MPU_IACCESS = 0x501,
    OP_MPU_DREGION7 = 0x670,
    OP_MPU_IREGION7 = 0x671,
    OP_CACHE_INV_ALL = 0x700,
    OP_ICIALLU = 0x750,
    OP_ISB = 0x754,
    OP_BPIALL = 0x756,
    OP_DCACHE_INV_ALL = 0x760,
    OP_IDCACHE_INV_ALL = 0x770,
    OP_DSB = 0x7a4,
    OP_DCACHE_CLEAN_INV_ALL = 0x7e0,
    OP_DCCIMVAC = 0x7e1,
    OP_DCACHE_CLEAN_INV_IDX = 0x7e2,
    OP_TEST_CLEAN_INV = 0x7e3,
    OP_UCACHE_CLEAN_INV_ALL = 0x7f0,
    OP_TLBIALL = 0x870,
    TRACE_LOAD = 0x10000,
};

struct trace_run {
    uint32_t id;
    uint32_t first;             // the operand (or loaded address) of the first
    uint32_t count;
    int32_t step;               // distance between consecutive operands
};

constexpr uint32_t TRACE_MAX_RUNS = 512;
extern trace_run trace_runs[TRACE_MAX_RUNS];
extern uint32_t trace_count;
extern bool trace_overflow;

void trace_reset();
// Replaces the value of the identification register with this id (for
// example 0x001 for CTR) whenever a traced routine reads it.
void trace_override(uint32_t id, uint32_t value);
void trace_clear_overrides();
