// libfdt's stack guard for the demo kernel.
//
// Debian's armel libfdt is built with the stack protector: each protected
// function loads the address of __stack_chk_guard from a GOT slot, which
// the static link fills with the guard's link address. The kernel runs
// wherever the boot image put it, so demo_stack_guard_fix sets the slot to
// the guard's run address before any libfdt call. It assigns rather than
// adds, so it is harmless to run twice.
//
//   In:  nothing.  Out: the slot holds the run address of __stack_chk_guard.
//   Clobbers r0-r2. Uses no stack.

    .syntax unified
    .arch armv7-a
    .arm

    .section .text.demo_stack_guard_fix, "ax", %progbits
    .global demo_stack_guard_fix
    .hidden demo_stack_guard_fix
    .type demo_stack_guard_fix, %function
demo_stack_guard_fix:
    ldr     r0, .Lgot_base
.Lgot_pc:
    add     r0, pc, r0                  @ r0 = run address of the GOT
    ldr     r1, .Lguard_slot            @ r1 = the slot's offset in the GOT
    ldr     r2, .Lguard
.Lguard_pc:
    add     r2, pc, r2                  @ r2 = run address of the guard
    str     r2, [r0, r1]
    bx      lr
    .balign 4
.Lgot_base:
    .word   _GLOBAL_OFFSET_TABLE_ - (.Lgot_pc + 8)
.Lguard_slot:
    .word   __stack_chk_guard(GOT)
.Lguard:
    .word   __stack_chk_guard - (.Lguard_pc + 8)
    .size demo_stack_guard_fix, . - demo_stack_guard_fix

    // Any value but 0 serves: the kernel has no source of randomness.
    .section .data.demo_stack_guard, "aw", %progbits
    .balign 4
    .global __stack_chk_guard
    .hidden __stack_chk_guard
    .type __stack_chk_guard, %object
__stack_chk_guard:
    .word   0x6b656c76
    .size __stack_chk_guard, 4
    .section .note.GNU-stack, "", %progbits
