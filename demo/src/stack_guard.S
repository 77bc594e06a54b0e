// libfdt's stack guard for the demo kernel. Debian's armel libfdt is built
// with the stack protector and reads the guard through a GOT slot; the
// kernel points that slot at this word with the image's own
// stack_guard_slot_fix (boot/src/stack_guard.S) before any libfdt call.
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
