// A small writer of XZ streams for the decoder's tests: every field of the
// container is written by one visible line, so that a test can build a
// well-formed stream and break exactly one field of it. CRC32 fields are
// computed with liblzma's lzma_crc32, independent of the decoder's own.
#pragma once

#include <stdint.h>

#include <optional>
#include <vector>

namespace xzt {

using bytes = std::vector<uint8_t>;

uint32_t reference_crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
inline uint32_t reference_crc32(const bytes& b, uint32_t crc = 0) {
    return reference_crc32(b.data(), b.size(), crc);
}

void put_le32(bytes* out, uint32_t value);
// A multibyte integer: 7 bits per byte, low bits first, bit 7 "more".
void put_varint(bytes* out, uint64_t value);
bytes cat(std::initializer_list<bytes> parts);

// --- Stream Header and Footer ------------------------------------------------

struct stream_flags {
    uint8_t reserved = 0;  // byte 0 of the Stream Flags, must be 0
    uint8_t check = 1;     // byte 1: the Check type (0 none, 1 CRC32, 4 CRC64, ...)
};

// Header Magic Bytes, Stream Flags, CRC32 of the flags.
bytes stream_header(stream_flags flags = {}, bool break_crc = false);

// CRC32 of the next six bytes, Backward Size (Index size / 4 - 1), Stream
// Flags, Footer Magic Bytes "YZ".
bytes stream_footer(uint32_t backward_size, stream_flags flags = {}, bool break_crc = false,
                    bool break_magic = false);

// --- Block Header -------------------------------------------------------------

struct block_header_fields {
    std::optional<uint64_t> compressed_size;    // Block Flags 0x40
    std::optional<uint64_t> uncompressed_size;  // Block Flags 0x80
    bool arm_filter = false;                    // ARM branch filter before LZMA2 (Block Flags 0x01)
    uint8_t arm_properties_size = 0;            // its Size of Properties (4 would carry a start offset)
    uint8_t arm_filter_id = 0x07;
    uint8_t lzma2_filter_id = 0x21;
    uint8_t lzma2_properties_size = 1;
    uint8_t dict_property = 0;                  // dictionary size byte: 4 KiB << ...
    uint8_t extra_flags = 0;                    // reserved / filter-count bits to set besides
    uint32_t extra_padding = 0;                 // Header Padding beyond the minimum
    uint8_t padding_byte = 0;                   // must be 0
    bool break_crc = false;
};

// Block Header Size, Block Flags, the sizes, the Filter Flags, Header
// Padding to a multiple of 4, CRC32.
bytes block_header(const block_header_fields& f);

// A Block Header from its raw fields after the size byte (Block Flags and
// on, without padding): padded with zeros to `total_size` - 4 bytes (or the
// next multiple of 4), the size byte set from that size, then the CRC32.
bytes block_header_raw(const bytes& flags_and_fields, uint32_t total_size = 0);

// --- LZMA2 chunks -------------------------------------------------------------

// 0x01 (dictionary reset) or 0x02, data size - 1 (big-endian), the data.
bytes lzma2_uncompressed_chunk(const bytes& data, bool dict_reset);

// An LZMA chunk: `kind` is 0x80 (no reset), 0xA0 (state reset), 0xC0 (new
// properties) or 0xE0 (dictionary reset too); bits 20-16 of unpacked - 1
// join it; then unpacked - 1 and packed.size() - 1, big-endian; the
// properties byte for 0xC0 and 0xE0; then the packed data, whose first five
// bytes initialise the range coder.
bytes lzma2_lzma_chunk(uint8_t kind, uint32_t unpacked, const bytes& packed, uint8_t properties = 0x5D);

// The properties byte of lc, lp, pb: (pb * 5 + lp) * 9 + lc.
inline uint8_t lzma_properties(uint32_t lc, uint32_t lp, uint32_t pb) {
    return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc);
}

// --- Whole streams ------------------------------------------------------------

struct block_plan {
    bytes data;                  // the block's LZMA2 data, end byte included
    bytes output;                // what it decodes to (for the Check and the Index)
    block_header_fields header;  // sizes are filled in when fill_sizes is set
    bool fill_sizes = false;     // write the real sizes into the Block Header
    uint32_t padding_byte = 0;   // Block Padding byte
    bool break_check = false;
};

struct index_record {
    uint64_t unpadded_size;
    uint64_t uncompressed_size;
};

struct stream_plan {
    stream_flags flags;
    std::vector<block_plan> blocks;
    // Index overrides: records to write instead of the blocks' own, and a
    // Number of Records to write instead of the records' count.
    std::optional<std::vector<index_record>> index_records;
    std::optional<uint64_t> index_count;
    uint8_t index_padding_byte = 0;
    bool break_index_crc = false;
    std::optional<uint32_t> backward_size;  // instead of the right one
    std::optional<stream_flags> footer_flags;
    bool break_footer_crc = false;
    bool break_footer_magic = false;
};

// The Index: Indicator 0x00, Number of Records, the records, Index Padding
// to a multiple of 4, CRC32.
bytes index_field(const std::vector<index_record>& records, std::optional<uint64_t> count = {},
                  uint8_t padding_byte = 0, bool break_crc = false);

bytes build_stream(const stream_plan& plan);

// The LZMA2 data of a block holding `payload` as uncompressed chunks (the
// first resets the dictionary), then the end byte.
bytes lzma2_stored(const bytes& payload);

// A one-block stream of uncompressed chunks.
bytes stored_stream(const bytes& payload, uint8_t check = 1);

}  // namespace xzt
