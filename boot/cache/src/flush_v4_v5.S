// Flushing on the ARMv4 and ARMv5 MMU cores: whole-cache operations only;
// the range is not used.
//
// Entered from the flush slot with r4 bit 0 = caches_off_flag (set: the
// start code has not turned the caches on, so each routine returns at once)
// and r9 = MIDR from the dispatcher. Within caches_flush_range's contract
// they change only r0-r3, r10 and the flags, and return through lr.

#include "cache_ops.h"

    .syntax unified
    .arch armv4

// cache_flush_fa (row 13).
//   In:  r4 bit 0 = caches_off_flag.  Out: nothing.  Clobbers r0.
func cache_flush_fa, .text.boot.70_cache_2_v4_v5
    tst     r4, #1
    movne   pc, lr
    mov     r0, #0
    cp15_write r0, DCACHE_CLEAN_INV_ALL
    cp15_write r0, ICIALLU
    cp15_write r0, CP15DSB              @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_fa

// cache_flush_v5_test_clean (rows 6, 11, 12, 16): test, clean and
// invalidate until no dirty line is left.
//   In:  r4 bit 0 = caches_off_flag.  Out: nothing.  Clobbers r0.
func cache_flush_v5_test_clean, .text.boot.70_cache_2_v4_v5
    tst     r4, #1
    movne   pc, lr
1:
    dcache_test_clean_inv
    bne     1b
    mov     r0, #0
    cp15_write r0, ICIALLU
    cp15_write r0, CP15DSB              @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_v5_test_clean

// cache_flush_v4_by_reading (rows 8, 9, 10, 14, 15): cleans a write-back
// cache by displacement, reading a cache's worth of the image's own code.
// Size S and step L come from the cache type register: S = 1024 << CTR
// bits 20:18, half as much again when bit 14 is set, L = 8 << bits 13:12. A
// core without that register answers the read with MIDR; it gets 64 KiB in
// 32-byte steps. The area starts at this routine, rounded down to 64 bytes,
// and spans at most 192 KiB.
//   In:  r4 bit 0 = caches_off_flag, r9 = MIDR.  Out: nothing.
//   Clobbers r0-r3, r10.
func cache_flush_v4_by_reading, .text.boot.70_cache_2_v4_v5
    tst     r4, #1
    movne   pc, lr
    mov     r1, #V4_READ_DEFAULT_SIZE   @ r1 = S
    mov     r2, #V4_READ_DEFAULT_STEP   @ r2 = L
    cp15_read_id r3, CTR
    teq     r3, r9                      @ no cache type register
    beq     1f
    mov     r1, r3, lsr #18
    and     r1, r1, #7
    mov     r10, #1024
    mov     r1, r10, lsl r1
    tst     r3, #(1 << 14)
    addne   r1, r1, r1, lsr #1
    mov     r2, r3, lsr #12
    and     r2, r2, #3
    mov     r10, #8
    mov     r2, r10, lsl r2
1:
    adr     r0, 2f
    bic     r0, r0, #(V4_READ_BASE_ALIGN - 1)   @ r0 = base
2:
    cache_trace_value r0
    ldr     r3, [r0], r2                @ S / L loads, S being a multiple of L
    subs    r1, r1, r2
    bne     2b
    mov     r0, #0
    cp15_write r0, ICIALLU
    cp15_write r0, DCACHE_INV_ALL
    cp15_write r0, CP15DSB              @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_v4_by_reading
