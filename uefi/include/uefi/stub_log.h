// The stub's diagnostic channel: levelled lines on the firmware console.
//
// A format may begin with a two-byte level marker, the byte 0x01 and a digit
// "0" to "7" (or "c" for a line without level). A line is shown when its level
// is below stub_log_level; lines without level are always shown. Shown
// levelled lines get the prefix "EFI stub: ". The word that names the level
// ("ERROR: ", "WARNING: ", "DEBUG: ") is part of each message's own text.
#pragma once

#include "uefi/efi_types.h"

#define STUB_LOG_MARK "\001"
#define STUB_LOG_MARK_ERROR STUB_LOG_MARK "3"
#define STUB_LOG_MARK_WARNING STUB_LOG_MARK "4"
#define STUB_LOG_MARK_INFO STUB_LOG_MARK "6"
#define STUB_LOG_MARK_DEBUG STUB_LOG_MARK "7"
#define STUB_LOG_MARK_CONTINUE STUB_LOG_MARK "c"

enum stub_log_level_value : int32_t {
    STUB_LOG_NONE = -1,
    STUB_LOG_ERROR = 3,
    STUB_LOG_WARNING = 4,
    STUB_LOG_INFO = 6,
    STUB_LOG_DEBUG = 7,
};

// A formatted line holds at most this many bytes before its NUL.
#define STUB_LOG_LINE_SIZE 256u

// Returns 0 when the level filter dropped the line (no argument is read), -1
// when the formatted text needed more than 255 bytes (its first 255 bytes are
// shown, then "[Message truncated]\n"), otherwise the formatted byte count
// (marker and prefix not counted).
int stub_log(const char* format, ...);

// Writes NUL-terminated UTF-8 to the console unchanged: converted to UTF-16, a
// carriage return before every line feed, in pieces of at most 128 units that
// never split a CR/LF or a surrogate pair. Bytes that start no valid sequence
// are shown as the Latin-1 character of their value. An empty text makes no
// console call.
void console_out_utf8(const char* text);
