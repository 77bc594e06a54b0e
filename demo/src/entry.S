// The demo kernel's first instructions: record what the boot image handed
// over before anything changes it, then set up a stack and run the report.
//
// On entry (the kernel entry contract under test): r0, r1, r2 as the image
// set them, any mode, MMU and data cache expected off.

    .syntax unified
    .arch armv7-a
    .arch_extension virt
    .arm

    .section .text.demo_entry, "ax", %progbits
    .global demo_entry
    .type demo_entry, %function
demo_entry:
    // r4-r8: entry r0, r1, r2, CPSR, run address.
    mov     r4, r0
    mov     r5, r1
    mov     r6, r2
    mrs     r7, cpsr
    adr     r8, demo_entry
    // The generic timer on entry (virtual count), where the core has one.
    mov     r9, #0
    mov     r10, #0
    mrc     p15, 0, r0, c0, c1, 1       @ ID_PFR1
    tst     r0, #0x000f0000             @ generic timer field
    beq     1f
    mrrc    p15, 1, r9, r10, c14        @ CNTVCT
1:
    // Stack at the top of our own memory; clear the bss below it.
    ldr     r0, .Lstack
.Lstack_pc:
    add     sp, pc, r0
    ldr     r0, .Lbss_start
.Lbss_start_pc:
    add     r0, pc, r0
    ldr     r1, .Lbss_end
.Lbss_end_pc:
    add     r1, pc, r1
    mov     r2, #0
2:
    cmp     r0, r1
    strlo   r2, [r0], #4
    blo     2b

    // demo_main(const demo_entry_state*): the record on the stack.
    sub     sp, sp, #32
    stmia   sp, {r4-r10}
    mov     r0, sp
    bl      demo_main
3:
    b       3b

    .balign 4
.Lstack:     .word demo_stack_top - (.Lstack_pc + 8)
.Lbss_start: .word demo_bss_start - (.Lbss_start_pc + 8)
.Lbss_end:   .word demo_bss_end - (.Lbss_end_pc + 8)
    .size demo_entry, . - demo_entry

    // The image's length, for the CRC of our own bytes.
    .section .rodata.demo_size, "a", %progbits
    .balign 4
    .global demo_image_size
demo_image_size:
    .word   demo_image_end
    .section .note.GNU-stack, "", %progbits
