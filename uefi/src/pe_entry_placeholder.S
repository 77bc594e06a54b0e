// Placeholder PE entry until the UEFI boot stub exists: returns
// EFI_UNSUPPORTED to the firmware.
#include "boot/asm.h"
    .syntax unified
func pe_image_entry, .text.pe_image_entry
    ldr     r0, =0x80000003
    bx      lr
endfunc pe_image_entry
