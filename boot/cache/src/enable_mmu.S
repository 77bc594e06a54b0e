// Enabling on MMU cores: the flat section table and the four enable
// routines that use it (v4, v6, FA, v7).
//
// Each routine is entered from its row's enable slot with the MMU and caches
// off (caches_enable runs at PL1; a second time only in a relocated copy,
// after caches_disable) and r4 = kernel_address, and may change r0-r3, r6,
// r9-r12 and the flags. r12 keeps the return address across the calls made
// here; mmu_build_section_table also reads it as the address of the code
// that called caches_enable.

#include "cache_ops.h"

    .syntax unified
    .arch armv4

// cache_enable_mmu_v6 (row 17): alignment checking off and the unaligned
// access model on while the MMU is still off, then as cache_enable_mmu_v4.
//   In:  r4 = kernel_address.  Out: as cache_enable_mmu_v4.
//   Clobbers r0-r3, r6, r9, r10, r12.
func cache_enable_mmu_v6, .text.boot.40_cache_1_mmu
    ldcopr  r0, SCTLR
    bic     r0, r0, #SCTLR_A
    orr     r0, r0, #SCTLR_U
    cp15_write r0, SCTLR
    // falls through into cache_enable_mmu_v4
endfunc cache_enable_mmu_v6

// cache_enable_mmu_v4 (rows 3, 6, 8-12, 14-16; row 17 through v6).
//   In:  r4 = kernel_address.  Out: MMU, D-cache, write buffer and I-cache
//   on over the section table.  Clobbers r0-r3, r6, r9, r10, r12.
func cache_enable_mmu_v4, .text.boot.40_cache_1_mmu
    mov     r12, lr                     @ r12 = return address
    mov     r6, #SECTION_FLAGS_V4
    bl      mmu_build_section_table     @ r3 = section table
    mov     r0, #0
    cp15_write r0, CP15DSB              @ drain the write buffer
    cp15_write r0, TLBIALL
    ldcopr  r0, SCTLR
    orr     r0, r0, #(SCTLR_I | SCTLR_RR)
    orr     r0, r0, #(SCTLR_P | SCTLR_D)
    bl      mmu_enable_common
    mov     r0, #0
    cp15_write r0, TLBIALL
    mov     pc, r12
endfunc cache_enable_mmu_v4

// cache_enable_mmu_fa (row 13): as v4, but the caches are invalidated first
// and only the I-cache bit is added to the control value.
//   In:  r4 = kernel_address.  Out: MMU, D-cache, write buffer and I-cache
//   on over the section table.  Clobbers r0-r3, r6, r9, r10, r12.
func cache_enable_mmu_fa, .text.boot.40_cache_1_mmu
    mov     r12, lr
    mov     r6, #SECTION_FLAGS_V4
    bl      mmu_build_section_table     @ r3 = section table
    mov     r0, #0
    cp15_write r0, IDCACHE_INV_ALL
    cp15_write r0, CP15DSB              @ drain the write buffer
    cp15_write r0, TLBIALL
    ldcopr  r0, SCTLR
    orr     r0, r0, #SCTLR_I
    bl      mmu_enable_common
    mov     r0, #0
    cp15_write r0, TLBIALL
    mov     pc, r12
endfunc cache_enable_mmu_fa

// cache_enable_mmu_v7 (row 18, the CPUID scheme). With a VMSA (ID_MMFR0
// bits 3:0 not 0) it builds the section table and turns the MMU on; without
// one (a PMSA core) it only sets the cache and control bits and writes no
// translation register.
//   In:  r4 = kernel_address.  Out: caches on; with a VMSA also the MMU over
//   the section table.  Clobbers r0-r3, r6, r9-r12.
func cache_enable_mmu_v7, .text.boot.40_cache_1_mmu
    ldcopr  r0, SCTLR
    tst     r0, #SCTLR_CP15BEN          @ the CP15 barriers below need it
    bne     1f
    orr     r0, r0, #SCTLR_CP15BEN
    cp15_write r0, SCTLR
    isb_after_cp15ben r0
1:
    mov     r12, lr                     @ r12 = return address
    cp15_read_id r11, ID_MMFR0
    ands    r11, r11, #ID_MMFR0_VMSA_MASK   @ r11 != 0: the core has a VMSA
    beq     2f
    mov     r6, #SECTION_FLAGS_V7
    bl      mmu_build_section_table     @ r3 = section table
2:
    mov     r0, #0
    cp15_write r0, CP15DSB
    teq     r11, #0
    beq     3f
    cp15_write r0, TLBIALL
