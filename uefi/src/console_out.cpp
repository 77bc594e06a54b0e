// Console output: UTF-8 to UTF-16 in pieces for the firmware's OutputString.
#include <stddef.h>

#include "uefi/efi_console.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

#include "console_out_internal.h"

namespace {

// A piece is sent once it holds more than this many units, so with the
// longest character (CR LF, or a surrogate pair) and the terminator it never
// outgrows the staging buffer.
constexpr unsigned piece_threshold = 125;
constexpr unsigned staging_units = 130;

unsigned leading_ones(unsigned char b) {
    unsigned n = 0;
    while (n < 8 && (b & (0x80u >> n)) != 0) ++n;
    return n;
}

unsigned continuation_bytes_needed(uint32_t value) {
    if (value < 0x80) return 0;
    if (value < 0x800) return 1;
    if (value < 0x10000) return 2;
    return 3;
}

}  // namespace

EFI_STATUS console_out_utf16(const CHAR16* text) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = stub_system_table->ConOut;
    // A headless firmware may publish no console; the text is then lost.
    if (out == nullptr) return EFI_UNSUPPORTED;
    return out->OutputString(out, const_cast<CHAR16*>(text));
}

void console_out_utf8(const char* text) {
    CHAR16 staging[staging_units];
    unsigned k = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (s[i] != 0) {
        unsigned char b = s[i];
        size_t next = i + 1;
        if (b == 0x0a) staging[k++] = 0x000d;
        unsigned n = leading_ones(b);
        if (n >= 2 && n <= 4) {
            uint32_t value = b & ((1u << (7 - n)) - 1);
            unsigned taken = 1;
            // A NUL is no continuation byte, so this never reads past the text.
            for (; taken < n; ++taken) {
                unsigned char c = s[i + taken];
                if ((c & 0xc0) != 0x80) break;
                value = value * 64 + (c & 0x3f);
            }
            bool accepted = taken == n && value < 0x110000 && !(value >= 0xd800 && value <= 0xdfff) &&
                            n - 1 == continuation_bytes_needed(value);
            if (accepted) {
                if (value < 0x10000) {
                    staging[k++] = static_cast<CHAR16>(value);
                } else {
                    staging[k++] = static_cast<CHAR16>(0xd800 + ((value - 0x10000) >> 10));
                    staging[k++] = static_cast<CHAR16>(0xdc00 + (value & 0x3ff));
                }
                next = i + n;
            } else {
                staging[k++] = b;
            }
        } else {
            // ASCII, a stray continuation byte, or a lead byte of five or more
            // ones: the unit of its byte value.
            staging[k++] = b;
        }
        i = next;
        if (k > piece_threshold || s[i] == 0) {
            staging[k] = 0;
            (void)console_out_utf16(staging);
            k = 0;
        }
    }
}
