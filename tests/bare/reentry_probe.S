// A stand-in for UEFI firmware that hands a packed boot image over through
// uefi_reentry in one of the four processor states the firmware may leave:
// Supervisor or HYP mode (whichever QEMU entered us in), with the MMU of
// that mode off or on. The demo kernel then reports how it was entered.
//
// Built once per state: PROBE_MMU_ON selects whether the translation regime
// of the current mode is turned on (identity map, caches on) first.
// Loaded by QEMU's -kernel (r2 = the device tree); the boot image lies at
// PROBE_IMAGE (QEMU's generic loader puts it there).

#include "probe_start.h"
#include "reentry_offset.h"

#define PROBE_IMAGE     0x42000000
#define PROBE_KERNEL    0x44008000      // a 2 MiB boundary + 0x8000

probe_entry:
    mov     r8, r2                      @ r8 = device tree
    mrs     r0, cpsr
    and     r0, r0, #0x1f
    cmp     r0, #0x1a
    moveq   r9, #1                      @ r9 = 1 in HYP mode
    movne   r9, #0

#if PROBE_MMU_ON
    // A table in our own memory: 1 MiB sections (short descriptors) at PL1,
    // 1 GiB blocks (long descriptors) in HYP mode; RAM from 0x40000000 is
    // normal write-back memory, the rest device memory.
    adr     r0, table_space
    add     r0, r0, #0x4000
    lsr     r0, r0, #14
    lsl     r0, r0, #14                 @ r0 = 16 KiB-aligned table
    cmp     r9, #1
    beq     hyp_mmu_on

    // PL1: 4096 section entries.
    mov     r1, #0
1:
    mov     r2, r1, lsl #20
    orr     r2, r2, #0xc00              @ AP = full access
    cmp     r1, #0x400                  @ 0x40000000 and up: RAM
    orrhs   r2, r2, #0x0e               @ section, C, B
    orrlo   r2, r2, #0x12               @ section, XN, device
    str     r2, [r0, r1, lsl #2]
    add     r1, r1, #1
    cmp     r1, #0x1000
    blo     1b
    mov     r1, #0
    mcr     p15, 0, r1, c2, c0, 2       @ TTBCR = 0: short descriptors, TTBR0 only
    mcr     p15, 0, r0, c2, c0, 0       @ TTBR0
    mvn     r1, #0
    mcr     p15, 0, r1, c3, c0, 0       @ DACR: all manager
    mcr     p15, 0, r1, c8, c7, 0       @ TLBIALL
    dsb
    isb
    mrc     p15, 0, r1, c1, c0, 0
    orr     r1, r1, #0x5                @ M, C
    orr     r1, r1, #0x1000             @ I
    mcr     p15, 0, r1, c1, c0, 0       @ SCTLR
    isb
    b       handover

hyp_mmu_on:
    // HYP: four 1 GiB blocks; attribute 0 device, 1 normal write-back.
    mov     r1, #0
2:
    mov     r2, r1, lsl #30
    orr     r2, r2, #0x400              @ AF
    orr     r2, r2, #0x001              @ block
    orr     r2, r2, #0x040              @ AP[1] (must be 1 in HYP)
    cmp     r1, #1
    orreq   r2, r2, #0x304              @ AttrIndx 1, inner shareable
    mov     r3, #0
    add     r4, r0, r1, lsl #3
    strd    r2, r3, [r4]
    add     r1, r1, #1
    cmp     r1, #4
    blo     2b
    ldr     r1, =0x0000ff00             @ HMAIR0: attr0 device, attr1 normal WB
    mcr     p15, 4, r1, c10, c2, 0
    ldr     r1, =0x80003500             @ HTCR: T0SZ 0, WB WA walks, inner shareable
    mcr     p15, 4, r1, c2, c0, 2
    mov     r1, #0
    mcrr    p15, 4, r0, r1, c2          @ HTTBR
    mcr     p15, 4, r1, c8, c7, 0       @ TLBIALLH
    dsb
    isb
    mrc     p15, 4, r1, c1, c0, 0
    orr     r1, r1, #0x5                @ M, C
    orr     r1, r1, #0x1000             @ I
    mcr     p15, 4, r1, c1, c0, 0       @ HSCTLR
    isb
#endif

handover:
    ldr     r0, =PROBE_KERNEL
    mov     r1, r8
    ldr     r2, [r8, #4]                @ the tree's total size, big-endian
    rev     r2, r2
    ldr     r3, =(PROBE_IMAGE + UEFI_REENTRY_OFFSET)
    blx     r3
3:
    b       3b

    .ltorg
    .balign 4
table_space:
    .space  0x8000
    .section .note.GNU-stack, "", %progbits
