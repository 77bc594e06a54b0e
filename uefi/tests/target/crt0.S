// Start of the stub's bare-metal test program on QEMU's empty machine (RAM
// from 0, entered at 0 in Supervisor mode with the MMU off).
//
// Turns alignment checking on (SCTLR.A), so that any unaligned access of the
// stub's code faults as it would on a core with the MMU off, clears the bss,
// runs target_main and ends QEMU through semihosting with its result as the
// exit code. Any exception ends QEMU with exit code 100 + its vector number.
    .syntax unified
    .arm
    .section .text.vectors, "ax", %progbits
    .global _start
_start:
    b       reset
    b       undefined
    b       supervisor_call
    b       prefetch_abort
    b       data_abort
    b       reserved
    b       irq
    b       fiq

undefined:       mov r4, #101
                 b   fault
supervisor_call: mov r4, #102
                 b   fault
prefetch_abort:  mov r4, #103
                 b   fault
data_abort:      mov r4, #104
                 b   fault
reserved:        mov r4, #105
                 b   fault
irq:             mov r4, #106
                 b   fault
fiq:             mov r4, #107
                 b   fault

// In: r4 = exit code. Does not return.
fault:
    ldr     sp, =target_stack_top
    adr     r1, fault_text
    mov     r0, #0x04               // SYS_WRITE0
    svc     0x123456
    mov     r0, r4
    b       semihosting_exit

reset:
    ldr     sp, =target_stack_top
    mrc     p15, 0, r0, c1, c0, 0   // SCTLR
    orr     r0, r0, #0x2            // A: alignment checking
    mcr     p15, 0, r0, c1, c0, 0
    isb
    ldr     r0, =target_bss_start
    ldr     r1, =target_bss_end
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bl      target_main
    b       semihosting_exit

// In: r0 = exit code. Does not return.
    .global semihosting_exit
semihosting_exit:
    ldr     r2, =exit_block
    str     r0, [r2, #4]
    mov     r1, r2
    mov     r0, #0x20               // SYS_EXIT_EXTENDED
    svc     0x123456
2:  b       2b

fault_text:
    .asciz  "uefi target test: exception\n"
    .align  2

    .section .data.exit_block, "aw", %progbits
    .align  2
exit_block:
    .word   0x20026                 // ADP_Stopped_ApplicationExit
    .word   0
