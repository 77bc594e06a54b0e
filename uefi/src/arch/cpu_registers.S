// The processor-register reads of the UEFI stub (uefi/cpu_registers.h).
// Each follows the procedure-call standard:
//   In:  nothing.  Out: r0 = the register.  Clobbers nothing else.
// cpu_read_hsctlr may only run in HYP mode.

#include "lib/asm.h"

    .syntax unified
    .arch armv7-a

func cpu_read_cpsr, .text.cpu_read_cpsr
    mrs     r0, cpsr
    bx      lr
endfunc cpu_read_cpsr

func cpu_read_sctlr, .text.cpu_read_sctlr
    ldcopr  r0, SCTLR
    bx      lr
endfunc cpu_read_sctlr

func cpu_read_hsctlr, .text.cpu_read_hsctlr
    ldcopr  r0, HSCTLR
    bx      lr
endfunc cpu_read_hsctlr

func cpu_read_id_mmfr0, .text.cpu_read_id_mmfr0
    ldcopr  r0, ID_MMFR0
    bx      lr
endfunc cpu_read_id_mmfr0
