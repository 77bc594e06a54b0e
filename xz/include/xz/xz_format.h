// Facts of the XZ file format that more than the decoder needs: the packer
// writes the payload's container by them, and the inspector and xz-decode
// look into containers (from their end, where the decoder reads forwards).
#pragma once

#include <stdint.h>

#include "lib/bytes.h"

// A multibyte integer: at most nine bytes of seven bits, least significant
// first, the top bit set on every byte but the last. Reads one at *pos of
// `bytes` and moves *pos past it; false when it does not end before `end`
// (nor before the span's end).
[[nodiscard]] inline bool xz_varint_read(const byte_span& bytes, uint64_t* pos, uint64_t end, uint64_t* value) {
    *value = 0;
    for (int i = 0; i < 9 && *pos < end; ++i) {
        uint8_t byte = 0;
        if (!bytes.read_u8((*pos)++, &byte)) return false;
        *value |= static_cast<uint64_t>(byte & 0x7fu) << (7 * i);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}
