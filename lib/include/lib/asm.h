// Assembly conventions of the image's two halves (the start code in boot/,
// the UEFI stub's entry and register accessors in uefi/).
//
//   func NAME, SECTION   opens a global, hidden function NAME in SECTION
//   endfunc NAME         gives it its type and size
//   ldcopr Rt, REG       reads a coprocessor register named below
//   stcopr Rt, REG       writes one
//
// Coprocessor registers are named once, as (coprocessor, opc1, CRn, CRm,
// opc2) tuples, after the ARM Architecture Reference Manual (ARMv7-A/R,
// B3.17 and B4.1, and the ARMv4/v5 CP15 descriptions for the older cores);
// their fields are in lib/arm_registers.h.
#pragma once

#include "lib/arm_registers.h"

#ifdef __ASSEMBLER__

.macro func name, section=.text
    .section \section, "ax", %progbits
    .global \name
    .hidden \name
    .type \name, %function
    .arm
\name:
.endm

.macro endfunc name
    .size \name, . - \name
.endm

.macro ldcopr reg, coproc, opc1, CRn, CRm, opc2
    mrc \coproc, \opc1, \reg, \CRn, \CRm, \opc2
.endm

.macro stcopr reg, coproc, opc1, CRn, CRm, opc2
    mcr \coproc, \opc1, \reg, \CRn, \CRm, \opc2
.endm

// Loads into \reg the run address of \sym, formed from the program counter.
// The literal holds the distance, so nothing needs fixing at run time.
.macro adr_far reg, sym
    ldr \reg, 1001f
1000:
    add \reg, pc, \reg
    b 1002f
1001:
    .word \sym - (1000b + 8)
1002:
.endm

#endif  // __ASSEMBLER__

// Identification.
#define MIDR        p15, 0, c0, c0, 0   // main ID
#define CTR         p15, 0, c0, c0, 1   // cache type
#define MPIDR       p15, 0, c0, c0, 5   // multiprocessor affinity
#define ID_PFR1     p15, 0, c0, c1, 1   // processor feature 1
#define ID_MMFR0    p15, 0, c0, c1, 4   // memory model feature 0
#define ID_MMFR1    p15, 0, c0, c1, 5   // memory model feature 1
#define ID_MMFR3    p15, 0, c0, c1, 7   // memory model feature 3
#define ID_ISAR4    p15, 0, c0, c2, 4   // instruction set attribute 4 (barrier instructions)

// PL1 system control and translation.
#define SCTLR       p15, 0, c1, c0, 0   // system control
#define TTBR0       p15, 0, c2, c0, 0   // translation table base 0
#define TTBCR       p15, 0, c2, c0, 2   // translation table base control
#define DACR        p15, 0, c3, c0, 0   // domain access control

// Protection-unit cores (ARM740T, ARM940T).
#define MPU_DCACHEABLE   p15, 0, c2, c0, 0  // data (or unified) cacheable bits
#define MPU_ICACHEABLE   p15, 0, c2, c0, 1  // instruction cacheable bits
#define MPU_BUFFERABLE   p15, 0, c3, c0, 0  // write-buffer (bufferable) bits
#define MPU_DACCESS      p15, 0, c5, c0, 0  // data (or unified) access permissions
#define MPU_IACCESS      p15, 0, c5, c0, 1  // instruction access permissions
#define MPU_DREGION7     p15, 0, c6, c7, 0  // region 7, data side (or unified)
#define MPU_IREGION7     p15, 0, c6, c7, 1  // region 7, instruction side

// Cache, branch-predictor, barrier and TLB operations (write-only).
#define CACHE_INV_ALL        p15, 0, c7, c0, 0   // ARM740T: invalidate the cache
#define ICIALLU              p15, 0, c7, c5, 0   // invalidate entire I-cache
#define CP15ISB              p15, 0, c7, c5, 4   // instruction synchronization barrier
#define BPIALL               p15, 0, c7, c5, 6   // invalidate branch predictor
#define DCACHE_INV_ALL       p15, 0, c7, c6, 0   // invalidate entire D-cache
#define IDCACHE_INV_ALL      p15, 0, c7, c7, 0   // invalidate I- and D-caches
#define CP15DSB              p15, 0, c7, c10, 4  // data synchronization barrier / drain WB
#define DCACHE_CLEAN_INV_ALL p15, 0, c7, c14, 0  // clean and invalidate entire D-cache
#define DCCIMVAC             p15, 0, c7, c14, 1  // clean and invalidate D line by address, to PoC
#define DCACHE_CLEAN_INV_IDX p15, 0, c7, c14, 2  // clean and invalidate D entry by index
#define DCACHE_TEST_CLEAN_INV p15, 0, c7, c14, 3 // test, clean and invalidate (read into flags)
#define UCACHE_CLEAN_INV_ALL p15, 0, c7, c15, 0  // clean and invalidate entire unified cache
#define TLBIALL              p15, 0, c8, c7, 0   // invalidate entire unified TLB

// Virtualization extensions (HYP mode).
#define VPIDR       p15, 4, c0, c0, 0   // virtualization processor ID
#define VMPIDR      p15, 4, c0, c0, 5   // virtualization multiprocessor ID
#define HSCTLR      p15, 4, c1, c0, 0   // HYP system control
#define HCR         p15, 4, c1, c1, 0   // HYP configuration
#define HDCR        p15, 4, c1, c1, 1   // HYP debug configuration
#define HCPTR       p15, 4, c1, c1, 2   // HYP coprocessor trap
#define HSTR        p15, 4, c1, c1, 3   // HYP system trap
#define HVBAR       p15, 4, c12, c0, 0  // HYP vector base
#define ICC_HSRE    p15, 4, c12, c9, 5  // GIC HYP system register enable
#define ICH_HCR     p15, 4, c12, c11, 0 // GIC HYP control
