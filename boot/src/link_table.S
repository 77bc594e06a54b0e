// The link_address_table at the start of the data section, and the bss
// objects of the start code and the decoder, both expanded from their lists
// in image/layout.h.
//
// The table's words hold link addresses; boot_finish_in_place adds the load
// offset to each once, in the copy that runs the boot, before anything
// reads them. The start code's C++ and the decoder reach their bss objects
// only through it, so that they work in whichever copy runs the boot.

#include "image/layout.h"

    .syntax unified

#define LINK_TABLE_WORD(index, symbol, label) .word symbol ;

    .section .data.boot.link_address_table, "aw", %progbits
    .balign 4
    .global link_address_table
    .hidden link_address_table
    .type link_address_table, %object
link_address_table:
    LINK_ADDRESS_TABLE(LINK_TABLE_WORD, LINK_TABLE_WORD)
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

    .macro bss_object name, words
    .global \name
    .hidden \name
    .type \name, %object
\name:
    .space 4 * \words
    .size \name, 4 * \words
    .endm
#define BOOT_BSS_OBJECT(symbol, words) bss_object symbol, words ;

    .section .bss.boot.globals, "aw", %nobits
    .balign 8
    BOOT_BSS_OBJECTS(BOOT_BSS_OBJECT)
