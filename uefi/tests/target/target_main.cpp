// The stub's code on the target: the image build's objects of the formatter,
// the log, the console, the option parser, the load-options conversion and the
// measurement, run on an emulated ARMv7 core with alignment checking on,
// against the minimal firmware of target_firmware.h and a TCG2 protocol.
// What the host tests cannot show: the ARM variable-argument passing (64-bit
// arguments in even register pairs, uint32_t being unsigned long), unsigned
// plain char, and alignment safety.
//
// Prints each failure and "uefi target test passed" through semihosting and
// returns the number of failures, which becomes QEMU's exit code.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/string.h"
#include "bare.h"
#include "target_firmware.h"
#include "uefi/byte_order.h"
#include "uefi/command_line.h"
#include "uefi/efi.h"
#include "uefi/format.h"
#include "uefi/graphics_options.h"
#include "uefi/measure.h"
#include "uefi/options.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

int failures = 0;

void fail(const char* what, const char* detail) {
    ++failures;
    char line[256];
    (void)format_into_buffer_varargs(line, sizeof line, "FAIL %s: %s\n", what, detail);
    out(line);
}

// ---- The firmware's TCG2 protocol ----

EFI_TCG2_PROTOCOL tcg2;
bool tcg2_present;

unsigned char last_event[64];
uint32_t last_event_size;
uint64_t last_data;
uint64_t last_data_length;

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID* guid, VOID*, VOID** interface) {
    if (tcg2_present && efi_guid_equal(*guid, EFI_TCG2_PROTOCOL_GUID)) {
        *interface = &tcg2;
        return EFI_SUCCESS;
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI hash_log_extend_event(EFI_TCG2_PROTOCOL*, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                        UINT64 length, EFI_TCG2_EVENT* event) {
    if (flags != 0) return EFI_INVALID_PARAMETER;
    last_event_size = load_le32(event);
    if (last_event_size <= sizeof last_event) KELVO_STRING_NAME(memcpy)(last_event, event, last_event_size);
    last_data = data;
    last_data_length = length;
    return EFI_SUCCESS;
}

void firmware_reset() {
    fw::reset();
    fw::boot_services.LocateProtocol = locate_protocol;
    tcg2.HashLogExtendEvent = hash_log_extend_event;
    tcg2_present = false;
}

// ---- Checks ----

void check_format(const char* expected, int expected_length, const char* format, ...) {
    char buffer[96];
    va_list arguments;
    va_start(arguments, format);
    int r = format_into_buffer(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (r != expected_length || KELVO_STRING_NAME(memcmp)(buffer, expected, static_cast<size_t>(expected_length) + 1) != 0) {
        fail(format, buffer);
    }
}

void formatter() {
    check_format("1|-5|7", 6, "%d|%lld|%d", 1, -5ll, 7);  // a 64-bit argument after a 32-bit one
    check_format("18446744073709551615", 20, "%llu", 18446744073709551615ull);
    check_format("-9223372036854775808", 20, "%lld", static_cast<long long>(0x8000000000000000ull));
    check_format("0x80000009 5", 12, "0x%lx %d", static_cast<uint32_t>(EFI_OUT_OF_RESOURCES), 5);
    check_format("00001234", 8, "%p", reinterpret_cast<void*>(0x1234));
    check_format("-56|255", 7, "%hhd|%hhu", 200, 0x1ff);
    check_format("\xc3\xa9\xf0\x9f\x98\x80", 6, "%ls", u"\u00e9\xd83d\xde00");
    check_format("\xe9", 1, "%c", 0xe9);
    check_format("   ab|x   |", 11, "%5.2s|%-4c|", "abc", 'x');
    check_format("01777777777777777777777", 23, "%#llo", 18446744073709551615ull);
    check_format("  -0042|", 8, "%7.4d|", -42);
    check_format("a", 1, "a%fb", 1.0);
    alignas(4) static const unsigned char odd_text[] = {0, 'o', 0, 'k', 0, 0, 0};
    check_format("ok", 2, "%ls", static_cast<const void*>(odd_text + 1));
}

void console_and_log() {
    firmware_reset();
    char text[301];
    for (int i = 0; i < 300; ++i) text[i] = 'a';
    text[300] = 0;
    console_out_utf8(text);
    if (fw::console_calls != 3 || fw::console_piece[0] != 126 || fw::console_piece[1] != 126 ||
        fw::console_piece[2] != 48) {
        fail("console pieces", "not 126, 126, 48");
    }

    firmware_reset();
    console_out_utf8("\xff\xc3\xa9\n");  // a byte of 0xff is U+00FF, not a sign-extended unit
    if (fw::console_length != 4 || fw::console[0] != 0x00ff || fw::console[1] != 0x00e9 ||
        fw::console[2] != 0x0d || fw::console[3] != 0x0a) {
        fail("console units", "\\xff \\xc3\\xa9 \\n");
    }

    firmware_reset();
    if (stub_log(STUB_LOG_MARK_DEBUG "DEBUG: hidden %d\n", 1) != 0 || fw::console_calls != 0) {
        fail("log", "debug shown");
    }
    if (stub_log(STUB_LOG_MARK_ERROR "ERROR: %s %lu\n", "n", static_cast<uint32_t>(7)) != 11) fail("log", "count");
    if (!fw::console_is("EFI stub: ERROR: n 7\r\n")) fail("log", "text");
    firmware_reset();
    char line[300];
    for (int i = 0; i < 299; ++i) line[i] = 'x';
    line[299] = 0;
    if (stub_log("%s", line) != -1) fail("log", "no truncation");
    if (fw::console_length != 255 + 21) fail("log", "truncated length");
}

void options() {
    firmware_reset();
    if (parse_command_line_options("\xa0quiet efi=debug,novamap video=efifb:1024x768-280 x\xa0noinitrd") !=
        EFI_SUCCESS) {
        fail("options", "status");
    }
    if (stub_log_level != 10 || novamap_flag != 1 || noinitrd_flag != 1) fail("options", "flags");
    if (graphics_request.type != GRAPHICS_REQUEST_RESOLUTION || graphics_request.width != 1024 ||
        graphics_request.depth != 24 || graphics_request.pixel_format != -1) {
        fail("options", "graphics request");
    }
    if (fw::pools_live != 0) fail("options", "copy not freed");
    const char* end;
    if (parse_size_with_suffix("0x1G", &end) != (1ull << 30) || *end != 0) fail("numbers", "0x1G");
    if (parse_unsigned_number("0xffffffffffff", nullptr, 0) != 0xffffffffffffull) fail("numbers", "48-bit hex");
    if (parse_signed_number("-017", nullptr, 0) != -15) fail("numbers", "octal");
}

void load_options() {
    firmware_reset();
    tcg2_present = true;
    // "a b\nc" in UTF-16 at an odd address.
    alignas(4) static unsigned char raw[16];
    const char16_t units[] = u"a b\nc";
    for (int i = 0; i < 5; ++i) store_le16(raw + 1 + 2 * i, units[i]);
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    image.LoadOptions = raw + 1;
    image.LoadOptionsSize = 10;
    int32_t length = 0;
    char* line = load_options_to_command_line(&image, &length);
    if (line == nullptr || length != 4 || KELVO_STRING_NAME(strcmp)(line, "a b") != 0) fail("command line", "a b");
    if (last_event_size != 52 || last_data != reinterpret_cast<uintptr_t>(raw + 1) || last_data_length != 10) {
        fail("measurement", "event");
    }
    if (load_le32(last_event + 10) != 9 || load_le32(last_event + 18) != 0x8f3b22ed ||
        KELVO_STRING_NAME(strcmp)(reinterpret_cast<const char*>(last_event + 26), "LOADED_IMAGE::LoadOptions") != 0) {
        fail("measurement", "record");
    }
    if (fw::pools_live != 1) fail("command line", "pools");
}

}  // namespace

int bare_main() {
    bare_check_alignment();
    formatter();
    console_and_log();
    options();
    load_options();
    if (failures == 0) out("uefi target test passed\n");
    return failures;
}
