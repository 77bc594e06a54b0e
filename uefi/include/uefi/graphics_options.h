// The graphics request that "video=efifb:..." makes, read when the graphics
// output is chosen.
#pragma once

#include <stdint.h>

enum graphics_request_type : uint32_t {
    GRAPHICS_REQUEST_NONE = 0,        // keep the current mode
    GRAPHICS_REQUEST_MODE = 1,        // switch to a mode number
    GRAPHICS_REQUEST_RESOLUTION = 2,  // switch to a mode of this resolution, format and depth
    GRAPHICS_REQUEST_AUTO = 3,        // the largest mode, then the deepest
    GRAPHICS_REQUEST_LIST = 4,        // list the modes, wait for a key, keep the mode
};

struct graphics_request_record {
    uint32_t type;  // a graphics_request_type
    union {
        uint32_t mode;   // GRAPHICS_REQUEST_MODE
        uint32_t width;  // GRAPHICS_REQUEST_RESOLUTION, pixels
    };
    uint32_t height;       // pixels
    int32_t pixel_format;  // -1 any, else an EFI_GRAPHICS_PIXEL_FORMAT (0 RGB, 1 BGR)
    uint8_t depth;         // bits per pixel, 0 any
};

// Applies the comma-separated items after "efifb:" to graphics_request;
// unrecognised and malformed items are skipped without a message.
void parse_efifb_options(const char* text);

// 1 when text begins with every byte of prefix (case-sensitive), else 0.
[[nodiscard]] int has_prefix(const char* text, const char* prefix);
