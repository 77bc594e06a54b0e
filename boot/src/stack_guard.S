// stack_guard_slot_fix: points libfdt's GOT slot for __stack_chk_guard at
// the guard of the copy that is running.
//
// libfdt (Debian's armel build) is position-independent code with the stack
// protector: each protected function loads the guard's address from a GOT
// slot, which the static link fills with the guard's link address. That
// address is only right where the image runs at its link address, and libfdt
// runs before the link_address_table fix-up (select_memory_start) and in the
// whole UEFI stub. The slot is therefore set from a pc-relative address - an
// assignment, not an addition, so running it again in a relocated copy or
// after the fix-up is harmless.
//
//   In:  nothing.  Out: the slot holds the run address of __stack_chk_guard.
//   Clobbers r0-r2. Uses no stack.

#include "lib/asm.h"

    .syntax unified
    .arch armv7-a

func stack_guard_slot_fix, .text.stack_guard_slot_fix
    ldr     r0, .Lgot_base
.Lgot_pc:
    add     r0, pc, r0                  @ r0 = run address of the GOT
    ldr     r1, .Lguard_slot
    adr_far r2, __stack_chk_guard
    str     r2, [r0, r1]
    bx      lr
    .balign 4
.Lgot_base:
    .word   _GLOBAL_OFFSET_TABLE_ - (.Lgot_pc + 8)
.Lguard_slot:
    .word   __stack_chk_guard(GOT)
endfunc stack_guard_slot_fix
