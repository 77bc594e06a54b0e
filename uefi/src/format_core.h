// The formatter's engine, written once over an argument source so that the
// image reads a va_list and the fuzzer can hand it arguments of its own.
//
// An argument source provides next_int(), next_u32(), next_u64(),
// next_pointer() (as an integer), next_string() (const char*) and
// next_wide_string() (const void*, UTF-16 read a byte pair at a time).
//
// Output invariant: out.count is the number of bytes the complete output has
// so far; byte i is stored only when i < out.size, so no store ever reaches
// buffer[size]. Padding and zero runs are counted without a loop over the part
// that does not fit, so huge widths and precisions cost no time.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "lib/string.h"
#include "uefi/byte_order.h"
#include "uefi/format.h"

#include "format_internal.h"

namespace format_detail {

// Digit characters; lower case is the table character with bit 0x20 set.
constexpr char digit_table[17] = "0123456789ABCDEF";

// 22 bytes hold the longest digit string: a 64-bit value in octal.
constexpr unsigned digit_scratch_size = 22;

struct output {
    char* buffer;
    size_t size;
    uint64_t count;

    void put(char c) {
        if (count < size) buffer[count] = c;
        ++count;
    }

    void repeat(char c, uint64_t n) {
        if (count < size) {
            uint64_t room = size - count;
            uint64_t stored = n < room ? n : room;
            for (uint64_t i = 0; i < stored; ++i) buffer[count + i] = c;
        }
        count += n;
    }

    // A character of one to four bytes from UTF-16. One of several bytes is
    // stored only when its last byte lands below size - 1, so that the buffer
    // never ends in a partial sequence; otherwise a NUL marks where it began.
    void put_encoded(const unsigned char* bytes, unsigned n) {
        if (n == 1) {
            put(static_cast<char>(bytes[0]));
            return;
        }
        if (size != 0 && count + n - 1 < size - 1) {
            for (unsigned i = 0; i < n; ++i) buffer[count + i] = static_cast<char>(bytes[i]);
        } else if (count < size) {
            buffer[count] = '\0';
        }
        count += n;
    }
};

enum size_modifier { SIZE_NONE, SIZE_HH, SIZE_H, SIZE_L, SIZE_LL };

struct directive {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    uint32_t width = 0;  // magnitude
    bool has_precision = false;
    uint32_t precision = 0;  // 0 to INT_MAX when has_precision
    size_modifier size = SIZE_NONE;
};

inline bool is_high_surrogate(uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
inline bool is_low_surrogate(uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// Walks a UTF-16 text (ended by a 0 unit) and emits it as UTF-8, or only
// measures it when out is NULL. With a limit, a character is taken only when
// all its bytes fit under it, and no unit is read once nothing can fit: the
// caller may pass a text that is not terminated but whose length the limit
// bounds. Returns the bytes produced.
inline uint64_t emit_utf16(output* out, const unsigned char* text, bool has_limit, uint64_t limit) {
    uint64_t produced = 0;
    for (size_t i = 0;;) {
        if (has_limit && produced >= limit) break;
        uint32_t unit = load_le16(text + 2 * i);
        if (unit == 0) break;
        uint32_t code = unit;
        unsigned n;
        size_t advance = 1;
        if (unit < 0x80) {
            n = 1;
        } else if (unit < 0x800) {
            n = 2;
        } else if (is_high_surrogate(unit)) {
            // Needs room for a whole pair before its partner is looked at.
            if (has_limit && limit - produced < 4) break;
            uint32_t next = load_le16(text + 2 * (i + 1));
            if (is_low_surrogate(next)) {
                code = 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00);
                n = 4;
                advance = 2;
            } else {
                code = 0xfffd;
                n = 3;
            }
        } else {
            if (is_low_surrogate(unit)) code = 0xfffd;
            n = 3;
        }
        if (has_limit && n > limit - produced) break;
        if (out != nullptr) {
            unsigned char bytes[4];
            switch (n) {
                case 1:
                    bytes[0] = static_cast<unsigned char>(code);
                    break;
                case 2:
                    bytes[0] = static_cast<unsigned char>(0xc0 | (code >> 6));
                    bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3f));
                    break;
                case 3:
                    bytes[0] = static_cast<unsigned char>(0xe0 | (code >> 12));
                    bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
                    bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3f));
                    break;
                default:
                    bytes[0] = static_cast<unsigned char>(0xf0 | (code >> 18));
                    bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3f));
                    bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
                    bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3f));
                    break;
            }
            out->put_encoded(bytes, n);
        }
        produced += n;
        i += advance;
    }
    return produced;
}

