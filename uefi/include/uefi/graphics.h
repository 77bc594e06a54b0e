// Graphics output selection: which of the firmware's graphics outputs the
// kernel is told about, which mode it is left in, and the display record
// that describes its frame buffer. The entry points that the boot sequence
// calls (display_record_alloc, select_and_setup_graphics,
// display_record_free) are declared in uefi/stub_steps.h.
#pragma once

#include <stdint.h>

#include "uefi/efi_console.h"
#include "uefi/efi_graphics.h"
#include "uefi/efi_types.h"

struct display_record;

// The boot sequence's way into display_record_alloc; it only forwards.
display_record* display_record_alloc_jump();

// Bits per pixel of a mode: 32 for every format but PixelBitMask; for that
// one the span from the lowest to the highest bit set in any of the four
// masks (clear bits inside counted), 0 when no bit is set.
[[nodiscard]] uint8_t mask_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, const EFI_PIXEL_BITMASK& masks);

// The lowest set bit of mask and the span up to its highest set bit; both 0
// for a zero mask.
void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width);

// Formats 0 to 2 carry a linear frame buffer; PixelBltOnly and anything
// above do not.
[[nodiscard]] inline bool pixel_format_usable(EFI_GRAPHICS_PIXEL_FORMAT format) { return format <= PixelBitMask; }

// QueryMode of one mode with the values the selection needs copied out of
// the firmware's information block, which is freed before this returns.
struct graphics_mode_values {
    uint32_t width;
    uint32_t height;
    EFI_GRAPHICS_PIXEL_FORMAT format;
    uint8_t bits;  // mask_bits_per_pixel
};
[[nodiscard]] EFI_STATUS query_mode_values(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t mode,
                                           graphics_mode_values* values);

// The mode number that graphics_request asks for on this output (its
// current mode when the request cannot be honoured, with an error line),
// listing the modes and waiting for a key for GRAPHICS_REQUEST_LIST.
[[nodiscard]] uint32_t graphics_target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);

// Prints the modes of the output, then waits up to ten seconds for a key.
void list_graphics_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);

// Describes the output's current mode in the record (see display_record.h).
void fill_display_record(display_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode);

// Waits for a key stroke on the console input, at most `microseconds`.
// EFI_SUCCESS with *key filled when a key came, EFI_TIMEOUT when the time
// ran out, EFI_UNSUPPORTED without a console input, or the status of the
// event call or ReadKeyStroke that failed. The timer never outlives the call.
[[nodiscard]] EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);
