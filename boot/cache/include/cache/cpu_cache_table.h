// The processor table and the section table: every value defined once, for
// the assembly that emits the table and runs the routines, and for the host
// tests that check it. Only #defines here: assembly includes this file. The
// fields of the identification registers that the routines test are in
// lib/arm_registers.h.
//
// cpu_cache_table holds one row of five 32-bit words per core family:
// midr_value, midr_mask, then three one-instruction slots (enable, disable,
// flush). A row matches when ((MIDR ^ midr_value) & midr_mask) == 0; the
// first match wins and the last row matches every core. A slot is either a
// branch to the named routine or, for `ret`, a return to the caller.
#pragma once

#include "lib/arm_registers.h"

#define CPU_CACHE_ROWS            19
#define CPU_CACHE_ROW_BYTES       20
#define CPU_CACHE_MIDR_VALUE      0     // byte offsets within a row
#define CPU_CACHE_MIDR_MASK       4
#define CPU_CACHE_SLOT_ENABLE     8     // the slot selectors
#define CPU_CACHE_SLOT_DISABLE    12
#define CPU_CACHE_SLOT_FLUSH      16

// CPU_CACHE_TABLE(ROW) calls ROW(number, midr_value, midr_mask, enable,
// disable, flush) once per row, in table order.
#define CPU_CACHE_TABLE(ROW)                                                                       \
    /* implementer 0x41, bits 15:12 = 0 */                                                         \
    ROW(1, 0x41000000, 0xff00f000, ret, ret, ret)                                                  \
    /* implementer 0x41, variant 0, bit 19 = 0, part 0x700-0x71f */                                \
    ROW(2, 0x41007000, 0xfff8fe00, ret, ret, ret)                                                  \
    /* implementer 0x41, variant 8, architecture 0, part 0x720-0x72f */                            \
    ROW(3, 0x41807200, 0xffffff00, cache_enable_mmu_v4, cache_disable_mmu_v4, ret)                 \
    /* implementer 0x41, part 0x740-0x74f */                                                       \
    ROW(4, 0x41007400, 0xff00ff00, cache_enable_mpu_740, cache_disable_mpu_740, cache_flush_mpu_740) \
    /* implementer 0x41, part 0x940-0x94f */                                                       \
    ROW(5, 0x41009400, 0xff00ff00, cache_enable_mpu_940, cache_disable_mpu_940, cache_flush_mpu_940) \
    /* implementer 0x41, architecture 6, part 0x926 */                                             \
    ROW(6, 0x41069260, 0xff0ffff0, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v5_test_clean) \
    /* bits 15:12 = 7, any implementer */                                                          \
    ROW(7, 0x00007000, 0x0000f000, ret, ret, ret)                                                  \
    /* implementer 0x44, variant 0, architecture 1, part 0xa10 or 0xa11 */                         \
    ROW(8, 0x4401a100, 0xffffffe0, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v4_by_reading) \
    /* implementer 0x69, variant 0, architecture 1, part 0xb11 */                                  \
    ROW(9, 0x6901b110, 0xfffffff0, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v4_by_reading) \
    /* implementer 0x56, variant 0, architecture 5, part 0x690-0x69f */                            \
    ROW(10, 0x56056900, 0xffffff00, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v4_by_reading) \
    /* implementer 0x56, variant 1, architecture 5, part 0x800-0x8ff */                            \
    ROW(11, 0x56158000, 0xfffff000, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v5_test_clean) \
    /* implementer 0x56, architecture 5 */                                                         \
    ROW(12, 0x56050000, 0xff0f0000, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v5_test_clean) \
    /* implementer 0x66, bit 16 = 1, part 0x526, bit 0 = 1 */                                      \
    ROW(13, 0x66015261, 0xff01fff1, cache_enable_mmu_fa, cache_disable_mmu_v4, cache_flush_fa)     \
    /* architecture 2, any implementer */                                                          \
    ROW(14, 0x00020000, 0x000f0000, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v4_by_reading) \
    /* architecture 5, any implementer */                                                          \
    ROW(15, 0x00050000, 0x000f0000, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v4_by_reading) \
    /* architecture 6, any implementer */                                                          \
    ROW(16, 0x00060000, 0x000f0000, cache_enable_mmu_v4, cache_disable_mmu_v4, cache_flush_v5_test_clean) \
    /* architecture 7, part 0xb00-0xbff (ARM11 with the old scheme) */                             \
    ROW(17, 0x0007b000, 0x000ff000, cache_enable_mmu_v6, cache_disable_mmu_v4, cache_flush_v6)     \
    /* architecture 0xf: the CPUID scheme, ARMv6 and later */                                      \
    ROW(18, 0x000f0000, 0x000f0000, cache_enable_mmu_v7, cache_disable_mmu_v7, cache_flush_v7)     \
    /* every core */                                                                               \
    ROW(19, 0x00000000, 0x00000000, ret, ret, ret)

// Section table (its size in lib/arm_registers.h) in the 16 KiB below
// kernel_address, mapping the 32-bit space one to one. Inside the cacheable
// window an entry is base | SECTION_AP_FULL | section_flags; outside it
// base | SECTION_UNCACHED.
#define SECTION_SHIFT             20          // 1 MiB sections
#define SECTION_AP_FULL           0xc00       // AP = 0b11, domain 0
#define SECTION_UNCACHED          0xc12       // AP full, bit 4, section; no C, no B
#define SECTION_FLAGS_V4          0x1e        // section, B, C, bit 4 (v4, v6, FA)
#define SECTION_FLAGS_V7          0x0e        // section, B, C, bit 4 (XN) clear
#define SECTION_CODE_EXTRA        0x4         // B, added to the running code's entries
#define CACHEABLE_WINDOW_SHIFT    18          // window start: table & ~(256 KiB - 1)
#define CACHEABLE_WINDOW_BYTES    0x10000000  // 256 MiB, end taken modulo 2^32

// Control values written by the routines.
#define DACR_ALL_MANAGER          0xffffffff  // v4, v6, FA
#define DACR_D0_CLIENT            0xfffffffd  // v7: domain 0 client, 1-15 manager
#define TTBCR_CLEAR_EAE           0x80000000
#define TTBCR_CLEAR_PD0           0x10
#define TTBCR_CLEAR_N             0x7
#define MPU_REGION_4G_ENABLED     0x3f        // base 0, size field 0b11111, enable
#define MPU_REGION7_BIT           0x80
#define MPU_REGION7_FULL_ACCESS   0xc000      // AP field of region 7 = 0b11

// cache_flush_v4_by_reading: defaults for a core without a cache type
// register (its CTR read returns MIDR), and the base alignment.
#define V4_READ_DEFAULT_SIZE      0x10000     // 64 KiB
#define V4_READ_DEFAULT_STEP      32
#define V4_READ_BASE_ALIGN        64

// cache_flush_mpu_940: clean and invalidate by index over 8 segments of 64.
#define MPU940_SEGMENTS           8
#define MPU940_INDICES            64
#define MPU940_INDEX_SHIFT        26
#define MPU940_SEGMENT_SHIFT      5
