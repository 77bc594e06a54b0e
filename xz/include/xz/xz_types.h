// What every layer of the XZ decoder shares: the buffer record that carries
// input and output from layer to layer, the result codes every decoding
// layer returns, and the decoder modes.
#pragma once

#include <stdint.h>

// Result of every decoding layer. The values are fixed: the entry maps them
// to its messages in one place, and the gaps (2, 4) are values no layer
// produces.
enum [[nodiscard]] xz_result : uint32_t {
    // A layer stopped because it needs more input or more output room. In
    // single-call mode it never leaves xz_decode_stream, which turns it into
    // XZ_RESULT_CORRUPT or XZ_RESULT_NO_PROGRESS.
    XZ_RESULT_OK = 0,
    // The Stream Footer was verified; inside the block layers: the current
    // block's data ended.
    XZ_RESULT_STREAM_END = 1,
    // Out of memory for decoder state (only decoder creation can run out).
    XZ_RESULT_NO_MEMORY = 3,
    // The Header Magic Bytes do not match.
    XZ_RESULT_BAD_FORMAT = 5,
    // The stream uses settings this decoder does not support.
    XZ_RESULT_BAD_OPTIONS = 6,
    // The data is damaged or ends early.
    XZ_RESULT_CORRUPT = 7,
    // Decoding stopped for want of output room although input bytes remain.
    XZ_RESULT_NO_PROGRESS = 8,
};

// How a decoder is used. Only single-call decoding is built: the whole
// input and the whole output area are given at once and the output area is
// the LZMA2 dictionary. The other two values name the modes with a separate
// dictionary block; creating a decoder with them fails.
enum xz_decoder_mode : uint32_t {
    XZ_MODE_SINGLE_CALL = 0,
    XZ_MODE_PREALLOCATED = 1,
    XZ_MODE_DYNAMIC = 2,
};

// The buffer record handed through every layer. Layers read from
// input[input_pos] on and write from output[output_pos] on, advancing the
// positions; input_pos never passes input_size and output_pos never passes
// output_size.
struct xz_buffers {
    const uint8_t* input;
    uint32_t input_pos;
    uint32_t input_size;
    uint8_t* output;
    uint32_t output_pos;
    uint32_t output_size;
};

inline uint32_t xz_min(uint32_t a, uint32_t b) { return a < b ? a : b; }
