// Graphics output selection: which of the firmware's graphics outputs the
// kernel is told about and which mode it is left in. The record that
// describes its frame buffer is display_record.h's.
#pragma once

#include <stdint.h>

#include "uefi/efi_console.h"
#include "uefi/efi_graphics.h"
#include "uefi/efi_types.h"

struct display_record;

// Chooses an output among the handles of protocol `guid` (`handle_bytes`:
// the size a LocateHandle probe reported for them): the console's display
// when it is usable, else the first usable output. Then applies
// graphics_request to it and fills the record from its final mode.
// EFI_SUCCESS once the record is filled, even when the request could not be
// honoured (an error line says so); otherwise the failing call's status, or
// EFI_NOT_FOUND when no output is usable.
[[nodiscard]] EFI_STATUS select_and_setup_graphics(display_record* record, const EFI_GUID* guid, UINTN handle_bytes);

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

// Waits for a key stroke on the console input, at most `microseconds`.
// EFI_SUCCESS with *key filled when a key came, EFI_TIMEOUT when the time
// ran out, EFI_UNSUPPORTED without a console input, or the status of the
// event call or ReadKeyStroke that failed. The timer never outlives the call.
[[nodiscard]] EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);
