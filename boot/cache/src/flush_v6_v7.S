// Flushing on the CPUID-scheme cores (row 18) and the ARM1136 (row 17).
//
// Entered from the flush slot with r0 = start, r11 = end (exclusive), r4 bit
// 0 = caches_off_flag (set: the start code has not turned the caches on, so
// there is nothing to clean). Within caches_flush_range's contract they
// change only r0-r3, r11 and the flags, and return through lr.

#include "cache_ops.h"

    .syntax unified
    .arch armv4

// cache_flush_v7 (row 18): cleans and invalidates the data cache, the
// whole cache where ID_MMFR1 offers it, otherwise the lines of [r0, r11);
// then invalidates the I-cache between barriers. With caches_off_flag set
// only CP15BEN and the I-cache part run.
//   In:  r0 = start, r11 = end, r4 bit 0 = caches_off_flag.
//   Out: nothing.  Clobbers r0-r3, r11.
func cache_flush_v7, .text.boot.70_cache_1_v6_v7
    ldcopr  r1, SCTLR
    tst     r1, #SCTLR_CP15BEN          @ the CP15 barriers below need it
    bne     1f
    orr     r1, r1, #SCTLR_CP15BEN
    cp15_write r1, SCTLR
    isb_after_cp15ben r1
1:
    tst     r4, #1                      @ caches_off_flag
    bne     .Lv7_tail
    cp15_read_id r1, ID_MMFR1
    tst     r1, #ID_MMFR1_WHOLE_CACHE_MASK
    beq     .Lv7_lines
    mov     r1, #0
    cp15_write r1, DCACHE_CLEAN_INV_ALL
    b       .Lv7_tail

.Lv7_lines:
    // Every line holding a byte of [start, end), ascending. The first line
    // is start rounded down, the last (end - 1) rounded down; the walk stops
    // on reaching the last, so the top line of the space does not wrap.
    cmp     r0, r11
    bhs     .Lv7_tail                   @ empty range: nothing to clean
    cp15_read_id r1, CTR
    mov     r1, r1, lsr #16
    and     r1, r1, #0xf                @ CTR.DminLine: log2(words)
    mov     r2, #4
    mov     r2, r2, lsl r1              @ r2 = smallest D line, in bytes
    sub     r3, r2, #1                  @ r3 = line mask
    bic     r0, r0, r3                  @ r0 = first line
    sub     r11, r11, #1
    bic     r11, r11, r3                @ r11 = last line
2:
    cp15_write r0, DCCIMVAC
    cmp     r0, r11
    add     r0, r0, r2
    bne     2b

.Lv7_tail:
    mov     r0, #0
    cp15_write r0, CP15DSB
    cp15_write r0, ICIALLU
    cp15_write r0, CP15DSB
    cp15_write r0, CP15ISB
    mov     pc, lr
endfunc cache_flush_v7

// cache_flush_v6 (row 17): whole data and unified caches, unless
// caches_off_flag is set; the I-cache invalidate and the drain always.
//   In:  r4 bit 0 = caches_off_flag.  Out: nothing.  Clobbers r0.
func cache_flush_v6, .text.boot.70_cache_1_v6_v7
    mov     r0, #0
    tst     r4, #1
    bne     1f
    cp15_write r0, DCACHE_CLEAN_INV_ALL
1:
    cp15_write r0, ICIALLU
    tst     r4, #1
    bne     2f
    cp15_write r0, UCACHE_CLEAN_INV_ALL
2:
    cp15_write r0, CP15DSB              @ drain the write buffer
    mov     pc, lr
endfunc cache_flush_v6
