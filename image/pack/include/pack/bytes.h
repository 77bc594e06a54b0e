// Small helpers of the host tools: alignment and hex numbers for messages.
// Byte order and bounded reads of file bytes come from lib/bytes.h.
#pragma once

#include <cstdint>
#include <string>

namespace pack {

inline uint32_t align_up(uint32_t v, uint32_t alignment) { return (v + alignment - 1) & ~(alignment - 1); }

// "0x" and the value's hex digits, for messages.
inline std::string hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned d = (v >> shift) & 0xf;
        if (d != 0 || started || shift == 0) {
            s.push_back(digits[d]);
            started = true;
        }
    }
    return s;
}

}  // namespace pack
