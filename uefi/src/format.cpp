// The formatter over a va_list: the argument reader of the image and of the
// host tests. Integers other than "ll" are one 32-bit argument; pointers are
// read as pointers, so the code keeps the host's native width.
#include "uefi/format.h"

#include "format_core.h"
#include "format_internal.h"

namespace {

struct va_arguments {
    va_list* list;

    int next_int() { return va_arg(*list, int); }
    uint32_t next_u32() { return va_arg(*list, unsigned int); }
    uint64_t next_u64() { return va_arg(*list, unsigned long long); }
    uint64_t next_pointer() { return reinterpret_cast<uintptr_t>(va_arg(*list, void*)); }
    const char* next_string() { return va_arg(*list, const char*); }
    const void* next_wide_string() { return va_arg(*list, const void*); }
};

}  // namespace

void emit_four_digits(char* end, uint32_t value) {
    for (int i = 1; i <= 4; ++i) {
        end[-i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

uint32_t emit_four_digits_divmod(char* end, uint32_t value) {
    uint32_t quotient = value / 10000;
    emit_four_digits(end, value - quotient * 10000);
    return quotient;
}

int read_format_int(const char** cursor, va_list* arguments) {
    va_arguments args{arguments};
    return format_detail::read_format_int(cursor, args);
}

int format_into_buffer(char* buffer, size_t size, const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    va_arguments args{&copy};
    int count = format_detail::format(buffer, size, format, args);
    va_end(copy);
    return count;
}

int format_into_buffer_varargs(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int count = format_into_buffer(buffer, size, format, arguments);
    va_end(arguments);
    return count;
}
