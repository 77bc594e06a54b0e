// Facts of the XZ file format that more than the decoder needs: the packer
// writes the payload's container by them, and the inspector and xz-decode
// look into containers (from their end, where the decoder reads forwards).
#pragma once

#include <stdint.h>

#include "lib/bytes.h"

// Stream Header: the Header Magic Bytes, two bytes of Stream Flags (0, then
// the Check type) and their CRC32. The Stream Footer is as long and ends in
// the Footer Magic Bytes.
constexpr uint8_t XZ_HEADER_MAGIC[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};  // 0xFD "7zXZ" 0x00
constexpr uint8_t XZ_FOOTER_MAGIC[2] = {0x59, 0x5A};                          // "YZ"
constexpr uint32_t XZ_STREAM_HEADER_SIZE = 12;

// Check types.
constexpr uint32_t XZ_CHECK_NONE = 0;
constexpr uint32_t XZ_CHECK_CRC32 = 1;
constexpr uint32_t XZ_CHECK_TYPE_MAX = 15;

// Block Flags: the low two bits are the number of filters minus one; the
// top two announce the optional sizes that follow them.
constexpr uint8_t XZ_BLOCK_FILTER_COUNT_MASK = 0x03;
constexpr uint8_t XZ_BLOCK_TWO_FILTERS = 0x01;
constexpr uint8_t XZ_BLOCK_HAS_COMPRESSED_SIZE = 0x40;
constexpr uint8_t XZ_BLOCK_HAS_UNCOMPRESSED_SIZE = 0x80;

// Filter IDs, and the one property byte of LZMA2 (its dictionary size).
constexpr uint8_t XZ_FILTER_ARM = 0x07;
constexpr uint8_t XZ_FILTER_LZMA2 = 0x21;
constexpr uint8_t XZ_LZMA2_PROPERTIES_SIZE = 1;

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
