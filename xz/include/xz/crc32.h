// CRC-32 of the XZ format: reflected, polynomial 0xEDB88320, initial and
// final value complemented (ISO 3309, IEEE 802.3). Every CRC32 field of a
// stream, the block Checks and the size digests go through crc32_update.
//
// The 256-entry table is a bss object of the start code (1 KiB), reached
// through the link_address_table; the decoder's entry rebuilds it at every
// call rather than keeping it in read-only data.
#pragma once

#include <stdint.h>

// Fills crc32_table.
void crc32_init_table();

// The CRC-32 of `length` bytes at `data`, continuing from `crc` (0 to
// start). A length of 0 returns `crc` unchanged.
[[nodiscard]] uint32_t crc32_update(const uint8_t* data, uint32_t length, uint32_t crc);
