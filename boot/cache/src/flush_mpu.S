// Flushing on the protection-unit cores: whole-cache work only; the range
// is not used.
//
// Entered from the flush slot with r4 bit 0 = caches_off_flag (set: the
// caches are not on, and each routine returns at once). They change only
// r0-r3 and the flags, and return through lr.

#include "cache_ops.h"

    .syntax unified
    .arch armv4

// cache_flush_mpu_940 (row 5): clean and invalidate every D-cache entry by
// index, segments 7 to 0 and within each index 63 to 0, before the I-cache
// invalidate and the drain; nothing is invalidated before it is written back.
//   In:  r4 bit 0 = caches_off_flag.  Out: nothing.  Clobbers r0-r3.
func cache_flush_mpu_940, .text.boot.70_cache_3_mpu
    tst     r4, #1
    movne   pc, lr
    mov     r1, #((MPU940_SEGMENTS - 1) << MPU940_SEGMENT_SHIFT)     @ r1 = segment
1:
    mov     r2, #((MPU940_INDICES - 1) << MPU940_INDEX_SHIFT)        @ r2 = index
2:
    orr     r3, r2, r1
    cp15_write r3, DCACHE_CLEAN_INV_IDX
    subs    r2, r2, #(1 << MPU940_INDEX_SHIFT)
    bhs     2b                          @ until the index passes 0
    subs    r1, r1, #(1 << MPU940_SEGMENT_SHIFT)
    bhs     1b
    mov     r0, #0
    cp15_write r0, ICIALLU
    cp15_write r0, CP15DSB              @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_mpu_940

// cache_flush_mpu_740 (row 4): the cache invalidate alone.
//   In:  r4 bit 0 = caches_off_flag.  Out: nothing.  Clobbers r0.
func cache_flush_mpu_740, .text.boot.70_cache_3_mpu
    tst     r4, #1
    movne   pc, lr
    mov     r0, #0
    cp15_write r0, CACHE_INV_ALL
    mov     pc, lr
endfunc cache_flush_mpu_740
