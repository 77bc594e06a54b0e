// The kernel's command line from the image's UTF-16 load options.
#pragma once

#include <stdint.h>

#include "uefi/efi_loaded_image.h"

// Measures the raw load options (event 1), then converts their text up to the
// first NUL or line feed into NUL-terminated UTF-8 of at most 1023 bytes in an
// EfiLoaderData pool block owned by the caller. A longer text is cut at its
// last blank outside double quotes. *length receives the block's size (the
// NUL counted). NULL, with *length untouched, when the pool cannot be had.
[[nodiscard]] char* load_options_to_command_line(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, int32_t* length);

// Hook through which the file loader passes its copies of LoadOptions and
// LoadOptionsSize before it scans them; it changes nothing in this system.
void adjust_load_options(const void** options, uint32_t* size);

#define COMMAND_LINE_MAX_BYTES 1023u
