// The preparation steps' code on the target, alignment checking on: what
// the host tests cannot show. The display record's two 32-bit fields at
// 0x36 and 0x3a are not 4-byte aligned; the TPM event log is read at
// whatever address the firmware gives, here an odd one; the mode list
// passes a char and an 8-bit depth through the ARM variable arguments.
//
// Prints each failure and "uefi target test passed" through semihosting and
// returns the number of failures, which becomes QEMU's exit code.
#include <stddef.h>
#include <stdint.h>

#include "bare.h"
#include "lib/string.h"
#include "target_firmware.h"
#include "uefi/byte_order.h"
#include "uefi/display_record.h"
#include "uefi/efi.h"
#include "uefi/format.h"
#include "uefi/graphics.h"
#include "uefi/tpm_event_log.h"
#include "tpm_event_log_internal.h"

namespace {

int failures = 0;

void fail(const char* what) {
    ++failures;
    char line[128];
    (void)format_into_buffer_varargs(line, sizeof line, "FAIL %s\n", what);
    out(line);
}

// ---- The firmware's configuration tables and delay ----

void* installed_table;

EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID*, VOID* table) {
    installed_table = table;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI stall(UINTN) { return EFI_SUCCESS; }

void firmware_reset() {
    fw::reset();
    fw::boot_services.InstallConfigurationTable = install_configuration_table;
    fw::boot_services.Stall = stall;
    installed_table = nullptr;
}

// ---- Checks ----

void display_record_fields() {
    // A record at an address that is 4-byte aligned, so that 0x36 and 0x3a
    // are not.
    alignas(4) static unsigned char storage[DISPLAY_RECORD_SIZE];
    KELVO_STRING_NAME(memset)(storage, 0, sizeof storage);
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
    info.HorizontalResolution = 800;
    info.VerticalResolution = 600;
    info.PixelFormat = PixelBitMask;
    info.PixelInformation = {0xf800, 0x07e0, 0x001f, 0};
    info.PixelsPerScanLine = 832;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {};
    mode.MaxMode = 1;
    mode.Info = &info;
    mode.FrameBufferBase = 0x123456000ull;
    fill_display_record(reinterpret_cast<display_record*>(storage), &mode);
    if (load_le32(storage + 0x36) != 3 || load_le32(storage + 0x3a) != 1) fail("display record flags and high base");
    if (load_le32(storage + 0x18) != 0x23456000 || load_le16(storage + 0x24) != 1664 ||
        load_le32(storage + 0x1c) != 1664u * 600 || storage[0x26] != 5 || storage[0x27] != 11) {
        fail("display record fields");
    }
}

void event_log_at_an_odd_address() {
    firmware_reset();
    // Spec ID event listing SHA-256, then one crypto-agile entry, from an
    // odd address.
    alignas(4) static unsigned char raw[160];
    unsigned char* log = raw + 1;
    unsigned at = 0;
    auto put8 = [&](uint32_t v) { log[at++] = static_cast<unsigned char>(v); };
    auto put32 = [&](uint32_t v) {
        store_le32(log + at, v);
        at += 4;
    };
    put32(0);             // PCR
    put32(EV_NO_ACTION);  // type
    at += 20;             // zero digest
    put32(33);            // event size: signature, class, versions, count, one algorithm, vendor size
    KELVO_STRING_NAME(memcpy)(log + at, "Spec ID Event03", 16);
    at += 16;
    put32(0);
    put8(0), put8(2), put8(0), put8(2);
    put32(1);
    store_le16(log + at, 0x000b), store_le16(log + at + 2, 32);
    at += 4;
    put8(0);
    unsigned last = at;
    put32(8);  // PCR
    put32(13);
    put32(1);  // one digest
    store_le16(log + at, 0x000b);
    at += 2 + 32;
    put32(5);  // event size
    at += 5;
    copy_tpm_event_log(2, reinterpret_cast<uintptr_t>(log), reinterpret_cast<uintptr_t>(log + last), 0, nullptr);
    auto* table = static_cast<const unsigned char*>(installed_table);
    if (table == nullptr || load_le32(table) != at || table[8] != 2) fail("event log size");
}

void mode_list_line() {
    firmware_reset();
    // One output with a current RGB mode and a bit-mask mode; no console
    // input, so the wait fails at once and the stall follows.
    static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION modes[2];
    modes[0] = {};
    modes[0].HorizontalResolution = 1024;
    modes[0].VerticalResolution = 768;
    modes[1] = modes[0];
    modes[1].HorizontalResolution = 640;
    modes[1].VerticalResolution = 480;
    modes[1].PixelFormat = PixelBitMask;
    modes[1].PixelInformation = {0xf800, 0x07e0, 0x001f, 0};
    static EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
    mode = {};
    mode.MaxMode = 2;
    mode.Mode = 0;
    mode.Info = &modes[0];
    static EFI_GRAPHICS_OUTPUT_PROTOCOL gop;
    gop.Mode = &mode;
    gop.QueryMode = [](EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 number, UINTN* size,
                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) -> EFI_STATUS {
        void* block = nullptr;
        if (fw::allocate_pool(EfiBootServicesData, sizeof **info, &block) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
        *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
        **info = modes[number];
        *size = sizeof **info;
        return EFI_SUCCESS;
    };
    list_graphics_modes(&gop);
    const char* expected =
        "Available graphics modes are 0-1\r\n"
        "  * = current mode\r\n"
        "  - = unusable mode\r\n"
        "Mode   0 * : Resolution 1024x768-rgb\r\n"
        "Mode   1   : Resolution 640x480-16\r\n"
        "\r\n"
        "Press any key to continue (or wait 10 seconds)\r\n"
        "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
    if (!fw::console_is(expected)) {
        fail("mode list");
        fw::print_console();
    }
}

}  // namespace

int bare_main() {
    bare_check_alignment();
    display_record_fields();
    event_log_at_an_odd_address();
    mode_list_line();
    if (failures == 0) out("uefi target test passed\n");
    return failures;
}
