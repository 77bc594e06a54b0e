// Fields of the ARM architectural registers that the image's assembly and
// C++ test or set, after the ARM Architecture Reference Manual (ARMv7-A/R,
// B4.1, and the ARMv4/v5 CP15 descriptions for the older cores). The
// registers themselves are named as coprocessor tuples in lib/asm.h.
//
// Only #defines with plain numbers here: assembly includes this file.
#pragma once

// Program status registers (CPSR, SPSR).
#define PSR_MODE_MASK   0x1f        // M[4:0]
#define PSR_MODE_USR    0x10
#define PSR_MODE_SVC    0x13
#define PSR_MODE_HYP    0x1a
#define PSR_F_BIT       0x40        // FIQ masked
#define PSR_I_BIT       0x80        // IRQ masked
#define PSR_A_BIT       0x100       // asynchronous aborts masked

// SCTLR, the PL1 system control register; HSCTLR shares bits 0-2.
#define SCTLR_M         (1 << 0)    // MMU (or protection unit) on
#define SCTLR_A         (1 << 1)    // alignment fault checking
#define SCTLR_C         (1 << 2)    // data (or unified) cache on
#define SCTLR_W         (1 << 3)    // ARMv4/v5: write buffer on
#define SCTLR_P         (1 << 4)    // ARMv4/v5: 32-bit exception handlers; reads as one later
#define SCTLR_D         (1 << 5)    // ARMv4/v5: 32-bit data address range
#define SCTLR_CP15BEN   (1 << 5)    // ARMv7: CP15 barrier operations enabled (the same bit)
#define SCTLR_ITD       (1 << 7)    // ARMv7: IT instruction disabled
#define SCTLR_SED       (1 << 8)    // ARMv7: SETEND instruction disabled
#define SCTLR_I         (1 << 12)   // instruction cache on
#define SCTLR_RR        (1 << 14)   // round-robin cache replacement
#define SCTLR_WXN       (1 << 19)   // writable memory is execute-never
#define SCTLR_UWXN      (1 << 20)   // unprivileged-writable memory is PL1 execute-never
#define SCTLR_U         (1 << 22)   // ARMv6 unaligned access model
#define SCTLR_TRE       (1 << 28)   // TEX remap
#define HSCTLR_TE       (1 << 30)   // exceptions to HYP mode taken in T32 state

// Short-descriptor translation: a first-level table of 4096 section entries
// of 4 bytes (1 MiB each), 16 KiB long and 16 KiB aligned.
#define SECTION_TABLE_ENTRIES   4096
#define SECTION_TABLE_BYTES     0x4000

// ID_MMFR0 bits 3:0: the VMSA support; from this value on (taken as a signed
// 4-bit field) the core has long descriptors (LPAE).
#define ID_MMFR0_VMSA_MASK  0xf
#define ID_MMFR0_VMSA_LPAE  5

// ID_MMFR1 bits 19:16: the whole-cache maintenance operations.
#define ID_MMFR1_WHOLE_CACHE_MASK 0xf0000

// ID_ISAR4 bits 19:16: the ISB, DSB and DMB instructions.
#define ID_ISAR4_BARRIERS_MASK  0xf0000

// ID_PFR1 bits 31:28: the GIC system-register interface.
#define ID_PFR1_GIC_MASK    0xf0000000

// HDCR bits 4:0: HPMN, the number of event counters the guest owns.
#define HDCR_HPMN_MASK      0x1f

// ICC_HSRE, the GIC's HYP system-register enable.
#define ICC_HSRE_SRE        (1 << 0)    // system-register interface for HYP mode
#define ICC_HSRE_ENABLE     (1 << 3)    // lower levels may enable their own