// Decimal digits of a 64-bit value with 32-bit arithmetic: four 16-bit limbs,
// five groups of four digits in base 10000 from the units up, each group's
// sum split into its digits and a carry. The factors are the base-10000
// digits of 2^16, 2^32 and 2^48, so no sum leaves 32 bits. Returns the first
// digit; the value 0 has none.
inline char* decimal_digits(char* end, uint64_t value) {
    uint32_t a0 = static_cast<uint32_t>(value) & 0xffff;
    uint32_t a1 = static_cast<uint32_t>(value >> 16) & 0xffff;
    uint32_t a2 = static_cast<uint32_t>(value >> 32) & 0xffff;
    uint32_t a3 = static_cast<uint32_t>(value >> 48);
    char* p = end;
    uint32_t carry = emit_four_digits_divmod(p, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
    p -= 4;
    carry = emit_four_digits_divmod(p, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
    p -= 4;
    carry = emit_four_digits_divmod(p, carry + 42 * a2 + 4749 * a3);
    p -= 4;
    carry = emit_four_digits_divmod(p, carry + 281 * a3);
    p -= 4;
    emit_four_digits(p, carry);
    p -= 4;
    while (p < end && *p == '0') ++p;
    return p;
}

inline char* shifted_digits(char* end, uint64_t value, unsigned shift, bool lower) {
    char* p = end;
    uint64_t mask = (1u << shift) - 1;
    while (value != 0) {
        char c = digit_table[value & mask];
        if (lower) c = static_cast<char>(c | 0x20);
        *--p = c;
        value >>= shift;
    }
    return p;
}

inline void emit_integer(output* out, const directive& d, char conversion, uint64_t magnitude, char sign) {
    char scratch[digit_scratch_size];
    char* end = scratch + digit_scratch_size;
    char* digits;
    switch (conversion) {
        case 'o':
            digits = shifted_digits(end, magnitude, 3, false);
            break;
        case 'x':
        case 'p':
            digits = shifted_digits(end, magnitude, 4, true);
            break;
        case 'X':
            digits = shifted_digits(end, magnitude, 4, false);
            break;
        default:
            digits = decimal_digits(end, magnitude);
            break;
    }
    uint64_t count = static_cast<uint64_t>(end - digits);
    uint64_t total = d.has_precision ? d.precision : (conversion == 'p' ? 8 : 1);
    if (total < count) total = count;
    if (d.alternate && conversion == 'o' && total == count) ++total;
    unsigned prefix = (d.alternate && (conversion == 'x' || conversion == 'X' || conversion == 'p') && total > 0) ? 2 : 0;
    unsigned sign_columns = sign != 0 ? 1 : 0;
    if (d.zero) {
        int64_t room = static_cast<int64_t>(d.width) - sign_columns - prefix;
        if (room > static_cast<int64_t>(total)) total = static_cast<uint64_t>(room);
    }
    int64_t fill = static_cast<int64_t>(d.width) - static_cast<int64_t>(sign_columns + prefix + total);
    if (!d.left && fill > 0) out->repeat(' ', static_cast<uint64_t>(fill));
    if (sign != 0) out->put(sign);
    if (prefix != 0) {
        out->put('0');
        out->put(conversion == 'X' ? 'X' : 'x');
    }
    out->repeat('0', total - count);
    for (char* p = digits; p < end; ++p) out->put(*p);
    if (d.left && fill > 0) out->repeat(' ', static_cast<uint64_t>(fill));
}

inline void emit_padded_bytes(output* out, const directive& d, const char* text, uint64_t length) {
    uint64_t fill = d.width > length ? d.width - length : 0;
    if (!d.left) out->repeat(' ', fill);
    for (uint64_t i = 0; i < length; ++i) out->put(text[i]);
    if (d.left) out->repeat(' ', fill);
}

inline void emit_padded_utf16(output* out, const directive& d, const unsigned char* text, bool has_limit,
                              uint64_t limit) {
    uint64_t length = emit_utf16(nullptr, text, has_limit, limit);
    uint64_t fill = d.width > length ? d.width - length : 0;
    if (!d.left) out->repeat(' ', fill);
    emit_utf16(out, text, has_limit, limit);
    if (d.left) out->repeat(' ', fill);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class Args>
int read_format_int(const char** cursor, Args& args) {
    const char* p = *cursor;
    if (is_digit(*p)) {
        // Wraps rather than overflowing: a width is a 32-bit quantity.
        uint32_t value = 0;
        while (is_digit(*p)) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
        *cursor = p;
        return static_cast<int>(value);
    }
    if (*p == '*') {
        *cursor = p + 1;
        return args.next_int();
    }
    return 0;
}

inline uint32_t magnitude_of(int value) { return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value); }

inline bool is_flag(char c) { return c == '-' || c == '0' || c == '+' || c == ' ' || c == '#'; }

constexpr char null_text[] = "(null)";

template <class Args>
int format(char* buffer, size_t size, const char* format, Args& args) {
    output out{buffer, size, 0};
    const char* f = format;
    for (;;) {
        char c = *f;
        if (c == '\0') break;
        if (c != '%') {
            out.put(c);
            ++f;
            continue;
        }
        if (f[1] == '%') {
            out.put('%');
            f += 2;
            continue;
        }
        ++f;
        directive d;
        for (; is_flag(*f); ++f) {
            switch (*f) {
                case '-': d.left = true; break;
                case '0': d.zero = true; break;
                case '+': d.plus = true; break;
                case ' ': d.space = true; break;
                default: d.alternate = true; break;
            }
        }
        int width = read_format_int(&f, args);
        if (width < 0) d.left = true;
        d.width = magnitude_of(width);
        if (d.left) d.zero = false;
        if (*f == '.') {
            ++f;
            int precision = read_format_int(&f, args);
            if (precision >= 0) {
                d.has_precision = true;
                d.precision = static_cast<uint32_t>(precision);
                d.zero = false;
            }
        }
        if (*f == 'h') {
            ++f;
            d.size = SIZE_H;
            if (*f == 'h') {
                ++f;
                d.size = SIZE_HH;
            }
        } else if (*f == 'l') {
            ++f;
            d.size = SIZE_L;
            if (*f == 'l') {
                ++f;
                d.size = SIZE_LL;
            }
        }
        char conversion = *f;
        bool known = true;
        switch (conversion) {
            case 'd':
            case 'i': {
                int64_t value;
                switch (d.size) {
                    case SIZE_HH: value = static_cast<int8_t>(args.next_int()); break;
                    case SIZE_H: value = static_cast<int16_t>(args.next_int()); break;
                    case SIZE_LL: value = static_cast<int64_t>(args.next_u64()); break;
                    default: value = args.next_int(); break;
                }
                char sign = 0;
                uint64_t magnitude = static_cast<uint64_t>(value);
                if (value < 0) {
                    sign = '-';
                    magnitude = 0 - magnitude;
                } else if (d.plus) {
                    sign = '+';
                } else if (d.space) {
                    sign = ' ';
                }
                emit_integer(&out, d, conversion, magnitude, sign);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                uint64_t value;
                switch (d.size) {
                    case SIZE_HH: value = static_cast<uint8_t>(args.next_u32()); break;
                    case SIZE_H: value = static_cast<uint16_t>(args.next_u32()); break;
                    case SIZE_LL: value = args.next_u64(); break;
                    default: value = args.next_u32(); break;
                }
                emit_integer(&out, d, conversion, value, 0);
                break;
            }
            case 'p':
                emit_integer(&out, d, conversion, args.next_pointer(), 0);
                break;
            case 'c': {
                int value = args.next_int();
                if (d.size == SIZE_L) {
                    unsigned char unit[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8), 0, 0};
                    emit_padded_utf16(&out, d, unit, false, 0);
                } else {
                    char byte = static_cast<char>(value);
                    emit_padded_bytes(&out, d, &byte, 1);
                }
                break;
            }
            case 's': {
                if (d.size == SIZE_L) {
                    const void* text = args.next_wide_string();
                    if (text != nullptr) {
                        emit_padded_utf16(&out, d, static_cast<const unsigned char*>(text), d.has_precision, d.precision);
                        break;
                    }
                } else {
                    const char* text = args.next_string();
                    if (text != nullptr) {
                        uint64_t length = d.has_precision ? KELVO_STRING_NAME(strnlen)(text, d.precision)
                                                          : KELVO_STRING_NAME(strlen)(text);
                        emit_padded_bytes(&out, d, text, length);
                        break;
                    }
                }
                // A NULL text prints "(null)" unless a precision below 6 cuts it.
                uint64_t length = (!d.has_precision || d.precision >= 6) ? 6 : 0;
                emit_padded_bytes(&out, d, null_text, length);
                break;
            }
            default:
                known = false;
                break;
        }
        if (!known) break;
        ++f;
    }
    if (size != 0) buffer[out.count < size - 1 ? out.count : size - 1] = '\0';
    return out.count > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(out.count);
}

}  // namespace format_detail
