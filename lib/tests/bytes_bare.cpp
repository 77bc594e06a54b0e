// lib/bytes.h as the image build compiles it (its flags, warnings as
// errors), run on an ARM core with alignment checking on, as a core with the
// MMU off behaves: every load and store at every offset within a word, and
// span reads up to the span's last byte, give the right values and fault
// nowhere (a fault ends the run with the exception's exit code).
#include "bare.h"
#include "lib/bytes.h"

namespace {

const uint8_t kPattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
uint8_t buffer[24];

// Out of line, so that the compiler cannot know how the pointer is aligned.
__attribute__((noinline)) uint8_t* at_offset(uint32_t offset) {
    asm volatile("" ::: "memory");
    return buffer + offset;
}

void place_pattern(uint32_t offset) {
    KELVO_STRING_NAME(memset)(buffer, 0, sizeof buffer);
    KELVO_STRING_NAME(memcpy)(at_offset(offset), kPattern, sizeof kPattern);
}

void check64(const char* what, uint64_t got, uint64_t want) {
    if (got != want) {
        check_failed(what, static_cast<uint32_t>(got >> 32), static_cast<uint32_t>(want >> 32));
        check_failed(what, static_cast<uint32_t>(got), static_cast<uint32_t>(want));
    }
}

void check_stored(const char* what, uint32_t offset, uint32_t width) {
    const uint8_t* p = at_offset(offset);
    for (uint32_t i = 0; i < width; ++i) {
        if (p[i] != kPattern[i]) check_failed(what, p[i], kPattern[i]);
    }
}

}  // namespace

int bare_main() {
    bare_check_alignment();
    for (uint32_t offset = 0; offset < 8; ++offset) {
        place_pattern(offset);
        const uint8_t* p = at_offset(offset);
        check64("load_le16", load_le16(p), 0x2211);
        check64("load_le32", load_le32(p), 0x44332211);
        check64("load_le64", load_le64(p), 0x8877665544332211ull);
        check64("load_be16", load_be16(p), 0x1122);
        check64("load_be32", load_be32(p), 0x11223344);
        check64("load_be64", load_be64(p), 0x1122334455667788ull);

        // The span ends with the pattern: its last value of each width is
        // read, one more byte is refused.
        const byte_span span(p, sizeof kPattern);
        uint16_t v16 = 0;
        uint32_t v32 = 0;
        uint64_t v64 = 0;
        if (!span.read_le16(6, &v16) || v16 != 0x8877) check_failed("span le16 at the end", v16, 0x8877);
        if (!span.read_be32(4, &v32) || v32 != 0x55667788) check_failed("span be32 at the end", v32, 0x55667788);
        if (!span.read_le64(0, &v64)) check_failed("span le64 of the whole span", 0, 1);
        check64("span le64", v64, 0x8877665544332211ull);
        if (span.read_be16(7, &v16) || span.read_le32(5, &v32) || span.read_be64(1, &v64)) {
            check_failed("a read past the span's end", 1, 0);
        }

        uint8_t* q = at_offset(offset);
        store_le16(q, 0x2211);
        check_stored("store_le16", offset, 2);
        store_le32(q, 0x44332211);
        check_stored("store_le32", offset, 4);
        store_le64(q, 0x8877665544332211ull);
        check_stored("store_le64", offset, 8);
        store_be16(q, 0x1122);
        check_stored("store_be16", offset, 2);
        store_be32(q, 0x11223344);
        check_stored("store_be32", offset, 4);
        store_be64(q, 0x1122334455667788ull);
        check_stored("store_be64", offset, 8);
    }
    if (bare_failures != 0) return 1;
    out("byte order test passed\n");
    return 0;
}
