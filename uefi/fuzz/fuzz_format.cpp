// Fuzzes the formatter's engine with arbitrary formats and arguments drawn
// from the input, into buffers of every size with guard bytes around them.
//
// Input: byte 0 picks the buffer size (0 to 255), the next bytes up to a NUL
// are the format, the rest feeds the arguments. Strings handed to %s and %ls
// are NUL-terminated copies from the input, or NULL.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "format_core.h"

namespace {

struct fuzz_arguments {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    std::vector<std::vector<uint8_t>>* strings;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint64_t bytes(unsigned n) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | byte();
        return v;
    }
    int next_int() {
        // Small widths mostly, now and then a huge or negative one.
        uint8_t kind = byte();
        if (kind < 200) return kind % 40;
        return static_cast<int>(static_cast<uint32_t>(bytes(4)));
    }
    uint32_t next_u32() { return static_cast<uint32_t>(bytes(4)); }
    uint64_t next_u64() { return bytes(8); }
    uint64_t next_pointer() { return bytes(4); }
    const void* text(bool wide) {
        uint8_t length = byte();
        if (length == 0xff) return nullptr;
        length %= 64;
        std::vector<uint8_t> s;
        for (unsigned i = 0; i < length * (wide ? 2u : 1u); ++i) s.push_back(byte());
        s.push_back(0);
        s.push_back(0);
        strings->push_back(std::move(s));
        return strings->back().data();
    }
    const char* next_string() { return static_cast<const char*>(text(false)); }
    const void* next_wide_string() { return text(true); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t buffer_size = data[0];
    const uint8_t* f = data + 1;
    size_t f_len = 0;
    while (1 + f_len < size && f[f_len] != 0) ++f_len;
    std::vector<char> format(f, f + f_len);
    format.push_back('\0');
    size_t arg_start = 1 + f_len + (1 + f_len < size ? 1 : 0);

    std::vector<std::vector<uint8_t>> strings;
    strings.reserve(4096);
    fuzz_arguments args{data + arg_start, size - arg_start, 0, &strings};

    constexpr size_t guard = 16;
    std::vector<char> block(buffer_size + 2 * guard, '\x5a');
    char* buffer = block.data() + guard;
    int result = format_detail::format(buffer, buffer_size, format.data(), args);

    for (size_t i = 0; i < guard; ++i) {
        if (block[i] != '\x5a' || block[guard + buffer_size + i] != '\x5a') abort();
    }
    if (result < 0) abort();
    if (buffer_size != 0) {
        // Terminated within the buffer, at the result when it fits.
        if (memchr(buffer, 0, buffer_size) == nullptr) abort();
        if (static_cast<size_t>(result) < buffer_size && buffer[result] != '\0') abort();
    }
    // The same format measured into no buffer gives the same length.
    fuzz_arguments again{data + arg_start, size - arg_start, 0, &strings};
    if (format_detail::format(nullptr, 0, format.data(), again) != result) abort();
    return 0;
}
