// Fuzzer of the packer's ELF reader and boot-code checks: any bytes as the
// linked boot code. What passes the checks is packed with a one-byte
// kernel, so that every relocation and GOT slot the packer adjusts is
// written; the image must come out at the size its layout states.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pack/elf32.h"
#include "pack/packer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto elf = pack::parse_elf32(std::vector<uint8_t>(data, data + size), error);
    if (!elf) {
        if (error.empty()) abort();
        return 0;
    }
    if (!pack::check_boot_code(*elf, error)) {
        if (error.empty()) abort();
        return 0;
    }
    static const std::vector<uint8_t> kernel{'K'};
    std::vector<uint8_t> image;
    pack::pack_layout layout;
    if (!pack::pack_image(*elf, kernel, pack::pack_options{}, image, layout, error)) {
        if (error.empty()) abort();
        return 0;
    }
    if (image.size() != layout.file_size || layout.payload_offset + layout.payload_size != layout.size_word) abort();
    return 0;
}
