// Start-up of every bare-metal test program on QEMU's empty machine (RAM
// from 0, entered at 0 in Supervisor mode with the MMU off): exception
// vectors that report and exit, a stack for every mode, a cleared bss,
// bare_main, and its result as QEMU's exit code. Assembled for ARMv4 so
// that one file serves every core.

    .syntax unified
    .arch armv4

    .section .text.bare_vectors, "ax", %progbits
    .global bare_reset
    .type bare_reset, %function
bare_vectors:
    b       bare_reset
    b       .Lundef
    b       .Lswi
    b       .Lpabt
    b       .Ldabt
    b       .Lunused
    b       .Lirq
    b       .Lfiq

.macro report kind
    ldr     sp, =bare_exception_stack_top
    mov     r0, #\kind
    mov     r1, lr
    mrs     r2, spsr
    bl      bare_exception              @ prints and exits
1:  b       1b
.endm
.Lundef:  report 1
.Lswi:    report 2
.Lpabt:   report 3
.Ldabt:   report 4
.Lunused: report 5
.Lirq:    report 6
.Lfiq:    report 7

bare_reset:
    // Every exception mode shares one small stack; the report never returns.
    mrs     r0, cpsr
    bic     r0, r0, #0x1f
    orr     r1, r0, #0xdb               @ Undefined, IRQ and FIQ masked
    msr     cpsr_c, r1
    ldr     sp, =bare_exception_stack_top
    orr     r1, r0, #0xd7               @ Abort
    msr     cpsr_c, r1
    ldr     sp, =bare_exception_stack_top
    orr     r1, r0, #0xd3               @ Supervisor
    msr     cpsr_c, r1
    ldr     sp, =bare_svc_stack_top

    ldr     r0, =bare_bss_start
    ldr     r1, =bare_bss_end
    mov     r2, #0
2:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     2b

    bl      bare_main                   @ r0 = the exit code
    bl      bare_exit
3:  b       3b
    .ltorg
