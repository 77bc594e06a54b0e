// Start code of the loader road: boot_entry, relocate_if_overlapping and
// boot_finish_in_place with the boot_layout_table.
//
// Nothing is usable when boot_entry starts: no stack, no cleared bss, no
// fixed-up link_address_table. The long-lived values therefore live in
// registers, with fixed roles between the hand-written routines:
//
//   r4  kernel_address; bit 0 is caches_off_flag (caches not enabled yet)
//   r7  machine_type
//   r8  boot_data_pointer
//   sp  the stack top (bss end + 4 KiB)
//   SPSR of the current mode: the entry CPSR; mode field 0x1a = entered in HYP
//
// The cache routines (caches_enable, caches_disable, caches_flush_range)
// keep r4, r5, r7, r8 and sp and use no stack; the C++ routines called here
// follow the procedure-call standard and keep r4-r11 and sp.
//
// The three routines lie in this order in one section, the first after the
// image headers: the relocation copies from relocate_if_overlapping on, and
// the kernel may overwrite everything below boot_finish_in_place. So nothing
// that runs after the decompression lies below boot_finish_in_place: no
// helper routine, literal or table sits between the routines (the packer
// refuses boot code that breaks this). Keeping them in one section also lets
// the assembler resolve their distances.

#include "image/layout.h"
#include "lib/asm.h"

    .syntax unified
    .arch armv7-a
    .arch_extension virt

