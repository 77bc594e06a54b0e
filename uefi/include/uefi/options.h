// Command-line options of the stub itself, and the character classes and
// number readers shared by the command-line code.
#pragma once

#include <stdint.h>

#include "uefi/efi_types.h"

// Class bits of char_class_table, one byte per Latin-1 character.
#define CHAR_CLASS_UPPER 0x01u
#define CHAR_CLASS_LOWER 0x02u
#define CHAR_CLASS_DIGIT 0x04u
#define CHAR_CLASS_CONTROL 0x08u
#define CHAR_CLASS_PUNCT 0x10u
#define CHAR_CLASS_BLANK 0x20u
#define CHAR_CLASS_HEX_LETTER 0x40u
#define CHAR_CLASS_HARD_SPACE 0x80u
#define CHAR_CLASS_HEX_DIGIT (CHAR_CLASS_DIGIT | CHAR_CLASS_HEX_LETTER)

extern const uint8_t char_class_table[256];

[[nodiscard]] inline bool char_is_blank(unsigned char c) { return (char_class_table[c] & CHAR_CLASS_BLANK) != 0; }

// The command line is copied (at most 1023 bytes) and cut into tokens; the
// line itself is not changed. EFI_SUCCESS for NULL and after a complete walk,
// or the status of the pool allocation for the copy.
[[nodiscard]] EFI_STATUS parse_command_line_options(const char* line);

// Base 0 chooses 16 after "0x" or "0X" and a hex digit, 8 after a leading "0",
// else 10. Wraps modulo 2^64; no sign, no blanks. *end, when end is not NULL,
// receives the first byte not read.
[[nodiscard]] uint64_t parse_unsigned_number(const char* text, const char** end, unsigned base);
[[nodiscard]] int32_t parse_signed_number(const char* text, const char** end, unsigned base);

// Helpers of the same module that no boot road calls.
[[nodiscard]] int read_list_integer(const char** cursor, int32_t* out);
const char* read_integer_list(const char* text, int32_t capacity, int32_t* array);
[[nodiscard]] uint64_t parse_size_with_suffix(const char* text, const char** end);
[[nodiscard]] int efi_option_reset_flag_is_clear();
