// Disabling: MMU (or protection unit) and data cache off before the kernel
// starts. Each routine first writes SCTLR back with its bits cleared, then
// does its maintenance. None clears bit 12: the I-cache stays as it was.
//
// Entered from the disable slot; the caller has already cleaned what must
// reach memory (the kernel's range). Each routine takes nothing, clobbers
// only r0 (caches_disable's contract allows r0-r3, r9, r12) and returns
// through lr.

#include "cache_ops.h"

    .syntax unified
    .arch armv4

// cache_disable_mmu_v7 (row 18): M and C off. The data cache is not
// invalidated.
func cache_disable_mmu_v7, .text.boot.60_cache_1_disable
    ldcopr  r0, SCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C)
    cp15_write r0, SCTLR
    mov     r0, #0
    cp15_write r0, TLBIALL
    cp15_write r0, BPIALL
    cp15_write r0, CP15DSB
    cp15_write r0, CP15ISB
    mov     pc, lr
endfunc cache_disable_mmu_v7

// cache_disable_mmu_v4 (rows 3, 6, 8-17): M, C and W off.
func cache_disable_mmu_v4, .text.boot.60_cache_1_disable
    ldcopr  r0, SCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
    cp15_write r0, SCTLR
    mov     r0, #0
    cp15_write r0, IDCACHE_INV_ALL
    cp15_write r0, TLBIALL
    mov     pc, lr
endfunc cache_disable_mmu_v4

// cache_disable_mpu_940 (row 5): protection unit, D-cache and write buffer
// off.
func cache_disable_mpu_940, .text.boot.60_cache_1_disable
    ldcopr  r0, SCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
    cp15_write r0, SCTLR
    mov     r0, #0
    cp15_write r0, CP15DSB              @ drain the write buffer
    cp15_write r0, DCACHE_INV_ALL
    cp15_write r0, ICIALLU
    mov     pc, lr
endfunc cache_disable_mpu_940

// cache_disable_mpu_740 (row 4): protection unit, cache and write buffer off.
func cache_disable_mpu_740, .text.boot.60_cache_1_disable
    ldcopr  r0, SCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
    cp15_write r0, SCTLR
    mov     r0, #0
    cp15_write r0, CACHE_INV_ALL
    mov     pc, lr
endfunc cache_disable_mpu_740
