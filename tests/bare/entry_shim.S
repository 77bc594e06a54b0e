// A stand-in for a boot loader that enters a boot image at its first byte
// in any processor state. Loaded raw and started where it lies (QEMU's
// generic loader); the test writes the entry state into the words after the
// first instruction of a copy of this file.
//
// Every banked copy of r8-r12, sp and lr that the image does not get from
// us holds a poison value first (an address in RAM that holds no device
// tree), so that a value the image carries across its mode switch in a
// banked register shows up as a wrong boot data pointer or RAM start.
//
// Runs in Supervisor mode (QEMU's reset state) or in HYP mode (with the
// virtualization extensions on), MMU off.

#include "probe_start.h"

#define POISON  0x41000100              // RAM + 16 MiB + 0x100: zero bytes, no tree

probe_entry:
    b       start
    .word   0x4d494853                  @ "SHIM": the test finds the words below
entry_cpsr:     .word 0x000001d3        @ the whole CPSR at entry to the image
entry_r1:       .word 0                 @ machine type
entry_r2:       .word 0                 @ boot data pointer
entry_image:    .word 0                 @ the image's first byte
entry_sctlr:    .word 0                 @ SCTLR bits set before the entry

.macro poison_bank_pl1 mode
    cps     #\mode
    ldr     sp, =(POISON + 0x40)
    ldr     lr, =(POISON + 0x44)
.endm

.macro poison_bank_hyp mode
    ldr     r0, =(POISON + 0x40)
    msr     sp_\mode, r0
    ldr     r0, =(POISON + 0x44)
    msr     lr_\mode, r0
.endm

start:
    mrs     r0, cpsr
    and     r0, r0, #0x1f
    cmp     r0, #0x1a
    beq     from_hyp

    // From Supervisor mode: visit every mode; System mode gives the User
    // bank's r8-r12, FIQ mode its own.
    cps     #0x1f
    bl      poison_r8_r12
    ldr     sp, =(POISON + 0x40)
    ldr     lr, =(POISON + 0x44)
    cps     #0x11
    bl      poison_r8_r12
    ldr     sp, =(POISON + 0x40)
    ldr     lr, =(POISON + 0x44)
    poison_bank_pl1 0x12
    poison_bank_pl1 0x17
    poison_bank_pl1 0x1b
    poison_bank_pl1 0x13
    b       enter

from_hyp:
    // From HYP mode the other modes' registers are reached as banked
    // registers; the User bank's r8-r12 are the ones in use here.
    bl      poison_r8_r12
    ldr     r0, =(POISON + 0x20)
    msr     r8_fiq, r0
    msr     r9_fiq, r0
    msr     r10_fiq, r0
    msr     r11_fiq, r0
    msr     r12_fiq, r0
    poison_bank_hyp fiq
    poison_bank_hyp irq
    poison_bank_hyp abt
    poison_bank_hyp und
    poison_bank_hyp svc
    ldr     r0, =(POISON + 0x40)
    msr     sp_usr, r0
    mov     sp, r0                      @ sp_hyp
    ldr     lr, =(POISON + 0x44)        @ lr: the User bank's, shared with HYP

enter:
    // SCTLR bits the loader leaves set (alignment checking, say: the way
    // QEMU faults unaligned accesses as cores do with the MMU off).
    ldr     r0, entry_sctlr
    mrc     p15, 0, r1, c1, c0, 0
    orr     r1, r1, r0
    mcr     p15, 0, r1, c1, c0, 0
    isb

    // The entry state: the whole CPSR (mode, masks and flags), then r1, r2
    // and the branch, which changes no flag. r0 and r3-r7 carry nothing.
    adr     r7, entry_cpsr
    ldr     r0, [r7]
    msr     cpsr_fsxc, r0
    ldr     r1, [r7, #4]
    ldr     r2, [r7, #8]
    ldr     r7, [r7, #12]
    mov     r0, #0
    mov     r3, #0
    bx      r7

// r8-r12 of the current bank = POISON + 0x20.  Clobbers r0.
poison_r8_r12:
    ldr     r0, =(POISON + 0x20)
    mov     r8, r0
    mov     r9, r0
    mov     r10, r0
    mov     r11, r0
    mov     r12, r0
    bx      lr

    .ltorg
    .section .note.GNU-stack, "", %progbits
