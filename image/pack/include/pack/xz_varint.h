// XZ's variable-length integers, for the host tools that look into a
// stream's container (the inspector, and xz-decode for its sizing hint):
// at most nine bytes of seven bits, least significant first, the top bit
// set on every byte but the last.
#pragma once

#include <cstdint>

#include "lib/bytes.h"

namespace pack {

// Reads one at `pos` of `bytes` and moves `pos` past it; false when it does
// not end before `end` (nor before the span's end).
[[nodiscard]] inline bool read_xz_varint(const byte_span& bytes, uint64_t& pos, uint64_t end, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9 && pos < end; ++i) {
        uint8_t byte = 0;
        if (!bytes.read_u8(pos++, &byte)) return false;
        value |= uint64_t{byte & 0x7fu} << (7 * i);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace pack
