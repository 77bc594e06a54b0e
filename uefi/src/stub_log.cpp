// stub_log: level marker, filter, prefix, one 256-byte line.
#include "uefi/stub_log.h"

#include <stdarg.h>

#include "uefi/format.h"
#include "uefi/stub_globals.h"

int stub_log(const char* format, ...) {
    const auto* f = reinterpret_cast<const unsigned char*>(format);
    bool marked = f[0] == 0x01;
    bool digit = marked && f[1] >= '0' && f[1] <= '7';
    int32_t level = digit ? static_cast<int32_t>(f[1] - '0') : static_cast<int32_t>(STUB_LOG_NONE);
    if (level >= stub_log_level) return 0;
    if (level != STUB_LOG_NONE) console_out_utf8("EFI stub: ");
    // "\001c" is a line without level; any other marker byte is shown as text.
    const char* text = (digit || (marked && f[1] == 'c')) ? format + 2 : format;

    char line[STUB_LOG_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int count = format_into_buffer(line, sizeof line, text, arguments);
    va_end(arguments);
    console_out_utf8(line);
    if (count > static_cast<int>(STUB_LOG_LINE_SIZE - 1)) {
        console_out_utf8("[Message truncated]\n");
        return -1;
    }
    return count;
}
