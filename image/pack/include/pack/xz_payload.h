// The compressed_payload: one XZ stream holding the kernel.
//
// Stream Header with check type CRC32; one Block whose 12-byte header lists
// the ARM branch filter and LZMA2 (dictionary property 0x1e) and gives no
// sizes; an Index with one record; the Stream Footer. The container is
// written here, field by field; liblzma's raw encoder produces the filtered
// LZMA2 data inside the block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xz/xz_format.h"

namespace pack {

inline constexpr uint8_t kPayloadDictionaryProperty = 0x1e;

// The payload's Block Header up to its CRC32: the size byte (12 / 4 - 1),
// Block Flags (two filters, no sizes), the ARM filter without properties,
// LZMA2 with its dictionary byte, one byte of Header Padding. The packer
// writes it and the inspector compares with it.
inline constexpr uint32_t kPayloadBlockHeaderSize = 12;  // with the CRC32
inline constexpr uint8_t kPayloadBlockHeader[kPayloadBlockHeaderSize - 4] = {
    kPayloadBlockHeaderSize / 4 - 1, XZ_BLOCK_TWO_FILTERS, XZ_FILTER_ARM, 0x00,
    XZ_FILTER_LZMA2, XZ_LZMA2_PROPERTIES_SIZE, kPayloadDictionaryProperty, 0x00};
inline constexpr uint32_t kPayloadDictionaryOffset = 6;  // in kPayloadBlockHeader

// Compresses `kernel` into one XZ stream. The encoder's own dictionary is
// the smallest power of two that holds the kernel (at least 4 KiB), which
// never exceeds what the header states. Deterministic. Returns false and
// sets `error` when the encoder fails.
bool build_xz_payload(const std::vector<uint8_t>& kernel, std::vector<uint8_t>& stream, std::string& error);

}  // namespace pack
