// Fuzzes the "video=efifb:" item parser on arbitrary text, NUL-terminated in
// a heap block of exactly its size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "uefi/graphics_options.h"
#include "uefi/stub_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    graphics_request = {};
    parse_efifb_options(text);
    if (graphics_request.type > GRAPHICS_REQUEST_LIST) abort();
    if (graphics_request.type == GRAPHICS_REQUEST_RESOLUTION && graphics_request.pixel_format != -1 &&
        graphics_request.pixel_format != 0 && graphics_request.pixel_format != 1) {
        abort();
    }
    free(text);
    return 0;
}
