// The link_address_table as C++ sees it.
//
// In the image the table is ten words at the start of the data section,
// reached relative to the program counter; boot_finish_in_place has added
// the load offset to every word before any C++ code reads it. The start
// code's and the decoder's bss objects are reached only through it, never
// by name, so that the code works in whichever copy of the image runs the
// boot. The host build has a stand-in table over ordinary host objects
// (image/host/image_globals_host.cpp).
#pragma once

#include <stdint.h>

#include "image/layout.h"

extern "C" uintptr_t link_address_table[LINK_TABLE_WORDS];

// The object whose address is word `index` of the table.
template <typename T>
inline T* link_table_object(unsigned index) {
    return reinterpret_cast<T*>(link_address_table[index]);
}

inline uintptr_t link_table_word(unsigned index) { return link_address_table[index]; }
