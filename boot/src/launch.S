// Kernel launch and the UEFI re-entry point.
//
// These lie at the end of the range that uefi_reentry cleans from the data
// cache before it changes anything (from cpu_cache_dispatch to the end of
// uefi_reentry), so that they run correctly once the firmware's caches are
// gone. Register roles as in start.S: r4 kernel_address (| caches_off_flag),
// r7 machine_type, r8 boot_data_pointer.

#include "image/layout.h"
#include "lib/asm.h"

    .syntax unified
    .arch armv7-a
    .arch_extension virt

// kernel_entry_hyp_vectors: the HYP vector table installed for the launch.
// An HVC from Supervisor mode (slot 0x14) starts the kernel in HYP mode; one
// from HYP mode itself (slot 0x08) first turns the HYP MMU and data cache
// off. Every other slot stops the processor.
    .section .text.boot.80_launch, "ax", %progbits
    .balignl 32, 0xe320f000
    .global kernel_entry_hyp_vectors
    .hidden kernel_entry_hyp_vectors
    .type kernel_entry_hyp_vectors, %function
kernel_entry_hyp_vectors:
    b       .                           @ 0x00 not used
    b       .                           @ 0x04 Undefined Instruction
    b       kernel_launch_hyp_mmu_off   @ 0x08 HVC from HYP mode
    b       .                           @ 0x0c Prefetch Abort
    b       .                           @ 0x10 Data Abort
    b       kernel_launch               @ 0x14 Hyp Trap (HVC from PL1)
    b       .                           @ 0x18 IRQ
    b       .                           @ 0x1c FIQ
    .size kernel_entry_hyp_vectors, . - kernel_entry_hyp_vectors

// kernel_launch: enters the kernel under the kernel_entry_contract.
//   In:  r4 = kernel_address (bit 0 clear), r7 = machine_type,
//        r8 = boot_data_pointer; MMU and data cache already off.
//   Out: never returns; r0 = 0, r1 = machine_type, r2 = boot data, A32.
func kernel_launch, .text.boot.80_launch
    mov     r0, #0
    mov     r1, r7
    mov     r2, r8
    mov     pc, r4
endfunc kernel_launch

// kernel_launch_hyp_mmu_off: in HYP mode, HSCTLR's MMU and data-cache bits
// off, then the launch.  Clobbers r0.
func kernel_launch_hyp_mmu_off, .text.boot.80_launch
    ldcopr  r0, HSCTLR
    bic     r0, r0, #(SCTLR_M | SCTLR_C)
    stcopr  r0, HSCTLR
    isb
    b       kernel_launch
endfunc kernel_launch_hyp_mmu_off

// uefi_reentry: takes the processor over from the UEFI boot stub after
// ExitBootServices and joins the loader road at boot_finish_in_place.
//   In:  r0 = kernel_address (bit 0 clear), r1 = device tree, r2 = its size;
//        Supervisor or HYP mode, MMU and caches as the firmware left them.
//   Out: never returns.
func uefi_reentry, .text.boot.80_launch
    mov     r4, r0                      @ r4 = kernel_address
    mov     r8, r1                      @ r8 = boot_data_pointer (the tree)
    mov     r5, r2                      @ r5 = tree size (kept by cache calls)

    // Clean the cache-handling code and the launch path before anything
    // changes (bit 0 of r4 is clear, so the flush does its full data-cache
    // work whatever the firmware's cache state).
    adr_far r0, cache_clean_range_start
    adr_far r1, cache_clean_range_end
    bl      caches_flush_range

    // The current mode's SPSR records the mode we came in: the
    // entered-in-HYP marker that boot_finish_in_place tests at the end.
    mrs     r0, cpsr
    msr     spsr_cxsf, r0
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP
    bne     3f

    // HYP mode.
    ldcopr  r0, HSCTLR
    tst     r0, #SCTLR_M
    beq     1f
    // a. HYP MMU on: stay in HYP with the firmware's tables and caches;
    //    exceptions to HYP in A32 state, launch vectors installed now.
    bic     r0, r0, #HSCTLR_TE
    stcopr  r0, HSCTLR
    adr_far r0, kernel_entry_hyp_vectors
    stcopr  r0, HVBAR
    isb
    b       4f
1:
    // b. HYP MMU off: prepare HYP as boot_entry does and drop to
    //    Supervisor mode with IRQ, FIQ and asynchronous aborts masked.
    mov     r9, r4
    bl      hyp_mode_setup              @ clobbers r4
    mov     r4, r9
    mrs     r0, cpsr
    bic     r0, r0, #PSR_MODE_MASK
    orr     r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
    orr     r0, r0, #PSR_A_BIT
    msr     spsr_cxsf, r0               @ SPSR_hyp (the current mode's)
    adr     r0, 2f
    msr     elr_hyp, r0
    eret
2:
    mov     r0, #PSR_MODE_HYP
    msr     spsr_cxsf, r0               @ SPSR_svc = 0x1a: entered in HYP
    orr     r4, r4, #1                  @ caches_off_flag
    b       4f
3:
    // Supervisor mode. MMU off: enable through the table later; MMU on:
    // keep the firmware's translation and caches.
    ldcopr  r0, SCTLR
    tst     r0, #SCTLR_M
    orreq   r4, r4, #1
4:
    // The device tree to memory (skipped with caches_off_flag).
    mov     r0, r8
    add     r1, r8, r5
    bl      caches_flush_range

    // Stack and machine type, then the loader road's end.
    adr     r0, .Lstack_top_distance
    ldr     r1, [r0]
    add     sp, r0, r1
    mov     r7, #MACHINE_TYPE_UEFI      @ r7 = machine_type (assembled as mvn)
    b       boot_finish_in_place
    .balign 4
.Lstack_top_distance:
    .word   boot_stack_top - .Lstack_top_distance
endfunc uefi_reentry
