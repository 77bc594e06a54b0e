// Reads a boot image back: parses its headers, tag table, payload container,
// size word and link_address_table, checks every layout rule the packer
// follows, and decodes the payload with the image's own decoder. Never
// trusts the file: every offset is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/layout.h"

namespace pack {

struct inspection {
    std::vector<std::string> report;  // the parsed layout, one line each
    std::vector<std::string> broken;  // the rules the image breaks
    bool readable = false;            // false: truncated or not a boot image at all
};

// How many first bytes tell whether a file can be a boot image at all (its
// "MZ" signature).
inline constexpr size_t kImageSignatureSize = 2;

struct inspect_options {
    // The payload is decoded to check it when the size word asks for at
    // most this many bytes: by default what the UEFI kernel window holds
    // (a larger kernel breaks that rule anyway).
    uint32_t max_decoded_size = UEFI_KERNEL_ROOM;
};

// The rules that a file's size and first kImageSignatureSize bytes decide
// (fewer when the file holds fewer): false, with the rule it breaks in
// `out`, for a file that cannot be a boot image, so that it need not be
// read any further.
bool may_be_boot_image(const uint8_t* first, size_t first_size, uint64_t file_size, inspection& out);

inspection inspect_image(const uint8_t* image, uint64_t size, const inspect_options& options = {});
inline inspection inspect_image(const std::vector<uint8_t>& image, const inspect_options& options = {}) {
    return inspect_image(image.data(), image.size(), options);
}

}  // namespace pack
