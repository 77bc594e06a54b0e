// Differential fuzzer: the decoder of the working tree against an earlier
// version of it, each built as the host builds it and as the image does
// (byte match copies, a branch on every literal bit), four decoders in one
// program.
// run_differential.py builds it; each copy's symbols carry its own prefix.
//
// Input: byte 0 chooses the form. Even: the rest is an XZ stream, decoded
// into an output area whose size comes from bytes 1-2. Odd: the rest is
// LZMA2 data (byte 1: dictionary property, byte 2: bit 0 the ARM filter),
// wrapped in a Stream Header and a Block Header of no Check; nothing
// follows it, so a complete decoding still ends as corrupt data, after the
// block's output is written. Every decoder must give the same result and
// message, and the same output. After a failure the output's end is not
// known, only what each decoder wrote: it runs twice, over an area filled
// with 0x5A and then with 0xA5, and the bytes the two runs agree on are
// those it wrote. They must be one stretch from the area's start (the area
// lies against guard pages). A match copy may write a few bytes past the
// output's end, which later symbols overwrite, and what lies there depends
// on the copy path; the bytes all four wrote, but for that many at their
// end, are compared.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "guarded_area.h"
#include "image/host_globals.h"
#include "image/layout.h"
#include "lib/bytes.h"
#include "xz/xz_format.h"

extern "C" {
typedef void (*xz_error_callback)(const char* message);
#define DECODER(name)                                                                             \
    int name(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t output_size, \
             uint32_t* output_length, xz_error_callback error_callback);
DECODER(new_word_xz_decompress_bounded)
DECODER(new_byte_xz_decompress_bounded)
DECODER(ref_word_xz_decompress_bounded)
DECODER(ref_byte_xz_decompress_bounded)
#undef DECODER
}

namespace {

constexpr uint32_t OUTPUT_SIZE = 1u << 18;
constexpr int DECODERS = 4;
// The most bytes a match copy writes past the match's end (word copies).
constexpr uint32_t SCRATCH_MAX = 15;

const char* g_message = nullptr;
void keep_message(const char* message) { g_message = message; }

// The CRC-32 of the XZ format, for the wrapper's headers.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) != 0 ? 0xEDB88320u : 0);
    }
    return ~c;
}

// The length of the longest common prefix of a and b.
uint32_t agreeing_prefix(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t i = 0;
    while (n - i >= 64 && memcmp(a + i, b + i, 64) == 0) i += 64;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

bool all_equal(const uint8_t* p, uint8_t value, uint32_t n) {
    return n == 0 || (p[0] == value && memcmp(p, p + 1, n - 1) == 0);
}

// Stream Header (no Check) and one Block Header, then the LZMA2 data.
std::vector<uint8_t> wrap(const uint8_t* data, size_t size, uint8_t property, bool arm) {
    std::vector<uint8_t> s(XZ_HEADER_MAGIC, XZ_HEADER_MAGIC + sizeof XZ_HEADER_MAGIC);
    s.insert(s.end(), {0x00, XZ_CHECK_NONE});
    append_le32(s, crc32(s.data() + 6, 2));
    std::vector<uint8_t> h = {0x00, static_cast<uint8_t>(arm ? XZ_BLOCK_TWO_FILTERS : 0x00)};
    if (arm) h.insert(h.end(), {XZ_FILTER_ARM, 0x00});
    h.insert(h.end(), {XZ_FILTER_LZMA2, XZ_LZMA2_PROPERTIES_SIZE, property});
    while ((h.size() + 4) % 4 != 0) h.push_back(0);
    h[0] = static_cast<uint8_t>((h.size() + 4) / 4 - 1);
    append_le32(h, crc32(h.data(), h.size()));
    s.insert(s.end(), h.begin(), h.end());
    s.insert(s.end(), data, data + size);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static guarded_area* input_area = nullptr;
    static guarded_area* outputs[DECODERS] = {};
    static std::vector<uint8_t> heap(BOOT_HEAP_SIZE);
    if (size < 3 || size > (1u << 22)) return 0;
    if (outputs[0] == nullptr) {
        for (auto& area : outputs) area = new guarded_area(OUTPUT_SIZE);
    }

    std::vector<uint8_t> stream;
    uint32_t room = OUTPUT_SIZE;
    if ((data[0] & 1) != 0) {
        stream = wrap(data + 3, size - 3, data[1] % 41, (data[2] & 1) != 0);
    } else {
        stream.assign(data + 3, data + size);
        room = 1 + ((static_cast<uint32_t>(data[1]) << 8 | data[2]) * 16u) % OUTPUT_SIZE;
    }
    const uint8_t* in = place_input(&input_area, stream.data(), stream.size());

    int (*const decoders[DECODERS])(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*, xz_error_callback) = {
        new_word_xz_decompress_bounded, new_byte_xz_decompress_bounded, ref_word_xz_decompress_bounded,
        ref_byte_xz_decompress_bounded};
    int results[DECODERS];
    uint32_t lengths[DECODERS];
    const char* messages[DECODERS];
    uint32_t written = room;
    for (int k = 0; k < DECODERS; ++k) {
        uint8_t* const out = outputs[k]->tail(room);
        static std::vector<uint8_t> first;
        for (const uint8_t fill : {0x5A, 0xA5}) {
            memset(out, fill, room);
            host_boot_heap_reset(heap.data(), BOOT_HEAP_SIZE);
            g_message = nullptr;
            uint32_t length = 0;
            const int r = decoders[k](in, static_cast<uint32_t>(stream.size()), out, room, &length, keep_message);
            if (boot_heap_live_count != 0) abort();
            if (fill == 0x5A) {
                results[k] = r;
                lengths[k] = length;
                messages[k] = g_message;
                first.assign(out, out + room);
            } else if (r != results[k] || length != lengths[k] || g_message != messages[k]) {
                abort();
            }
        }
        const uint32_t n = agreeing_prefix(first.data(), out, room);  // bytes written
        if (!all_equal(first.data() + n, 0x5A, room - n) || !all_equal(out + n, 0xA5, room - n)) abort();
        if (results[k] == 0 && n < lengths[k]) abort();
        if (n < written) written = n;
    }
    for (int k = 1; k < DECODERS; ++k) {
        if (results[k] != results[0] || lengths[k] != lengths[0]) abort();
        if ((messages[k] == nullptr) != (messages[0] == nullptr)) abort();
        if (messages[k] != nullptr && strcmp(messages[k], messages[0]) != 0) abort();
        const uint32_t compared = results[0] == 0 ? lengths[0] : (written > SCRATCH_MAX ? written - SCRATCH_MAX : 0);
        if (memcmp(outputs[k]->tail(room), outputs[0]->tail(room), compared) != 0) abort();
    }
    return 0;
}
