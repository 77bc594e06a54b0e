// lib/bytes.h as the image build compiles it (its flags, warnings as
// errors), run on an ARM core with alignment checking on, as a core with the
// MMU off behaves: every load and store at every offset within a word, and
// span reads up to the span's last byte, give the right values and fault
// nowhere (a fault ends the run with the exception's exit code). Loads and
// stores are called through a table, so that the compiler cannot know how
// the pointers are aligned.
#include "bare.h"
#include "lib/bytes.h"

namespace {

const uint8_t kPattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
uint8_t buffer[24];

uint64_t le16(const uint8_t* p) { return load_le16(p); }
uint64_t le32(const uint8_t* p) { return load_le32(p); }
uint64_t le64(const uint8_t* p) { return load_le64(p); }
uint64_t be16(const uint8_t* p) { return load_be16(p); }
uint64_t be32(const uint8_t* p) { return load_be32(p); }
uint64_t be64(const uint8_t* p) { return load_be64(p); }
void put_le16(uint8_t* p, uint64_t v) { store_le16(p, static_cast<uint16_t>(v)); }
void put_le32(uint8_t* p, uint64_t v) { store_le32(p, static_cast<uint32_t>(v)); }
void put_le64(uint8_t* p, uint64_t v) { store_le64(p, v); }
void put_be16(uint8_t* p, uint64_t v) { store_be16(p, static_cast<uint16_t>(v)); }
void put_be32(uint8_t* p, uint64_t v) { store_be32(p, static_cast<uint32_t>(v)); }
void put_be64(uint8_t* p, uint64_t v) { store_be64(p, v); }

struct width_case {
    const char* name;
    uint32_t width;
    uint64_t (*load)(const uint8_t*);
    void (*store)(uint8_t*, uint64_t);
    uint64_t value;  // of the pattern's first `width` bytes
};

const width_case kWidths[] = {
    {"le16", 2, le16, put_le16, 0x2211},
    {"le32", 4, le32, put_le32, 0x44332211},
    {"le64", 8, le64, put_le64, 0x8877665544332211ull},
    {"be16", 2, be16, put_be16, 0x1122},
    {"be32", 4, be32, put_be32, 0x11223344},
    {"be64", 8, be64, put_be64, 0x1122334455667788ull},
};

void check64(const char* what, uint64_t got, uint64_t want) {
    if (got != want) {
        check_failed(what, static_cast<uint32_t>(got >> 32), static_cast<uint32_t>(want >> 32));
        check_failed(what, static_cast<uint32_t>(got), static_cast<uint32_t>(want));
    }
}

}  // namespace

int bare_main() {
    bare_check_alignment();
    for (uint32_t offset = 0; offset < 8; ++offset) {
        uint8_t* p = buffer + offset;
        for (const width_case& c : kWidths) {
            KELVO_STRING_NAME(memset)(buffer, 0, sizeof buffer);
            KELVO_STRING_NAME(memcpy)(p, kPattern, sizeof kPattern);
            check64(c.name, c.load(p), c.value);

            KELVO_STRING_NAME(memset)(buffer, 0, sizeof buffer);
            c.store(p, c.value);
            for (uint32_t i = 0; i < c.width; ++i) {
                if (p[i] != kPattern[i]) check_failed(c.name, p[i], kPattern[i]);
            }
        }

        // The span ends with the pattern: its last value of each width is
        // read, one more byte is refused.
        KELVO_STRING_NAME(memcpy)(p, kPattern, sizeof kPattern);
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
    }
    if (bare_failures != 0) return 1;
    out("byte order test passed\n");
    return 0;
}
