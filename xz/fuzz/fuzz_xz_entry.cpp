// Fuzzer of the whole decoder through its bounded entry. Input and output
// lie against guard pages. Beyond "no fault, no hang", it checks what the
// entry promises: a decoded stream fills at most the output area, the same
// stream fails when the area is one byte short and decodes to the same
// bytes when it is exact, and the heap is empty after every call.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "boot/host_globals.h"
#include "guarded_area.h"
#include "image/layout.h"
#include "xz/xz.h"

namespace {

constexpr uint32_t OUTPUT_SIZE = 1u << 20;

int g_callbacks = 0;
void count_callback(const char* message) {
    if (message == nullptr || *message == '\0') abort();
    g_callbacks += 1;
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
    if (size > 0xFFFFFFFFu) return 0;
    const uint8_t* in = place_input(&input_area, data, size);

    uint32_t length = 0xFFFFFFFFu;
    if (decode(in, size, output_area.tail(OUTPUT_SIZE), OUTPUT_SIZE, &length) != 0) return 0;
    if (length > OUTPUT_SIZE) abort();
    first.assign(output_area.tail(OUTPUT_SIZE), output_area.tail(OUTPUT_SIZE) + length);

    // Exactly the room it needs: the same bytes, the area ending right at
    // the guard page.
    uint32_t again = 0;
    if (decode(in, size, output_area.tail(length), length, &again) != 0 || again != length) abort();
    if (length != 0 && memcmp(first.data(), output_area.tail(length), length) != 0) abort();
    // One byte less: a failure, not an overflow.
    if (length != 0 && decode(in, size, output_area.tail(length - 1), length - 1, &again) == 0) abort();
    return 0;
}
