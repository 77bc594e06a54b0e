// Shared helpers of the decoder's tests: the boot heap the start code would
// give, the entry with its message captured, a layer-level LZMA2 run, and
// liblzma as the reference encoder.
#pragma once

#include <stdint.h>

#include <lzma.h>

#include <string>
#include <vector>

#include "xz/xz_types.h"
#include "xz_test_writer.h"

namespace xzt {

constexpr const char* MSG_NO_MEMORY = "XZ decompressor ran out of memory";
constexpr const char* MSG_BAD_FORMAT = "Input is not in the XZ format (wrong magic bytes)";
constexpr const char* MSG_BAD_OPTIONS = "Input was encoded with settings that are not supported by this XZ decoder";
constexpr const char* MSG_CORRUPT = "XZ-compressed data is corrupt";

// The boot heap, fresh, with `size` bytes (the image gives 64 KiB).
void reset_heap(size_t size = 0x10000);
uint32_t heap_live_count();

struct decode_outcome {
    int result = 0;                 // what the entry returned
    int callbacks = 0;              // how often the callback ran
    std::string message;            // its last message
    uint32_t heap_live_at_callback = 0xFFFFFFFFu;
    bytes output;                   // the bytes written (success only)
};

// The bounded entry over `input` with an output area of `output_size`
// bytes and a fresh 64 KiB heap.
decode_outcome decode(const bytes& input, uint32_t output_size = 1u << 22);

// xz_decode_stream on a decoder of its own: the result and the positions.
struct stream_outcome {
    xz_result result;
    uint32_t input_pos;
    uint32_t output_pos;
    bytes output;
};
stream_outcome decode_stream(const bytes& input, uint32_t output_size = 1u << 22);

// liblzma as the encoder.
struct encode_options {
    uint32_t preset = 6;
    uint32_t lc = 3, lp = 0, pb = 2;
    uint32_t dict_size = 1u << 20;
    lzma_check check = LZMA_CHECK_CRC32;
    bool arm = false;
    uint32_t arm_start_offset = 0;
    lzma_vli extra_filter = LZMA_VLI_UNKNOWN;  // e.g. LZMA_FILTER_X86 in place of ARM
};
bytes xz_encode(const bytes& data, const encode_options& o = {});
// Several blocks, one per piece, each with its Block Header written by
// liblzma (with_sizes: Compressed and Uncompressed Size given).
bytes xz_encode_blocks(const std::vector<bytes>& pieces, const encode_options& o, bool with_sizes);
// Raw LZMA2 data (chunks and end byte) of `data`.
bytes lzma2_encode_raw(const bytes& data, const encode_options& o = {});
// liblzma's own single-call decode of a stream.
bool xz_reference_decode(const bytes& stream, bytes* out, size_t capacity);

// Test data: bytes that compress like code, random bytes, a run.
bytes text_like(size_t size, uint32_t seed = 1);
bytes random_bytes(size_t size, uint32_t seed = 1);

}  // namespace xzt
