// "video=efifb:" items into graphics_request. Nothing here touches the
// firmware; the request is applied when the graphics output is chosen.
#include "lib/string.h"
#include "uefi/graphics_options.h"
#include "uefi/options.h"
#include "uefi/stub_globals.h"

namespace {

bool item_ends(const char* p) { return *p == '\0' || *p == ','; }

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// Past the item's "," (or onto the terminating NUL).
const char* after_item(const char* p) {
    while (*p != '\0' && *p != ',') ++p;
    return *p == ',' ? p + 1 : p;
}

// width "x" height, then optionally "-" and "rgb", "bgr" or a depth. Writes
// all five fields only when the whole item is well formed.
bool parse_resolution_item(const char* p, const char** rest) {
    const char* q;
    uint32_t width = static_cast<uint32_t>(parse_unsigned_number(p, &q, 10));
    if (q[0] != 'x' || !is_decimal(q[1])) return false;
    uint32_t height = static_cast<uint32_t>(parse_unsigned_number(q + 1, &q, 10));
    int32_t pixel_format = -1;
    uint8_t depth = 0;
    if (*q == '-') {
        ++q;
        if (has_prefix(q, "rgb")) {
            pixel_format = 0;
            q += 3;
        } else if (has_prefix(q, "bgr")) {
            pixel_format = 1;
            q += 3;
        } else if (is_decimal(*q)) {
            depth = static_cast<uint8_t>(parse_unsigned_number(q, &q, 10));
        } else {
            return false;
        }
    }
    if (!item_ends(q)) return false;
    graphics_request.type = GRAPHICS_REQUEST_RESOLUTION;
    graphics_request.width = width;
    graphics_request.height = height;
    graphics_request.pixel_format = pixel_format;
    graphics_request.depth = depth;
    *rest = q;
    return true;
}

}  // namespace

int has_prefix(const char* text, const char* prefix) {
    return KELVO_STRING_NAME(strncmp)(text, prefix, KELVO_STRING_NAME(strlen)(prefix)) == 0 ? 1 : 0;
}

void parse_efifb_options(const char* text) {
    const char* p = text;
    while (*p != '\0') {
        if (has_prefix(p, "mode=")) {
            const char* q;
            uint32_t mode = static_cast<uint32_t>(parse_unsigned_number(p + 5, &q, 0));
            if (item_ends(q)) {
                graphics_request.type = GRAPHICS_REQUEST_MODE;
                graphics_request.mode = mode;
                p = after_item(q);
                continue;
            }
        }
        const char* rest;
        if (is_decimal(*p) && parse_resolution_item(p, &rest)) {
            p = after_item(rest);
            continue;
        }
        if (has_prefix(p, "auto") && item_ends(p + 4)) {
            graphics_request.type = GRAPHICS_REQUEST_AUTO;
            p = after_item(p + 4);
            continue;
        }
        if (has_prefix(p, "list") && item_ends(p + 4)) {
            graphics_request.type = GRAPHICS_REQUEST_LIST;
            p = after_item(p + 4);
            continue;
        }
        p = after_item(p);
    }
}
