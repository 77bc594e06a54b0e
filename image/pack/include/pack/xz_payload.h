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

namespace pack {

inline constexpr uint8_t kPayloadDictionaryProperty = 0x1e;

// Compresses `kernel` into one XZ stream. The encoder's own dictionary is
// the smallest power of two that holds the kernel (at least 4 KiB), which
// never exceeds what the header states. Deterministic. Returns false and
// sets `error` when the encoder fails.
bool build_xz_payload(const std::vector<uint8_t>& kernel, std::vector<uint8_t>& stream, std::string& error);

}  // namespace pack
