// pe_image_entry: the image's PE/COFF entry point (AddressOfEntryPoint),
// called by UEFI firmware as an EFI application's entry.
//
// libfdt reaches its stack guard through a GOT slot that holds a link-time
// address, so the slot is pointed at the running copy's guard before any
// C++ of the stub (which calls libfdt) runs; then stub_entry takes over
// with the firmware's arguments and returns to the firmware itself.
//
//   In:  r0 = ImageHandle, r1 = SystemTable, lr = the firmware's return
//        address; Supervisor or HYP mode, on the firmware's stack.
//   Out: r0 = EFI_STATUS, only when the boot failed (on success the stub
//        hands over to uefi_reentry and never returns).
//   Clobbers what the procedure-call standard allows (r0-r3, r12).

#include "lib/asm.h"

    .syntax unified
    .arch armv7-a

func pe_image_entry, .text.pe_image_entry
    push    {r0, r1, r4, lr}            @ four words keep the stack 8-byte aligned
    bl      stack_guard_slot_fix        @ clobbers r0-r2, uses no stack
    pop     {r0, r1, r4, lr}
    b       stub_entry                  @ returns to the firmware through lr
endfunc pe_image_entry
