// The decoder's entry: builds the CRC table, creates the decoder from the
// boot heap, decodes the stream in one call, destroys the decoder and only
// then reports a failure, with one of five fixed messages.
#include "xz/crc32.h"
#include "xz/xz.h"
#include "xz/xz_stream.h"

namespace {

// The five messages, one after another, each with its NUL; the entry hands
// out an offset into this array rather than keeping a table of pointers
// (the image holds no table of absolute addresses).
constexpr char XZ_MESSAGES[] =
    "XZ decompressor ran out of memory\0"
    "Input is not in the XZ format (wrong magic bytes)\0"
    "Input was encoded with settings that are not supported by this XZ decoder\0"
    "XZ-compressed data is corrupt\0"
    "Bug in the XZ decompressor";

constexpr uint32_t MESSAGE_NO_MEMORY = 0;
constexpr uint32_t MESSAGE_BAD_FORMAT = MESSAGE_NO_MEMORY + sizeof("XZ decompressor ran out of memory");
constexpr uint32_t MESSAGE_BAD_OPTIONS =
    MESSAGE_BAD_FORMAT + sizeof("Input is not in the XZ format (wrong magic bytes)");
constexpr uint32_t MESSAGE_CORRUPT =
    MESSAGE_BAD_OPTIONS + sizeof("Input was encoded with settings that are not supported by this XZ decoder");
constexpr uint32_t MESSAGE_BUG = MESSAGE_CORRUPT + sizeof("XZ-compressed data is corrupt");
static_assert(MESSAGE_BUG + sizeof("Bug in the XZ decompressor") == sizeof(XZ_MESSAGES));

uint32_t message_for(uint32_t result) {
    switch (result) {
    case XZ_RESULT_NO_MEMORY: return MESSAGE_NO_MEMORY;
    case XZ_RESULT_BAD_FORMAT: return MESSAGE_BAD_FORMAT;
    case XZ_RESULT_BAD_OPTIONS: return MESSAGE_BAD_OPTIONS;
    case XZ_RESULT_CORRUPT:
    case XZ_RESULT_NO_PROGRESS: return MESSAGE_CORRUPT;
    default: return MESSAGE_BUG;  // XZ_RESULT_OK, 2, 4 and anything above 8
    }
}

int report(uint32_t result, xz_error_callback error_callback) {
    error_callback(XZ_MESSAGES + message_for(result));
    return -1;
}

}  // namespace

extern "C" int xz_decompress_bounded(const uint8_t* input, uint32_t input_length, uint8_t* output,
                                     uint32_t output_size, uint32_t* output_length,
                                     xz_error_callback error_callback) {
    crc32_init_table();
    xz_stream_decoder* decoder = xz_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    if (decoder == nullptr) return report(XZ_RESULT_NO_MEMORY, error_callback);

    xz_buffers b{input, 0, input_length, output, 0, output_size};
    const xz_result result = xz_decode_stream(decoder, &b);
    // No decoder memory is live when the callback runs.
    xz_decoder_destroy(decoder);

    if (result != XZ_RESULT_STREAM_END) return report(result, error_callback);
    if (output_length != nullptr) *output_length = b.output_pos;
    return 0;
}

// The same steps as above, on the caller's buffer record. (A routine that
// both shared would change how the image's entry is built; the image never
// calls this one, and the link drops it.)
xz_result xz_decompress_next(xz_buffers* b) {
    crc32_init_table();
    xz_stream_decoder* decoder = xz_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    if (decoder == nullptr) return XZ_RESULT_NO_MEMORY;
    const xz_result result = xz_decode_stream(decoder, b);
    xz_decoder_destroy(decoder);
    return result;
}

const char* xz_result_message(xz_result result) { return XZ_MESSAGES + message_for(result); }

extern "C" int xz_decompress_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                                    xz_error_callback error_callback) {
    // The caller guarantees the room: the output area has no stated size.
    return xz_decompress_bounded(input, input_length, output, 0xFFFFFFFFu, nullptr, error_callback);
}
