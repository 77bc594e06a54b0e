// Pieces of the formatter (format.cpp and its engine, format_core.h), for
// it and its tests.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// A field width or precision at *cursor: decimal digits (wrapping, no limit),
// or "*" and the next int argument, or 0 with the cursor left in place.
int read_format_int(const char** cursor, va_list* arguments);

// The four decimal digits of value (below 10000), leading zeros included, in
// the four bytes before end.
void emit_four_digits(char* end, uint32_t value);
// The four digits of value mod 10000 before end; returns value div 10000.
uint32_t emit_four_digits_divmod(char* end, uint32_t value);
