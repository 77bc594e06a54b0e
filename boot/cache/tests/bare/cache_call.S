// cache_call: runs one cache routine with the registers of a call block,
// and cache_trace_hook: the recorder that the traced build of the cache
// routines calls after each traced instruction.

#include "cache_call.h"

    .syntax unified
    .arch armv4

// void cache_call(cache_call_block* block)
//   Loads r0-r12 and sp from the block, calls block->entry with lr set,
//   stores r0-r12 and sp as the routine left them, and returns with the
//   caller's registers and stack restored. Nothing but the routine itself
//   touches the routine's stack.
    .section .text.cache_call, "ax", %progbits
    .global cache_call
    .type cache_call, %function
cache_call:
    push    {r4-r11, lr}
    str     sp, [r0, #CALL_HARNESS_SP]
    str     r0, .Lblock
    ldr     r1, [r0, #CALL_ENTRY]
    str     r1, .Ltarget
    ldr     sp, [r0, #CALL_SP_IN]
    add     lr, r0, #CALL_IN
    ldmia   lr, {r0-r12}
    adr     lr, 1f
    ldr     pc, .Ltarget
1:
    str     r0, .Lsaved_r0
    ldr     r0, .Lblock
    str     sp, [r0, #CALL_SP_OUT]
    add     r0, r0, #(CALL_OUT + 4)
    stmia   r0, {r1-r12}
    ldr     r0, .Lblock
    ldr     r1, .Lsaved_r0
    str     r1, [r0, #CALL_OUT]
    ldr     sp, [r0, #CALL_HARNESS_SP]
    pop     {r4-r11, pc}
.Lblock:
    .word   0
.Ltarget:
    .word   0
.Lsaved_r0:
    .word   0
    .size cache_call, . - cache_call

// cache_trace_hook: entered by `bl` from the traced build, with the traced
// instruction at lr - 12 and the routine's own lr pushed at [sp]. Calls
// cache_trace_record(saved r0-r12 and lr, instruction, cpsr), which may
// change a saved register (an identification register read), then restores
// every register and the flags.
    .global cache_trace_hook
    .type cache_trace_hook, %function
cache_trace_hook:
    push    {r0-r12}
    mov     r4, sp                      @ r4 = saved r0-r12, then the pushed lr
    mrs     r5, cpsr
    mov     r6, lr
    mov     r0, r4
    sub     r1, lr, #12
    mov     r2, r5
    bic     sp, sp, #7
    bl      cache_trace_record
    mov     sp, r4
    msr     cpsr_f, r5
    mov     lr, r6
    pop     {r0-r12}
    mov     pc, lr
    .size cache_trace_hook, . - cache_trace_hook
