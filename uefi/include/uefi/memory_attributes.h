// Asking the firmware to map a loaded image's code read-only and executable
// and the rest of it non-executable.
#pragma once

#include <stdint.h>

// [image_base, image_base + code_size) is the code, the rest up to
// image_base + image_size the data; code_size must not exceed image_size.
// Firmware without EFI_MEMORY_ATTRIBUTE_PROTOCOL keeps its mappings, without
// a message; each failing step logs a warning and ends the routine, undoing
// nothing. Neither boot road calls it.
void remap_image_attributes(uint32_t image_base, uint32_t image_size, uint32_t code_size);
