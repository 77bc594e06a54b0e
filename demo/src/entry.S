// The demo kernel's first instructions: record what the boot image handed
// over before anything changes it, then set up a stack and run the report.
//
// On entry (the kernel entry contract under test): r0, r1, r2 as the image
// set them, any mode, MMU and data cache expected off.
//
// Built a second time with DEMO_SIZED_KERNEL for the sized test kernel
// (tests/bare): a file that the tests pad to any chosen length. Its third
// word then holds that length (the test writes it), the CRC covers the
// whole padded file, and the stack lies above the padding.

    .syntax unified
    .arch armv7-a
    .arch_extension virt
    .arm

    .section .text.demo_entry, "ax", %progbits
    .global demo_entry
    .type demo_entry, %function
demo_entry:
#if DEMO_SIZED_KERNEL
    b       .Lrecord
    .word   0x5a49534b                  @ "KSIZ": the test finds the length after it
    .global demo_image_size
demo_image_size:
    .word   demo_image_end              @ the file's length, rewritten by the test
.Lrecord:
#endif
    // r4-r8: entry r0, r1, r2, CPSR, run address.
    mov     r4, r0
    mov     r5, r1
    mov     r6, r2
    mrs     r7, cpsr
    adr     r8, demo_entry
    // r11 = SPSR_svc, which the image sets to its own entry CPSR: the
    // current SPSR in Supervisor mode, the banked register from HYP mode.
    mov     r11, #0
    and     r0, r7, #0x1f
    cmp     r0, #0x13
    mrseq   r11, spsr
    cmp     r0, #0x1a
    mrseq   r11, SPSR_svc
    // The generic timer on entry (virtual count), where the core has one.
    mov     r9, #0
    mov     r10, #0
    mrc     p15, 0, r0, c0, c1, 1       @ ID_PFR1
    tst     r0, #0x000f0000             @ generic timer field
    beq     1f
    mrrc    p15, 1, r9, r10, c14        @ CNTVCT
1:
#if DEMO_SIZED_KERNEL
    // Stack 8 KiB above the padded end; the link leaves no bss.
    ldr     r0, demo_image_size
    add     r0, r8, r0
    add     r0, r0, #0x2000
    bic     sp, r0, #7
#else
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
#endif

    // demo_main(const demo_entry_state*): the record on the stack.
    sub     sp, sp, #32
    stmia   sp, {r4-r11}
    mov     r0, sp
    bl      demo_main
3:
    b       3b

    .balign 4
#if !DEMO_SIZED_KERNEL
.Lstack:     .word demo_stack_top - (.Lstack_pc + 8)
.Lbss_start: .word demo_bss_start - (.Lbss_start_pc + 8)
.Lbss_end:   .word demo_bss_end - (.Lbss_end_pc + 8)
#endif
    .size demo_entry, . - demo_entry

#if !DEMO_SIZED_KERNEL
    // The image's length, for the CRC of our own bytes.
    .section .rodata.demo_size, "a", %progbits
    .balign 4
    .global demo_image_size
demo_image_size:
    .word   demo_image_end
#endif
    .section .note.GNU-stack, "", %progbits
