// An output's modes as the selection (graphics_select.cpp) reads them, and
// "video=efifb:list": every mode of the chosen output on the console, then a
// pause of up to ten seconds so that the list can be read. The mode is not
// changed. Nothing here calls back into the selection.
#include "uefi/display_record.h"
#include "uefi/efi_services.h"
#include "uefi/graphics.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

// Ten seconds, in microseconds.
constexpr uint32_t key_wait_microseconds = 10000000;

const char* format_name(EFI_GRAPHICS_PIXEL_FORMAT format) {
    switch (format) {
        case PixelRedGreenBlueReserved8BitPerColor:
            return "rgb";
        case PixelBlueGreenRedReserved8BitPerColor:
            return "bgr";
        case PixelBitMask:
            return "";
        case PixelBltOnly:
            return "blt";
        default:
            return "xxx";
    }
}

}  // namespace

EFI_STATUS query_mode_values(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t mode, graphics_mode_values* values) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    EFI_STATUS status = gop->QueryMode(gop, mode, &size, &info);
    if (status != EFI_SUCCESS) return status;
    if (info == nullptr) return EFI_DEVICE_ERROR;
    *values = {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
               mask_bits_per_pixel(info->PixelFormat, info->PixelInformation)};
    (void)stub_system_table->BootServices->FreePool(info);
    return EFI_SUCCESS;
}

void list_graphics_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
    uint32_t max_mode = gop->Mode->MaxMode;
    uint32_t current = gop->Mode->Mode;
    stub_log("Available graphics modes are 0-%u\n", max_mode - 1);
    console_out_utf8("  * = current mode\n  - = unusable mode\n");
    for (uint32_t i = 0; i < max_mode; ++i) {
        graphics_mode_values m;
        if (query_mode_values(gop, i, &m) != EFI_SUCCESS) continue;
        // Only the bit-mask modes show a depth; "%.0hhu" prints nothing for 0.
        unsigned depth = m.format == PixelBitMask ? m.bits : 0;
        stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", i, i == current ? '*' : ' ',
                 pixel_format_usable(m.format) ? ' ' : '-', m.width, m.height, format_name(m.format), depth);
    }

    console_out_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    EFI_STATUS status = wait_for_key_or_timeout(key_wait_microseconds, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        (void)stub_system_table->BootServices->Stall(key_wait_microseconds);
    }
}
