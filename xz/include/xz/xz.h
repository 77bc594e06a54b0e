// The XZ stream decoder's entry points.
#pragma once

#include <stdint.h>

#include "xz/xz_types.h"

extern "C" {

// Takes one NUL-terminated message. The boot's only callback, boot_fatal,
// never returns.
typedef void (*xz_error_callback)(const char* message);

// Decodes the one XZ stream at `input` (at most `input_length` bytes may be
// read) into `output`, which the caller guarantees is large enough, in one
// call, with the output area as the dictionary. Returns 0 after a complete
// stream; on failure calls `error_callback` once with a fixed message and
// returns -1 should it return.
int xz_decompress_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                         xz_error_callback error_callback);

// The same decoding with a real output bound, for the host tool, tests and
// fuzzers: nothing is written at or past output + output_size, and a
// stream whose output does not fit fails as corrupt data. On success
// *output_length (when not null) is the number of bytes written.
int xz_decompress_bounded(const uint8_t* input, uint32_t input_length, uint8_t* output,
                          uint32_t output_size, uint32_t* output_length,
                          xz_error_callback error_callback);

}

// For the host tools, which read files of several streams and say why a
// decoding failed: the decoding of xz_decompress_bounded, of the stream at
// b->input + b->input_pos into b->output from b->output_pos on (nothing at
// or past b->output_size), returning the decoder's result. After a complete
// stream (XZ_RESULT_STREAM_END) both positions stand right past it; after
// any other result they are where they were.
xz_result xz_decompress_next(xz_buffers* b);

// The fixed message for a result, as the error callback would receive it.
const char* xz_result_message(xz_result result);
