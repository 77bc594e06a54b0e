// The stub's bounded text formatter.
//
// Conversions d i u o x X p c s with the flags - 0 + space #, a width and a
// precision (each a number or "*"), and the sizes hh h l ll. "l" is 32 bits
// (long is 32 bits on this target), "ll" 64; "%ls" and "%lc" take UTF-16 and
// write UTF-8, never splitting a character. 64-bit decimals are formed with
// 32-bit arithmetic only. A conversion character outside this set, or a format
// that ends inside a directive, ends the output there.
//
// The result is the length of the complete output (without its NUL, capped at
// INT_MAX), whatever the size: the output is complete in the buffer exactly
// when the result is below size. Nothing is ever written at or past
// buffer[size]; with size above 0 the text is NUL-terminated.
#pragma once

#include <stdarg.h>
#include <stddef.h>

int format_into_buffer(char* buffer, size_t size, const char* format, va_list arguments);
int format_into_buffer_varargs(char* buffer, size_t size, const char* format, ...);
