// Reads a boot image back: parses its headers, tag table, payload container,
// size word and link_address_table, and checks every layout rule the packer
// follows. Never trusts the file: every offset is checked before use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct inspection {
    std::vector<std::string> report;  // the parsed layout, one line each
    std::vector<std::string> broken;  // the rules the image breaks
    bool readable = false;            // false: truncated or not a boot image at all
};

inspection inspect_image(const std::vector<uint8_t>& image);

}  // namespace pack
