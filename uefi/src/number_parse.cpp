// Number readers of the command-line module. They never fail: reading stops
// at the first byte that is no digit of the base, and overflow wraps.
#include "uefi/options.h"
#include "uefi/stub_globals.h"

namespace {

// The value of a digit or hexadecimal letter, or 16 for anything else.
unsigned digit_value(unsigned char c) {
    if ((char_class_table[c] & CHAR_CLASS_HEX_DIGIT) == 0) return 16;
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

}  // namespace

uint64_t parse_unsigned_number(const char* text, const char** end, unsigned base) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (char_class_table[p[2]] & CHAR_CLASS_HEX_DIGIT) != 0) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;  // and the "0" is read as a digit
        } else {
            base = 10;
        }
    }
    uint64_t number = 0;
    for (;; ++p) {
        unsigned digit = digit_value(*p);
        if (digit >= base) break;
        number = number * base + digit;
    }
    if (end != nullptr) *end = reinterpret_cast<const char*>(p);
    return number;
}

int32_t parse_signed_number(const char* text, const char** end, unsigned base) {
    if (*text == '-') {
        uint32_t magnitude = static_cast<uint32_t>(parse_unsigned_number(text + 1, end, base));
        return static_cast<int32_t>(0u - magnitude);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(parse_unsigned_number(text, end, base)));
}

int efi_option_reset_flag_is_clear() { return efi_option_reset_flag == 0 ? 1 : 0; }

int read_list_integer(const char** cursor, int32_t* out) {
    const char* p = *cursor;
    if (p == nullptr || *p == '\0') return 0;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    const char* after;
    uint32_t value = static_cast<uint32_t>(parse_unsigned_number(p, &after, 0));
    *cursor = after;
    if (out != nullptr) *out = static_cast<int32_t>(negative ? 0u - value : value);
    if (after == p) return 0;
    switch (*after) {
        case ',':
            *cursor = after + 1;
            return 2;
        case '-':
            return 3;
        default:
            return 1;
    }
}

const char* read_integer_list(const char* text, int32_t capacity, int32_t* array) {
    const char* cursor = text;
    // Slots used so far, array[0] included. A range adds its whole length to
    // the count even where it no longer fits, so count in 64 bits and give
    // array[0] a saturated value.
    int64_t i = 1;
    while (i < capacity || capacity == 0) {
        int32_t* slot = capacity == 0 ? &array[0] : &array[i];
        int r = read_list_integer(&cursor, slot);
        if (r == 0) break;
        if (r == 1) {
            ++i;
            break;
        }
        if (r == 2) {
            ++i;
            continue;
        }
        // A range a-b: a to b - 1 here, b itself on the next pass.
        int32_t a = *slot;
        ++cursor;
        int32_t b = parse_signed_number(cursor, nullptr, 0);
        if (b < a) break;
        int64_t span = static_cast<int64_t>(b) - a;
        if (capacity != 0) {
            for (int64_t k = 0; k < span && i + k < capacity; ++k) array[i + k] = static_cast<int32_t>(a + k);
        }
        i += span;
    }
    int64_t count = i - 1;
    array[0] = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    return cursor;
}

uint64_t parse_size_with_suffix(const char* text, const char** end) {
    const char* position;
    uint64_t number = parse_unsigned_number(text, &position, 0);
    unsigned shift = 0;
    switch (*position | 0x20) {
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        case 't': shift = 40; break;
        case 'p': shift = 50; break;
        case 'e': shift = 60; break;
        default: break;
    }
    if (shift != 0) {
        number <<= shift;
        ++position;
    }
    if (end != nullptr) *end = position;
    return number;
}
