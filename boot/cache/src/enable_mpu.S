// Enabling on protection-unit cores (ARM940T, ARM740T): one region, region
// 7, covering the 4 GiB from 0 with full access, cacheable and bufferable.
//
// Entered from the enable slot with the protection unit and caches off;
// both return through lr.

#include "cache_ops.h"

    .syntax unified
    .arch armv4

// cache_enable_mpu_940 (row 5): separate instruction and data sides.
//   In:  nothing.  Out: protection unit, caches and write buffer on.
//   Clobbers r0.
func cache_enable_mpu_940, .text.boot.40_cache_2_mpu
    mov     r0, #MPU_REGION_4G_ENABLED
    cp15_write r0, MPU_DREGION7
    cp15_write r0, MPU_IREGION7
    mov     r0, #MPU_REGION7_BIT
    cp15_write r0, MPU_DCACHEABLE
    cp15_write r0, MPU_ICACHEABLE
    cp15_write r0, MPU_BUFFERABLE
    mov     r0, #MPU_REGION7_FULL_ACCESS   @ every other region: no access
    cp15_write r0, MPU_IACCESS
    cp15_write r0, MPU_DACCESS
    mov     r0, #0
    cp15_write r0, CP15DSB              @ drain the write buffer
    cp15_write r0, ICIALLU
    cp15_write r0, DCACHE_INV_ALL
    ldcopr  r0, SCTLR
    orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)   @ protection unit, D-cache, write buffer
    orr     r0, r0, #SCTLR_I
    cp15_write r0, SCTLR
    mov     r0, #0
    cp15_write r0, ICIALLU
    cp15_write r0, DCACHE_INV_ALL
    mov     pc, lr
endfunc cache_enable_mpu_940

// cache_enable_mpu_740 (row 4): one unified cache.
//   In:  nothing.  Out: protection unit, cache and write buffer on.
//   Clobbers r0.
func cache_enable_mpu_740, .text.boot.40_cache_2_mpu
    mov     r0, #MPU_REGION_4G_ENABLED
    cp15_write r0, MPU_DREGION7
    mov     r0, #MPU_REGION7_BIT
    cp15_write r0, MPU_DCACHEABLE
    cp15_write r0, MPU_BUFFERABLE
    mov     r0, #MPU_REGION7_FULL_ACCESS
    cp15_write r0, MPU_DACCESS
    mov     r0, #0
    cp15_write r0, CACHE_INV_ALL
    ldcopr  r0, SCTLR
    orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)   @ protection unit, cache, write buffer
    cp15_write r0, SCTLR
    mov     r0, #0
    cp15_write r0, CACHE_INV_ALL
    mov     pc, lr
endfunc cache_enable_mpu_740
