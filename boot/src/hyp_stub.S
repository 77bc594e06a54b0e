// The hypervisor stub: prepares HYP mode when the image is entered there,
// and lets Supervisor-mode code move the HYP vector base (or continue in HYP
// mode) through HVC calls.
//
// HYP call operations: r0 = operation, r1 = argument, HVC immediate 0.
//   HYP_CALL_SET_VECTOR_BASE  HVBAR = r1, returns r0 = 0
//   HYP_CALL_JUMP             continue at r1 in HYP mode (no return)
//   other: nothing, returns r0 = HYP_CALL_BAD

#include "lib/asm.h"

#define HYP_CALL_SET_VECTOR_BASE  0
#define HYP_CALL_JUMP             1
#define HYP_CALL_BAD              0x0badca11

    .syntax unified
    .arch armv7-a
    .arch_extension virt

// hyp_mode_setup: returns at once unless the processor is in HYP mode;
// otherwise installs hyp_vector_table and clears HYP traps and controls.
//   In:  nothing.  Out: returns in the mode it was called in.
//   Clobbers r4 and the flags (callers treat r4 and r7 as lost). No memory.
func hyp_mode_setup, .text.boot.90_hyp
    mrs     r4, cpsr
    and     r4, r4, #PSR_MODE_MASK
    cmp     r4, #PSR_MODE_HYP
    bxne    lr

    adr     r4, hyp_vector_table
    stcopr  r4, HVBAR
    mov     r4, #0
    stcopr  r4, HCR                     @ no traps to HYP mode
    stcopr  r4, HCPTR
    stcopr  r4, HSTR
    stcopr  r4, HSCTLR                  @ HYP MMU, caches, alignment checks off
    ldcopr  r4, HDCR
    and     r4, r4, #HDCR_HPMN_MASK     @ keep HPMN, clear traps and enables
    stcopr  r4, HDCR

    ldcopr  r4, SCTLR
    orr     r4, r4, #SCTLR_CP15BEN      @ CP15 barriers enabled
    bic     r4, r4, #(SCTLR_ITD | SCTLR_SED)    @ IT and SETEND allowed
    bic     r4, r4, #(SCTLR_WXN | SCTLR_UWXN)   @ no implicit execute-never
    stcopr  r4, SCTLR

    ldcopr  r4, MIDR                    @ PL1 reads the real identification
    stcopr  r4, VPIDR
    ldcopr  r4, MPIDR
    stcopr  r4, VMPIDR

    // GIC system-register interface: let PL1 use it.
    ldcopr  r4, ID_PFR1
    tst     r4, #ID_PFR1_GIC_MASK
    beq     1f
    ldcopr  r4, ICC_HSRE
    orr     r4, r4, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
    stcopr  r4, ICC_HSRE
    isb
    ldcopr  r4, ICC_HSRE
    tst     r4, #ICC_HSRE_SRE           @ the interface took the enable
    beq     1f
    mov     r4, #0
    stcopr  r4, ICH_HCR
1:
    bx      lr
endfunc hyp_mode_setup

// hyp_call_handler: HVC from PL1, through slot 0x14 of hyp_vector_table.
//   In:  r0 = operation, r1 = argument.  Clobbers r0 (and HVBAR for op 0).
func hyp_call_handler, .text.boot.90_hyp
    cmp     r0, #HYP_CALL_SET_VECTOR_BASE
    bne     1f
    stcopr  r1, HVBAR
    mov     r0, #0
    eret
1:
    cmp     r0, #HYP_CALL_JUMP
    bxeq    r1
    ldr     r0, .Lbad_call
    eret
endfunc hyp_call_handler

// hyp_call_set_vector_base: r0 = new HYP vector base; returns r0 = 0.
//   Clobbers r0, r1.
func hyp_call_set_vector_base, .text.boot.90_hyp
    mov     r1, r0
    mov     r0, #HYP_CALL_SET_VECTOR_BASE
    hvc     #0
    bx      lr
endfunc hyp_call_set_vector_base

// hyp_call_jump: r0 = address to continue at in HYP mode.  Clobbers r0, r1.
func hyp_call_jump, .text.boot.90_hyp
    mov     r1, r0
    mov     r0, #HYP_CALL_JUMP
    hvc     #0
    bx      lr
endfunc hyp_call_jump

    .balignl 32, 0xe320f000
    .global hyp_vector_table
    .hidden hyp_vector_table
    .type hyp_vector_table, %function
hyp_vector_table:
    b       .                           @ 0x00 not used
    b       .                           @ 0x04 Undefined Instruction
    b       .                           @ 0x08 HVC from HYP mode
    b       .                           @ 0x0c Prefetch Abort
    b       .                           @ 0x10 Data Abort
    b       hyp_call_handler            @ 0x14 Hyp Trap (HVC from PL1)
    b       .                           @ 0x18 IRQ
    b       .                           @ 0x1c FIQ
    .size hyp_vector_table, . - hyp_vector_table
.Lbad_call:
    .word   HYP_CALL_BAD
