// The XZ stream container: Stream Header, Blocks (Block Header, compressed
// data, Block Padding, Check), Index and Stream Footer. Checks every CRC32
// field, every size the stream states about itself and the agreement of the
// blocks with the Index, and hands each block's data to the ARM branch
// filter layer or straight to LZMA2. Owns the three state records.
//
// Accepted: Check type 0 (none) or 1 (CRC32); per block LZMA2 alone or the
// ARM filter (no start offset) then LZMA2; optional sizes in Block Headers;
// any number of blocks. Nothing after the Stream Footer is read.
#pragma once

#include <stdint.h>

#include "xz/bcj_arm.h"
#include "xz/lzma2.h"
#include "xz/xz_types.h"

enum xz_stream_step : uint32_t {
    XZ_STEP_STREAM_HEADER = 0,  // the 12-byte Stream Header
    XZ_STEP_BLOCK_START = 1,    // a Block Header Size byte or the Index Indicator
    XZ_STEP_BLOCK_HEADER = 2,   // the rest of the Block Header
    XZ_STEP_BLOCK_DATA = 3,     // a block's data, through the block layers
    XZ_STEP_BLOCK_PADDING = 4,
    XZ_STEP_BLOCK_CHECK = 5,
    XZ_STEP_INDEX_RECORDS = 6,  // Number of Records and the records
    XZ_STEP_INDEX_PADDING = 7,
    XZ_STEP_INDEX_CRC32 = 8,
    XZ_STEP_STREAM_FOOTER = 9,  // the 12-byte Stream Footer
};

enum xz_index_step : uint32_t {
    XZ_INDEX_STEP_COUNT = 0,
    XZ_INDEX_STEP_UNPADDED_SIZE = 1,
    XZ_INDEX_STEP_UNCOMPRESSED_SIZE = 2,
};

// A running digest of a list of (Unpadded Size, Uncompressed Size) pairs,
// kept once from the decoded blocks and once from the Index, so that the
// two lists are compared without storing either. After each pair joins the
// sums, hash_crc32 continues over the 24-byte image: unpadded_sum (8 bytes
// LE), uncompressed_sum (8 bytes LE), the current hash_crc32 (4 bytes LE)
// and 4 zero bytes.
struct xz_size_hash {
    uint64_t unpadded_sum;
    uint64_t uncompressed_sum;
    uint32_t hash_crc32;
};

constexpr uint32_t XZ_HEADER_BUFFER_SIZE = 1024;  // the largest Block Header
constexpr uint64_t XZ_SIZE_ABSENT = ~static_cast<uint64_t>(0);

struct xz_stream_decoder {
    uint32_t step;  // xz_stream_step
    // Bits of the multibyte integer read so far (0, 7, ..., 56), or 0, 8,
    // 16, 24 while a 4-byte CRC32 field is compared byte by byte.
    uint32_t bit_pos;
    uint64_t varint_value;
    uint32_t segment_in_start;   // input_pos where a block's data or the Index began
    uint32_t segment_out_start;  // output_pos where the current run's output began
    // CRC-32 of the current block's output (Check type 1) or of the Index
    // bytes; 0 between them.
    uint32_t running_crc32;
    uint32_t check_type;    // 0 or 1
    uint32_t decoder_mode;  // xz_decoder_mode
    uint64_t header_compressed_size;    // XZ_SIZE_ABSENT when the header gives none
    uint64_t header_uncompressed_size;  // likewise
    uint32_t block_header_size;
    uint64_t block_compressed;    // the block's compressed bytes so far (then its padding)
    uint64_t block_uncompressed;  // the block's output so far
    uint64_t blocks_completed;
    xz_size_hash block_hash;
    uint32_t index_step;        // xz_index_step
    uint64_t index_size;        // Index Indicator through Index Padding
    uint64_t index_records_left;
    xz_size_hash index_hash;
    // Fill position in header_buffer, then the read position while a Block
    // Header is parsed.
    uint32_t header_buffer_pos;
    // Bytes header_buffer must hold; while a Block Header is parsed, where
    // its CRC32 field starts.
    uint32_t header_buffer_wanted;
    uint8_t header_buffer[XZ_HEADER_BUFFER_SIZE];
    lzma2_decoder* lzma2;  // owned
    bcj_decoder* bcj;      // owned
    uint8_t filter_active;  // the current block has the ARM filter before LZMA2
};

// A new, reset decoder with its three records taken from the boot heap in
// the order stream, filter, LZMA2; nullptr, with nothing left allocated,
// when the heap cannot hold them or the mode is not single-call.
[[nodiscard]] xz_stream_decoder* xz_decoder_create(xz_decoder_mode mode, uint32_t dict_max);

// Back to the start of a stream.
void xz_stream_reset(xz_stream_decoder* s);

// Decodes one whole stream from b in one call (resetting first). Results:
// XZ_RESULT_STREAM_END, XZ_RESULT_BAD_FORMAT, XZ_RESULT_BAD_OPTIONS,
// XZ_RESULT_CORRUPT (bad or truncated data) and XZ_RESULT_NO_PROGRESS (a
// block layer stopped with input left: the output area is full). Any result
// but XZ_RESULT_STREAM_END puts input_pos and output_pos back where they
// were; the output bytes already written stay.
xz_result xz_decode_stream(xz_stream_decoder* s, xz_buffers* b);

// Releases the LZMA2 state, the filter state and the decoder; nullptr is
// ignored.
void xz_decoder_destroy(xz_stream_decoder* s);

// One multibyte integer from bytes[*pos] on, never reading at or past
// `size`: XZ_RESULT_STREAM_END with the value in varint_value, XZ_RESULT_OK
// when `size` came first (the partial value is kept), XZ_RESULT_CORRUPT for
// more than 9 bytes or a last byte of 0x00 after others.
xz_result xz_read_varint(xz_stream_decoder* s, const uint8_t* bytes, uint32_t* pos, uint32_t size);
