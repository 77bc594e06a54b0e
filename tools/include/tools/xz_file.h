// An .xz file as the XZ file format defines it, and as xz-utils reads one:
// one or more Streams, each followed by Stream Padding (null bytes, a
// multiple of four in all, possibly none). The image's decoder takes one
// stream; this layer walks the file, hands it each stream in turn and
// checks what lies between them, so that xz-decode gives xz's verdict on
// every file: all of it decoded, or a failure (never the first stream
// alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xz/xz_types.h"

namespace tools {

struct xz_file_result {
    // XZ_RESULT_STREAM_END when every stream decoded; otherwise why not:
    // XZ_RESULT_NO_PROGRESS when the output area was full with input left.
    xz_result result = XZ_RESULT_OK;
    uint32_t output_length = 0;  // of all streams, after success
    // Empty for a failure of the first stream, which the decoder's message
    // says all about; otherwise where in the file it failed.
    std::string where;
};

// Decodes the `size` bytes at `input` into `output` (at most `output_size`
// bytes), stream after stream, with the boot heap ready for the decoder.
// After the first stream, bytes that are neither Stream Padding nor a
// stream are corrupt data (as xz says), not a file of another format.
xz_file_result decode_xz_file(const uint8_t* input, uint32_t size, uint8_t* output, uint32_t output_size);

// The decompressed size that the file's Indexes state, read from its end
// backwards (Stream Padding, Stream Footer, Index, the blocks' sizes, to the
// Stream Header, and again for the stream before). False when the file
// cannot be walked so. Only a hint for sizing the output area: the decoder
// checks every Index itself.
bool xz_file_indexed_size(const uint8_t* input, size_t size, uint64_t* total);

}  // namespace tools
