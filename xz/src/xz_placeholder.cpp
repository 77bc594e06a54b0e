// Placeholder until the decoder lands: every stream fails.
#include "xz/xz.h"

extern "C" int xz_decompress_buffer(const uint8_t*, uint32_t, uint8_t*, xz_error_callback cb) {
    cb("Bug in the XZ decompressor");
    return -1;
}
