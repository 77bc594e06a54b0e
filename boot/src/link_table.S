// The link_address_table at the start of the data section, and the bss
// objects of the start code and the decoder, in their fixed order.
//
// The table's words hold link addresses; boot_finish_in_place adds the load
// offset to each once, in the copy that runs the boot, before anything
// reads them. Subsystems 1 and 2 reach their bss objects only through it.

#include "image/layout.h"

    .syntax unified

    .section .data.boot.link_address_table, "aw", %progbits
    .balign 4
    .global link_address_table
    .hidden link_address_table
    .type link_address_table, %object
link_address_table:
    .word   decompressed_size_word_end  @ 0 end of the compressed input
    .word   boot_heap_next              @ 1
    .word   compressed_payload          @ 2 first byte of the XZ stream
    .word   boot_heap_live_count        @ 3
    .word   crc32_table                 @ 4
    .word   boot_heap_end               @ 5
    .word   boot_fatal                  @ 6
    .word   boot_output_start           @ 7
    .word   boot_machine_type           @ 8
    .word   boot_heap_start             @ 9
    .size link_address_table, . - link_address_table
    .global link_address_table_end
    .hidden link_address_table_end
link_address_table_end:

    // The stack protector's guard word (libfdt is built with
    // -fstack-protector and reads it through a GOT slot that
    // stack_guard_slot_fix points here).
    .balign 4
    .global __stack_chk_guard
    .hidden __stack_chk_guard
    .type __stack_chk_guard, %object
__stack_chk_guard:
    .word   STACK_GUARD_VALUE
    .size __stack_chk_guard, 4

    .section .bss.boot.globals, "aw", %nobits
    .balign 8
    .macro bss_word name, size=4
    .global \name
    .hidden \name
    .type \name, %object
\name:
    .space \size
    .size \name, \size
    .endm
    bss_word boot_heap_end
    bss_word boot_heap_start
    bss_word boot_output_start
    bss_word boot_machine_type
    bss_word crc32_table, 1024
    bss_word boot_heap_live_count
    bss_word boot_heap_next
