// The three entry points into the processor table, the dispatcher and the
// table itself.
//
// Register contract of the entry points (start-code roles: r4 =
// kernel_address with caches_off_flag in bit 0, r7 = machine_type, r8 =
// boot_data_pointer, sp = stack top):
//   every entry point keeps r4, r5, r7, r8 and sp and uses no stack;
//   caches_enable      may change r0-r3, r6, r9-r12, lr and the flags;
//   caches_disable     may change r0-r3, r9, r12, lr and the flags;
//   caches_flush_range may change r0-r3, r9-r12, lr and the flags (r2 never
//                      survives it).
// Each entry point loads its slot selector and branches into the dispatcher,
// so the selected routine returns straight to the entry point's caller.

#include "cache_ops.h"

    .syntax unified
    .arch armv4

// caches_enable: turns the caches (and on MMU cores the MMU) on.
//   In:  r4 = kernel_address with caches_off_flag clear; MMU off, PL1.
//   Out: the matched row's enable routine has run.
// The section table goes into the 16 KiB below kernel_address; below
// 0x4000 there is no such block, so nothing is enabled and the boot goes on
// uncached.
func caches_enable, .text.boot.40_cache_0_entry
    cmp     r4, #SECTION_TABLE_BYTES
    movlo   pc, lr
    mov     r3, #CPU_CACHE_SLOT_ENABLE
    b       cpu_cache_dispatch
endfunc caches_enable

// cpu_cache_dispatch: runs one slot of the first row that matches MIDR.
//   In:  r3 = slot selector (8 enable, 12 disable, 16 flush), lr = the
//        entry point's caller.
//   Out: continues in the slot with r9 = MIDR, r12 = the row, r1 = its
//        midr_value ^ MIDR, r2 = its midr_mask, r3 unchanged.
// The last row matches every core, so the walk always ends.
func cpu_cache_dispatch, .text.boot.50_cache_dispatch
    ldcopr  r9, MIDR                    @ r9 = MIDR, for the routines too
    adr     r12, cpu_cache_table        @ r12 = current row
1:
    ldr     r1, [r12, #CPU_CACHE_MIDR_VALUE]
    ldr     r2, [r12, #CPU_CACHE_MIDR_MASK]
    eor     r1, r1, r9
    tst     r1, r2
    addeq   pc, r12, r3                 @ match: run the slot in place
    add     r12, r12, #CPU_CACHE_ROW_BYTES
    b       1b
endfunc cpu_cache_dispatch

// A slot: a branch to its routine, or a return to the caller for `ret`.
.macro cpu_cache_slot routine
    .ifc \routine, ret
        mov     pc, lr
    .else
        b       \routine
    .endif
.endm

.macro cpu_cache_row number, value, mask, enable, disable, flush
    .word   \value
    .word   \mask
    cpu_cache_slot \enable
    cpu_cache_slot \disable
    cpu_cache_slot \flush
.endm

#define CPU_CACHE_ROW_ASM(number, value, mask, enable, disable, flush) \
    cpu_cache_row number, value, mask, enable, disable, flush ;

// cpu_cache_table: read-only, kept with the code and found pc-relatively;
// its slots are executed in place.
    .balign 4
    .global cpu_cache_table
    .hidden cpu_cache_table
    .type cpu_cache_table, %object
cpu_cache_table:
    CPU_CACHE_TABLE(CPU_CACHE_ROW_ASM)
    .size cpu_cache_table, . - cpu_cache_table
    .if (. - cpu_cache_table) != CPU_CACHE_ROWS * CPU_CACHE_ROW_BYTES
    .error "cpu_cache_table does not have CPU_CACHE_ROWS rows"
    .endif

// caches_disable: turns the MMU and data cache off; the caller has cleaned
// what must reach memory.
//   In:  nothing.  Out: the matched row's disable routine has run.
func caches_disable, .text.boot.60_cache_0_entry
    mov     r3, #CPU_CACHE_SLOT_DISABLE
    b       cpu_cache_dispatch
endfunc caches_disable

// caches_flush_range: writes [r0, r1) back from the data cache and
// invalidates the instruction cache, as the matched row's flush routine does.
//   In:  r0 = start, r1 = end (exclusive), r4 bit 0 = caches_off_flag.
//   Out: the flush routine has run with r0 = start, r11 = end.
func caches_flush_range, .text.boot.70_cache_0_entry
    mov     r11, r1
    mov     r3, #CPU_CACHE_SLOT_FLUSH
    b       cpu_cache_dispatch
endfunc caches_flush_range