// read_size_word rd, ra, rt: rd = the decompressed_size_word, read a byte at
// a time (it need not be aligned). Inline in both of its users, since a
// routine shared by relocate_if_overlapping and boot_finish_in_place would
// lie where the kernel may already have overwritten it. ra and rt are
// clobbered; all three must differ.
.macro read_size_word rd, ra, rt
    adr_far \ra, boot_layout_size_word
    ldr     \rt, [\ra]
    add     \ra, \ra, \rt                @ ra = &decompressed_size_word
    ldrb    \rd, [\ra]
    ldrb    \rt, [\ra, #1]
    orr     \rd, \rd, \rt, lsl #8
    ldrb    \rt, [\ra, #2]
    orr     \rd, \rd, \rt, lsl #16
    ldrb    \rt, [\ra, #3]
    orr     \rd, \rd, \rt, lsl #24
.endm

// boot_entry: the loader road's first instruction after the header branch.
//   In:  r1 = machine type, r2 = boot data pointer (a device tree or not),
//        any processor mode, MMU off, A32 state.
//   Out: falls through into relocate_if_overlapping in Supervisor mode with
//        IRQ and FIQ masked, r4 = kernel_address (| caches_off_flag),
//        r7 = machine type, r8 = boot data pointer, sp = stack top,
//        SPSR_svc = the CPSR at entry.
func boot_entry, .text.boot.10_start
    // Until Supervisor mode is reached only r0-r7 carry values safely:
    // r8-r12 are banked in FIQ mode, sp and lr in every mode but User and
    // System. So the entry status, the machine type and the boot data
    // pointer wait in r5-r7 (taken before the semihosting request, which
    // need not keep r1 and r2), and the boot data pointer moves to r8 once
    // the processor is in Supervisor mode.
    mrs     r6, cpsr                    @ r6 = entry status, kept for SPSR_svc
    bl      hyp_mode_setup              @ returns at once unless in HYP; clobbers r4
    mov     r7, r1                      @ r7 = machine_type
    mov     r5, r2                      @ r5 = boot_data_pointer, until r8 is ours

    // User mode: ask the semihosting monitor for Supervisor mode.
    mrs     r9, cpsr
    tst     r9, #3                      @ low two mode bits 0: User mode
    bne     1f
    mov     r0, #0x17                   @ angel_SWIreason_EnterSVC
    svc     #0x123456
1:
    // New status: Supervisor mode, IRQ and FIQ masked.
    mrs     r9, cpsr
    bic     r10, r9, #PSR_MODE_MASK
    orr     r10, r10, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
    and     r9, r9, #PSR_MODE_MASK
    cmp     r9, #PSR_MODE_HYP
    bne     2f
    // From HYP: an exception return into Supervisor mode that also masks
    // asynchronous aborts.
    orr     r10, r10, #PSR_A_BIT
    msr     spsr_cxsf, r10              @ SPSR_hyp (the current mode's)
    adr     r9, 3f
    msr     elr_hyp, r9
    eret
2:
    msr     cpsr_c, r10                 @ mode, I, F and T bits only
3:
    // Supervisor mode from here on: its r8 is the one that lasts.
    msr     spsr_cxsf, r6               @ SPSR_svc = entry status, for the end
    mov     r8, r5                      @ r8 = boot_data_pointer

    // guess = the 128 MiB block that holds the running code.
    adr     r0, boot_entry
    lsr     r0, r0, #27
    lsl     r0, r0, #27

    // sp = stack top = run address of layout word 5 + word 5.
    adr_far r1, boot_layout_stack_top
    ldr     r2, [r1]
    add     sp, r1, r2

    // libfdt reads the stack guard through its GOT: point that slot at
    // this copy's guard before any libfdt code runs.
    mov     r5, r0
    bl      stack_guard_slot_fix        @ clobbers r0-r2
    mov     r0, r5
    mov     r1, r8
    bl      select_memory_start         @ r0 = memory_start
    add     r4, r0, #KERNEL_TEXT_OFFSET @ r4 = kernel_address

    // Cache decision. The page table goes into the 16 KiB below
    // kernel_address; enabling now is safe when the running code lies at or
    // above kernel_address, or kernel_address lies at or above the threshold
    // T above the image's bss (layout word 7, relative to the pc of the add).
    adr     r0, boot_entry
    cmp     r0, r4
    bhs     5f
    adr_far r1, boot_layout_cache_threshold
    ldr     r1, [r1]
.Lthreshold_add:
    add     r1, pc, r1                  @ r1 = T (word 7 is relative to this pc)
    cmp     r4, r1
    bhs     5f
    orr     r4, r4, #1                  @ caches_off_flag: enable after the move
    b       relocate_if_overlapping
5:
    bl      caches_enable
    b       relocate_if_overlapping
endfunc boot_entry


// relocate_if_overlapping: moves the image out of the kernel's way.
//   In:  the register roles above (r4 with caches_off_flag still in bit 0).
//   Out: continues in boot_finish_in_place, in place or in the copy, with
//        sp = the stack top of the running copy; after a copy the caches
//        are off and caches_off_flag is set.
//   Uses r0-r3, r5, r6, r9-r12 and lr as scratch.
    .balignl 32, 0xe320f000
func relocate_if_overlapping, .text.boot.10_start
    // Stack top, image end and the decompressed size of this copy (both
    // layout words are distances from the stack-top word).
    adr_far r0, boot_layout_stack_top
    ldr     r1, [r0]
    add     sp, r0, r1                  @ sp = stack top
    ldr     r1, [r0, #((LAYOUT_IMAGE_END - LAYOUT_STACK_TOP) * 4)]
    add     r6, r0, r1                  @ r6 = image end (end of the file data)
    read_size_word r0, r1, r2           @ r0 = decompressed size

    // Kernel at or above heap end + page table: no overlap.
    add     r1, sp, #(BOOT_HEAP_SIZE + BOOT_PAGE_TABLE_SIZE)
    cmp     r4, r1
    bhs     boot_finish_in_place

    // Kernel wholly below boot_finish_in_place: no overlap either. The
    // kernel may then overwrite the headers, boot_entry and this routine.
    add     r1, r4, r0                  @ r1 = kernel end
    adr_far r2, boot_finish_in_place
    cmp     r1, r2
    bls     boot_finish_in_place

    // Destination (the first 256-byte boundary at least 2,049 bytes above
    // the kernel's end), source and length of the copy.
    add     r1, r1, #0x900
    bic     r12, r1, #0xff              @ r12 = destination (256-byte aligned)
    adr     r11, relocate_if_overlapping
    bic     r11, r11, #31               @ r11 = source (32-byte aligned)
    sub     r10, r6, r11
    add     r10, r10, #31
    bic     r10, r10, #31               @ r10 = length, a multiple of 32

    // Entered in HYP: move the HYP vector base to the copy's
    // hyp_vector_table before a byte is copied.
    mrs     r0, spsr
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP
    bne     1f
    adr_far r0, hyp_vector_table
    sub     r0, r0, r11
    add     r0, r0, r12
    bl      hyp_call_set_vector_base
1:
    // Copy from the top down in blocks of eight words, so that the upward
    // move is safe when the two ranges overlap.
    mov     lr, r11                     @ lr = source start (the loop's end)
    add     r11, r11, r10               @ r11 = source end
    add     r12, r12, r10               @ r12 = destination end
2:
    ldmdb   r11!, {r0-r3, r5, r6, r9, r10}
    stmdb   r12!, {r0-r3, r5, r6, r9, r10}
    cmp     r11, lr
    bhi     2b

    // Distance = destination - source: a multiple of 32, so every 32-byte
    // aligned table (the HYP vectors) stays aligned in the copy.
    sub     r5, r12, r11                @ r5 survives the cache routines

    // Write the copy and the place of its bss and stack back from the data
    // cache; the instruction cache is invalidated where needed.
    mov     r0, r12
    add     r1, sp, r5
    bl      caches_flush_range

    // Caches already on: the section table maps the code where it ran
    // when boot_entry enabled them, and may leave the copy's place
    // execute-never (outside its cacheable window, which ends at 2^32 when
    // it would wrap). So the copy does not run under it: caches and MMU
    // off (nothing but the copy, cleaned just now, was written since they
    // went on), and the copy enables them as deferred, over a table made
    // for its own place.
    tst     r4, #1
    bne     3f
    bl      caches_disable
    orr     r4, r4, #1                  @ caches_off_flag
3:
    // Continue in the copy, whose boot_finish_in_place lies above the
    // kernel's end, so that it finds no overlap.
    adr     r0, relocate_if_overlapping
    add     r0, r0, r5
    bx      r0
endfunc relocate_if_overlapping

// boot_finish_in_place: the rest of the boot, in the copy that runs it.
//   In:  the register roles above, sp = stack top. Reached from
//        relocate_if_overlapping and from uefi_reentry. Never returns.
func boot_finish_in_place, .text.boot.10_start
    // Load offset = run address of the layout table - word 0; when it is
    // not 0, add it once to every link_address_table word and to the bss
    // bounds.
    adr     r0, boot_layout_table
    ldr     r1, [r0, #(LAYOUT_SELF * 4)]
    subs    r1, r0, r1                  @ r1 = load offset
    ldr     r2, [r0, #(LAYOUT_LINK_TABLE_START * 4)]
    ldr     r3, [r0, #(LAYOUT_LINK_TABLE_END * 4)]
    ldr     r9, [r0, #(LAYOUT_BSS_START * 4)]
    ldr     r10, [r0, #(LAYOUT_BSS_END * 4)]
    beq     2f
    add     r2, r2, r1
    add     r3, r3, r1
    add     r9, r9, r1
    add     r10, r10, r1
1:
    ldr     r11, [r2]
    add     r11, r11, r1
    str     r11, [r2], #4
    cmp     r2, r3
    blo     1b
2:
    // libfdt's GOT slot: the stack guard of this copy.
    bl      stack_guard_slot_fix        @ clobbers r0-r2

    // Clear the bss, 16 bytes at a time (may run up to 12 bytes into the
    // bottom of the stack area, which holds nothing yet).
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
3:
    cmp     r9, r10
    stmialo r9!, {r0-r3}
    blo     3b

    // The deferred cache enabling: the flag is cleared first, so the
    // kernel range flush below does its data-cache work.
    tst     r4, #1
    beq     4f
    bic     r4, r4, #1
    bl      caches_enable
4:
    // Decompress the kernel to kernel_address; heap above the stack.
    mov     r0, r4
    mov     r1, sp
    add     r2, sp, #BOOT_HEAP_SIZE
    mov     r3, r7
    bl      decompress_payload

    // Clean the kernel's range, then caches and MMU off. From here on the
    // kernel may lie over everything below this routine.
    read_size_word r0, r1, r2           @ r0 = decompressed size
    add     r1, r4, r0
    mov     r0, r4
    bl      caches_flush_range
    bl      caches_disable

    // Not entered in HYP: straight into the kernel.
    mrs     r0, spsr
    and     r0, r0, #PSR_MODE_MASK
    cmp     r0, #PSR_MODE_HYP
    bne     kernel_launch

    // Entered in HYP. From Supervisor mode the first call moves the
    // HYP vector base to kernel_entry_hyp_vectors and the HVC after it is
    // taken to its slot 0x14 (kernel_launch in HYP mode). Still in HYP mode
    // (UEFI, HYP MMU on), the call's own HVC reaches slot 0x08 and never
    // returns.
    adr_far r0, kernel_entry_hyp_vectors
    bl      hyp_call_set_vector_base
    hvc     #0
5:
    b       5b
endfunc boot_finish_in_place

// boot_layout_table: how the start code finds its regions wherever it runs.
// Words 0-4 are link addresses (the load offset is added), words 5, 6 and 8
// distances from their own word, word 7 a distance from the pc of its use.
    .balign 4
    .global boot_layout_table
    .hidden boot_layout_table
    .type boot_layout_table, %object
boot_layout_table:
    .word   boot_layout_table                               @ 0: own link address
    .word   image_bss_start                                 @ 1
    .word   image_bss_end                                   @ 2
    .word   link_address_table                              @ 3
    .word   link_address_table_end                          @ 4
boot_layout_stack_top:
    .word   boot_stack_top - boot_layout_stack_top          @ 5: stack top
    .word   image_bss_start - boot_layout_stack_top         @ 6: image end
boot_layout_cache_threshold:
    .word   image_bss_end + CACHE_THRESHOLD_ABOVE_BSS - (.Lthreshold_add + 16) @ 7
boot_layout_size_word:
    .word   decompressed_size_word - boot_layout_size_word  @ 8
    .size boot_layout_table, . - boot_layout_table
