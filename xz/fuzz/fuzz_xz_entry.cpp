// Fuzzer of the whole decoder through its bounded entry. Input and output
// lie against guard pages. Beyond "no fault, no hang", it checks what the
// entry promises: a decoded stream fills at most the output area, the same
// stream fails when the area is one byte short and decodes to the same
// bytes when it is exact, and the heap is empty after every call. liblzma's
// single-call decoder is the reference: a stream that both decode gives
// the same bytes (each reads one stream and ignores what follows it).
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "guarded_area.h"
#include "image/host_globals.h"
#include "image/layout.h"
#include "xz/xz.h"

namespace {

constexpr uint32_t OUTPUT_SIZE = 1u << 20;

int g_callbacks = 0;
void count_callback(const char* message) {
    if (message == nullptr || *message == '\0') abort();
    g_callbacks += 1;
}

// liblzma's dictionary may not exceed this (a stream that asks for more is
// left unchecked), so that the reference never takes much memory.
constexpr uint64_t REFERENCE_MEMORY_LIMIT = 64u << 20;

// The reference's output, or false when liblzma refuses the stream.
bool reference_decode(const uint8_t* in, size_t size, std::vector<uint8_t>* out) {
    out->resize(OUTPUT_SIZE);
    uint64_t memory_limit = REFERENCE_MEMORY_LIMIT;
    size_t in_pos = 0;
    size_t out_pos = 0;
    if (lzma_stream_buffer_decode(&memory_limit, 0, nullptr, in, &in_pos, size, out->data(), &out_pos,
                                  out->size()) != LZMA_OK) {
        return false;
    }
    out->resize(out_pos);
    return true;
}

int decode(const uint8_t* in, size_t size, uint8_t* out, uint32_t room, uint32_t* length) {
    static std::vector<uint8_t> heap(BOOT_HEAP_SIZE);
    host_boot_heap_reset(heap.data(), BOOT_HEAP_SIZE);
    g_callbacks = 0;
    const int r = xz_decompress_bounded(in, static_cast<uint32_t>(size), out, room, length, count_callback);
    if (boot_heap_live_count != 0) abort();
    if ((r == 0) != (g_callbacks == 0) || g_callbacks > 1) abort();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static guarded_area* input_area = nullptr;
    static guarded_area output_area(OUTPUT_SIZE);
    static std::vector<uint8_t> first;
    static std::vector<uint8_t> reference;
    if (size > 0xFFFFFFFFu) return 0;
    const uint8_t* in = place_input(&input_area, data, size);

    uint32_t length = 0xFFFFFFFFu;
    if (decode(in, size, output_area.tail(OUTPUT_SIZE), OUTPUT_SIZE, &length) != 0) return 0;
    if (length > OUTPUT_SIZE) abort();
    first.assign(output_area.tail(OUTPUT_SIZE), output_area.tail(OUTPUT_SIZE) + length);
    if (reference_decode(in, size, &reference) && reference != first) abort();

    // Exactly the room it needs: the same bytes, the area ending right at
    // the guard page.
    uint32_t again = 0;
    if (decode(in, size, output_area.tail(length), length, &again) != 0 || again != length) abort();
    if (length != 0 && memcmp(first.data(), output_area.tail(length), length) != 0) abort();
    // One byte less: a failure, not an overflow.
    if (length != 0 && decode(in, size, output_area.tail(length - 1), length - 1, &again) == 0) abort();
    return 0;
}
