// Choosing the graphics output: the console's display when it has a usable
// mode, else the first usable output in handle order; then the mode that
// graphics_request asks for, and the display record of the final mode.
#include "uefi/display_record.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/graphics.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

// An output whose current mode has a frame buffer the kernel can use. An
// output without mode information has none.
bool output_usable(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
    return gop != nullptr && gop->Mode != nullptr && gop->Mode->Info != nullptr &&
           pixel_format_usable(gop->Mode->Info->PixelFormat);
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_output(EFI_BOOT_SERVICES* bs, const EFI_GUID* guid, EFI_HANDLE* handles,
                                            UINTN count) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* fallback = nullptr;
    for (UINTN i = 0; i < count; ++i) {
        void* interface = nullptr;
        if (bs->HandleProtocol(handles[i], guid, &interface) != EFI_SUCCESS) continue;
        auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
        if (!output_usable(gop)) continue;
        void* console = nullptr;
        if (bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console) == EFI_SUCCESS) return gop;
        if (fallback == nullptr) fallback = gop;
    }
    return fallback;
}

graphics_mode_values current_mode_values(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = gop->Mode->Info;
    return {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
            mask_bits_per_pixel(info->PixelFormat, info->PixelInformation)};
}

bool matches_resolution_request(const graphics_mode_values& m) {
    const graphics_request_record& r = graphics_request;
    return m.width == r.width && m.height == r.height &&
           (r.pixel_format < 0 || static_cast<uint32_t>(r.pixel_format) == m.format) &&
           (r.depth == 0 || r.depth == m.bits);
}

uint32_t mode_number_target(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
    uint32_t wanted = graphics_request.mode;
    if (wanted == current) return current;
    if (wanted >= gop->Mode->MaxMode) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Requested mode is invalid\n");
        return current;
    }
    graphics_mode_values m;
    if (query_mode_values(gop, wanted, &m) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!pixel_format_usable(m.format)) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return wanted;
}

uint32_t resolution_target(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
    // The current mode is judged as it stands, without a usability test.
    if (matches_resolution_request(current_mode_values(gop))) return current;
    uint32_t max_mode = gop->Mode->MaxMode;
    for (uint32_t i = 0; i < max_mode; ++i) {
        if (i == current) continue;
        graphics_mode_values m;
        if (query_mode_values(gop, i, &m) != EFI_SUCCESS || !pixel_format_usable(m.format)) continue;
        if (matches_resolution_request(m)) return i;
    }
    stub_log(STUB_LOG_MARK_ERROR "ERROR: Couldn't find requested mode\n");
    return current;
}

// The largest area wins whatever its depth; an equal area wins only with
// more bits; on a full tie the earlier candidate (the current mode first)
// stays.
uint32_t auto_target(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
    graphics_mode_values best_values = current_mode_values(gop);
    uint32_t best = current;
    uint32_t best_area = best_values.width * best_values.height;
    uint32_t max_mode = gop->Mode->MaxMode;
    for (uint32_t i = 0; i < max_mode; ++i) {
        if (i == current) continue;
        graphics_mode_values m;
        if (query_mode_values(gop, i, &m) != EFI_SUCCESS || !pixel_format_usable(m.format)) continue;
        uint32_t area = m.width * m.height;
        if (area < best_area) continue;
        if (m.bits > best_values.bits || area > best_area) {
            best = i;
            best_values = m;
            best_area = area;
        }
    }
    return best;
}

}  // namespace

uint32_t graphics_target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
    uint32_t current = gop->Mode->Mode;
    switch (graphics_request.type) {
        case GRAPHICS_REQUEST_MODE:
            return mode_number_target(gop, current);
        case GRAPHICS_REQUEST_RESOLUTION:
            return resolution_target(gop, current);
        case GRAPHICS_REQUEST_AUTO:
            return auto_target(gop, current);
        case GRAPHICS_REQUEST_LIST:
            list_graphics_modes(gop);
            return current;
        default:
            return current;
    }
}

EFI_STATUS select_and_setup_graphics(display_record* record, const EFI_GUID* guid, UINTN handle_bytes) {
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    void* buffer = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, handle_bytes, &buffer);
    if (status != EFI_SUCCESS) return status;
    auto* handles = static_cast<EFI_HANDLE*>(buffer);
    UINTN size = handle_bytes;
    status = bs->LocateHandle(ByProtocol, guid, nullptr, &size, handles);
    if (status != EFI_SUCCESS) {
        (void)bs->FreePool(buffer);
        return status;
    }
    // Only the handles the firmware says it wrote, and never past the buffer.
    if (size > handle_bytes) size = handle_bytes;

    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = choose_output(bs, guid, handles, size / sizeof(EFI_HANDLE));
    if (gop == nullptr) {
        (void)bs->FreePool(buffer);
        return EFI_NOT_FOUND;
    }

    uint32_t target = graphics_target_mode(gop);
    if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to set requested mode\n");
    }
    fill_display_record(record, gop->Mode);
    (void)bs->FreePool(buffer);
    return EFI_SUCCESS;
}
