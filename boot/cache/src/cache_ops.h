// Assembly conventions of the processor table's routines.
//
// One set of sources serves every core the table names, from ARMv4 on, so
// each file is assembled with `.arch armv4` and uses only what those cores
// have: routines return with `mov pc, lr` (ARMv4 has no BX), bit fields are
// taken with shifts and masks, and the barriers are the CP15 operations. The
// one ISB instruction sits behind a test that only cores with barrier
// instructions pass.
//
// Test builds assemble the same sources a second time with
// KELVO_CACHE_TRACE defined. Each CP15 write, each test-and-clean read and
// each displacement load is then followed by a call of cache_trace_hook
// (provided by the test program), which records it, keeps every register
// and the flags, and may substitute the value of an identification register
// just read. The image's objects contain none of it.
#pragma once

#include "cache/cpu_cache_table.h"
#include "lib/asm.h"

#ifdef __ASSEMBLER__

.macro cache_trace
#ifdef KELVO_CACHE_TRACE
    str     lr, [sp, #-4]!
    bl      cache_trace_hook            @ finds the traced instruction at lr - 12
    ldr     lr, [sp], #4
#endif
.endm

// cp15_write Rt, REG: writes a CP15 register or issues a CP15 operation.
.macro cp15_write reg, coproc, opc1, CRn, CRm, opc2
    mcr     \coproc, \opc1, \reg, \CRn, \CRm, \opc2
    cache_trace
.endm

// cp15_read_id Rt, REG: reads an identification register (CTR, ID_*).
.macro cp15_read_id reg, coproc, opc1, CRn, CRm, opc2
    mrc     \coproc, \opc1, \reg, \CRn, \CRm, \opc2
    cache_trace
.endm

// Test, clean and invalidate one dirty D-cache line; Z set = none left.
.macro dcache_test_clean_inv
    mrc     p15, 0, APSR_nzcv, c7, c14, 3
    cache_trace
.endm

// Records Rn in the traced build (the address of a displacement load); the
// image gets nothing.
.macro cache_trace_value reg
#ifdef KELVO_CACHE_TRACE
    mov     \reg, \reg
    cache_trace
#endif
.endm

// The instruction barrier after setting SCTLR.CP15BEN. ARMv7 cores need the
// ISB instruction here: until the new CP15BEN takes effect the CP15 barrier
// may be disabled. ARMv6 cores of the CPUID scheme (ARM1176, ARM11 MPCore)
// have no ISB instruction but never disable the CP15 barrier, so they take
// the CP15 operation. ID_ISAR4 bits 19:16 tell the two apart.
.macro isb_after_cp15ben scratch
    cp15_read_id \scratch, ID_ISAR4
    tst     \scratch, #ID_ISAR4_BARRIERS_MASK
    mov     \scratch, #0
    beq     .Lcp15_isb\@
    .inst   0xf57ff06f                  @ isb sy
    b       .Lisb_done\@
.Lcp15_isb\@:
    cp15_write \scratch, CP15ISB
.Lisb_done\@:
.endm

#endif  // __ASSEMBLER__