3:
    // Control value: TRE off, I-cache and bit 14, C and bits 3-5 on,
    // alignment checking off, unaligned access model on.
    ldcopr  r0, SCTLR
    bic     r0, r0, #SCTLR_TRE
    orr     r0, r0, #(SCTLR_I | SCTLR_RR)
    orr     r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
    bic     r0, r0, #SCTLR_A
    orr     r0, r0, #SCTLR_U
    teq     r11, #0
    beq     4f
    orr     r0, r0, #SCTLR_M
    // Short descriptors, walks through TTBR0 allowed, TTBR0 for the whole
    // space; domain 0 client, the others manager.
    ldcopr  r1, TTBCR
    bic     r1, r1, #TTBCR_CLEAR_EAE
    bic     r1, r1, #(TTBCR_CLEAR_PD0 | TTBCR_CLEAR_N)
    cp15_write r3, TTBR0
    mov     r2, #DACR_D0_CLIENT         @ assembled as mvn
    cp15_write r2, DACR
    cp15_write r1, TTBCR
4:
    mov     r1, #0
    cp15_write r1, CP15ISB
    cp15_write r0, SCTLR
    ldcopr  r0, SCTLR                   @ read back
    cp15_write r1, CP15ISB
    mov     pc, r12
endfunc cache_enable_mmu_v7

// mmu_build_section_table: the flat identity map of 1 MiB sections.
//   In:  r4 = kernel_address (at least 0x4000), r6 = section_flags,
//        r12 = the address that caches_enable returns to.
//   Out: r3 = section table, 16 KiB aligned, its end at most kernel_address.
//   Clobbers r0-r2, r9, r10.  Uses no stack; returns through lr.
// Sections inside the cacheable window (256 MiB from the table's 256 KiB
// boundary, the end modulo 2^32) get section_flags, all others are
// uncached. The MiB of this routine and the MiB after it are always
// cacheable (in the last MiB of the space there is no MiB after it, and no
// entry is written past the table), and so is the MiB of the caller when it
// is neither: on ARMv7 bit 4 of an uncached entry is execute-never, and the
// start code that called caches_enable, which may begin in the MiB before
// this routine, returns there with the MMU on.
func mmu_build_section_table, .text.boot.40_cache_1_mmu
    sub     r3, r4, #SECTION_TABLE_BYTES
    mov     r3, r3, lsr #14
    mov     r3, r3, lsl #14             @ r3 = table
    mov     r9, r3, lsr #CACHEABLE_WINDOW_SHIFT
    mov     r9, r9, lsl #CACHEABLE_WINDOW_SHIFT     @ r9 = window start
    add     r10, r9, #CACHEABLE_WINDOW_BYTES        @ r10 = window end
    mov     r0, #0                      @ r0 = section base
    mov     r1, r3                      @ r1 = entry address
1:
    orr     r2, r0, #SECTION_AP_FULL
    cmp     r0, r9                      @ hs: base >= window start
    cmphs   r10, r0                     @ hi: also base < window end
    orrhi   r2, r2, r6
    orrls   r2, r2, #(SECTION_UNCACHED & 0xff)
    str     r2, [r1], #4
    adds    r0, r0, #(1 << SECTION_SHIFT)
    bne     1b                          @ until the base wraps to 0

    // The running code: entry m and, unless m is the last, entry m + 1.
    adr     r0, mmu_build_section_table
    mov     r0, r0, lsr #SECTION_SHIFT  @ r0 = m
    mov     r1, r0, lsl #SECTION_SHIFT
    orr     r1, r1, #SECTION_AP_FULL
    orr     r1, r1, r6
    orr     r1, r1, #SECTION_CODE_EXTRA @ r1 = entry m
    str     r1, [r3, r0, lsl #2]
    add     r2, r0, #1
    cmp     r2, #SECTION_TABLE_ENTRIES
    addlo   r1, r1, #(1 << SECTION_SHIFT)
    strlo   r1, [r3, r2, lsl #2]

    // The caller's MiB, when it is neither of those.
    mov     r2, r12, lsr #SECTION_SHIFT @ r2 = the caller's MiB
    sub     r9, r2, r0
    cmp     r9, #1
    bls     2f
    mov     r1, r2, lsl #SECTION_SHIFT
    orr     r1, r1, #SECTION_AP_FULL
    orr     r1, r1, r6
    orr     r1, r1, #SECTION_CODE_EXTRA
    str     r1, [r3, r2, lsl #2]
2:
    mov     pc, lr
endfunc mmu_build_section_table

// mmu_enable_common: loads TTBR0 and DACR and turns MMU, D-cache and write
// buffer on.
//   In:  r0 = control value for SCTLR, r3 = section table.
//   Out: r0 = SCTLR as read back.  Clobbers r1.  Returns through lr.
// The SCTLR write, its read-back and the return share one aligned 32-byte
// block, so they are fetched together around the change of translation;
// the return uses the read-back value (shifted out to zero) and so waits
// for it.
func mmu_enable_common, .text.boot.40_cache_1_mmu
    orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
    cp15_write r3, TTBR0                @ no walk-attribute bits
    mov     r1, #DACR_ALL_MANAGER       @ assembled as mvn
    cp15_write r1, DACR                 @ all sixteen domains manager
    b       1f
    .balign 32
1:
    stcopr  r0, SCTLR
    ldcopr  r0, SCTLR
    sub     pc, lr, r0, lsr #32
endfunc mmu_enable_common
