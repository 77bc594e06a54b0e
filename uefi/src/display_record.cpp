// The display record: allocated and installed (still zero) before any
// graphics output is looked at, filled from the chosen output's final mode,
// removed again when the selection fails or the boot does.
#include "uefi/display_record.h"

#include "lib/string.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"

#include "display_record_internal.h"

// The record's layout is pinned in efi_layout_checks.cpp.

display_record* display_record_alloc() {
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    void* record = nullptr;
    if (bs->AllocatePool(EfiACPIReclaimMemory, DISPLAY_RECORD_SIZE, &record) != EFI_SUCCESS) return nullptr;
    KELVO_STRING_NAME(memset)(record, 0, DISPLAY_RECORD_SIZE);
    if (bs->InstallConfigurationTable(&display_record_table_guid, record) != EFI_SUCCESS) {
        (void)bs->FreePool(record);
        return nullptr;
    }
    return static_cast<display_record*>(record);
}

display_record* display_record_alloc_jump() { return display_record_alloc(); }

void display_record_free(display_record* record) {
    if (record == nullptr) return;
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    (void)bs->InstallConfigurationTable(&display_record_table_guid, nullptr);
    (void)bs->FreePool(record);
}

void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width) {
    if (mask == 0) {
        *position = 0;
        *width = 0;
        return;
    }
    unsigned low = static_cast<unsigned>(__builtin_ctz(mask));
    unsigned high = 31u - static_cast<unsigned>(__builtin_clz(mask));
    *position = static_cast<uint8_t>(low);
    *width = static_cast<uint8_t>(high - low + 1);
}

uint8_t mask_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, const EFI_PIXEL_BITMASK& masks) {
    if (format != PixelBitMask) return 32;
    uint8_t position, width;
    mask_position_and_width(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask, &position, &width);
    return width;
}

void fill_display_record(display_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
    record->video_type = DISPLAY_VIDEO_TYPE;
    record->display_width = static_cast<uint16_t>(info->HorizontalResolution);
    record->display_height = static_cast<uint16_t>(info->VerticalResolution);

    uint32_t base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
    record->frame_buffer_base = static_cast<uint32_t>(mode->FrameBufferBase);
    record->frame_buffer_base_high = base_high;
    uint32_t flags = base_high != 0 ? DISPLAY_FLAG_BASE_HIGH : 0;
    record->capabilities = 1;

    if (info->PixelFormat == PixelBitMask) {
        const EFI_PIXEL_BITMASK& m = info->PixelInformation;
        mask_position_and_width(m.RedMask, &record->red_position, &record->red_size);
        mask_position_and_width(m.GreenMask, &record->green_position, &record->green_size);
        mask_position_and_width(m.BlueMask, &record->blue_position, &record->blue_size);
        mask_position_and_width(m.ReservedMask, &record->reserved_position, &record->reserved_size);
        // The sum of the channel widths, not the span of the masks that the
        // mode list and the resolution match use.
        uint16_t depth =
            static_cast<uint16_t>(record->red_size + record->green_size + record->blue_size + record->reserved_size);
        record->display_depth = depth;
        record->line_length = static_cast<uint16_t>((info->PixelsPerScanLine * depth) / 8);
    } else {
        bool rgb = info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
        record->red_size = 8;
        record->red_position = rgb ? 0 : 16;
        record->green_size = 8;
        record->green_position = 8;
        record->blue_size = 8;
        record->blue_position = rgb ? 16 : 0;
        record->reserved_size = 8;
        record->reserved_position = 24;
        record->display_depth = 32;
        record->line_length = static_cast<uint16_t>(info->PixelsPerScanLine * 4);
    }
    record->frame_buffer_size = static_cast<uint32_t>(record->line_length) * record->display_height;
    record->display_flags = flags | DISPLAY_FLAG_VALID;
}
