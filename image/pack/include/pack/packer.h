// The packer: turns the linked boot code and a kernel into a boot image.
//
// The boot code is linked at 0 with an empty payload. Packing inserts the
// compressed kernel at compressed_payload, which moves the size word up by
// the payload's length and the data section (with everything after it) up
// to the next 4 KiB boundary. Code reaches data relative to the program
// counter, so every such distance is adjusted from the relocations the link
// kept (--emit-relocs). Nothing else may need an address at run time: an
// absolute relocation anywhere but in the link_address_table and the link
// values of the boot_layout_table refuses the boot code, and with it the
// build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/elf32.h"

namespace pack {

struct pack_options {
    uint32_t kernel_bss = 0;  // memory the kernel needs beyond its size
};

// Where things ended up, for tools and tests.
struct pack_layout {
    uint32_t tag_table = 0;
    uint32_t entry_point = 0;     // pe_image_entry
    uint32_t payload_offset = 0;
    uint32_t payload_size = 0;
    uint32_t size_word = 0;
    uint32_t data_offset = 0;     // the data section (link_address_table first)
    uint32_t file_size = 0;
    uint32_t bss_start = 0;
    uint32_t stack_top = 0;
    uint32_t heap_end = 0;
    uint32_t data_virtual_size = 0;
    uint32_t size_of_image = 0;
};

// Checks that the boot code can be packed at all: the sections it needs,
// its symbols and every relocation. Fails with a one-line reason.
bool check_boot_code(const elf_file& boot, std::string& error);

// Whether a kernel of `kernel_size` bytes can be packed: not empty, and
// within the UEFI kernel window with its bss. Fails with a one-line reason.
bool check_kernel_size(uint64_t kernel_size, uint32_t kernel_bss, std::string& error);

// Packs `kernel` (entered at its first byte) into `image`. Refuses an empty
// kernel and one that does not fit the UEFI kernel window with its bss.
bool pack_image(const elf_file& boot, const std::vector<uint8_t>& kernel, const pack_options& options,
                std::vector<uint8_t>& image, pack_layout& layout, std::string& error);

}  // namespace pack
