// Fuzzer of the LZMA2 chunk layer and the LZMA decoder under it.
//
// Input: one byte of dictionary property, one byte that says where to cut
// the rest, then LZMA2 data. The data is decoded once in one call, and
// once in two calls with the input cut in two (each part in its own
// guarded area), into output areas against guard pages. The layer must
// give the same result both ways, and the same bytes when the data ends;
// it must never read or write outside its areas nor loop without end.
// liblzma's single-call raw LZMA2 decoder is the reference: data that both
// decode to its end marker gives the same bytes.
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "guarded_area.h"
#include "image/host_globals.h"
#include "image/layout.h"
#include "xz/lzma2.h"

namespace {

constexpr uint32_t OUTPUT_SIZE = 1u << 20;

struct run_result {
    xz_result result;
    uint32_t output_pos;
};

lzma2_decoder* new_decoder(uint8_t property, bool* ok) {
    static std::vector<uint8_t> heap(BOOT_HEAP_SIZE);
    host_boot_heap_reset(heap.data(), BOOT_HEAP_SIZE);
    lzma2_decoder* d = lzma2_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    if (d == nullptr) abort();
    *ok = lzma2_set_dict_props(d, property) == XZ_RESULT_OK;
    return d;
}

// The reference's output of the LZMA2 data, or false when liblzma refuses
// it. Its dictionary is cut to the output area, which no distance can
// exceed, so that the reference never takes much memory.
bool reference_decode(uint8_t property, const uint8_t* in, size_t size, std::vector<uint8_t>* out) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, &property, 1) != LZMA_OK) return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    if (options->dict_size > OUTPUT_SIZE) options->dict_size = OUTPUT_SIZE;
    out->resize(OUTPUT_SIZE);
    size_t in_pos = 0;
    size_t out_pos = 0;
    const lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, in, &in_pos, size, out->data(), &out_pos,
                                              out->size());
    free(options);
    out->resize(out_pos);
    return r == LZMA_OK;
}

void check_positions(const xz_buffers& b) {
    if (b.input_pos > b.input_size || b.output_pos > b.output_size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static guarded_area* whole_area = nullptr;
    static guarded_area* first_area = nullptr;
    static guarded_area* second_area = nullptr;
    static guarded_area out_one(OUTPUT_SIZE);
    static guarded_area out_two(OUTPUT_SIZE);
    if (size < 2 || size > 1u << 24) return 0;
    const uint8_t property = data[0] % 41;  // 40 is refused
    const size_t n = size - 2;
    const size_t cut = n * data[1] / 255;
    const uint8_t* payload = data + 2;

    // One call.
    bool ok = false;
    lzma2_decoder* d = new_decoder(property, &ok);
    if (!ok) {
        lzma2_decoder_destroy(d);
        return 0;
    }
    const uint8_t* whole = place_input(&whole_area, payload, n);
    xz_buffers b{whole, 0, static_cast<uint32_t>(n), out_one.tail(OUTPUT_SIZE), 0, OUTPUT_SIZE};
    const xz_result one = lzma2_decode_chunks(d, &b);
    check_positions(b);
    const uint32_t one_out = b.output_pos;
    lzma2_decoder_destroy(d);
    static std::vector<uint8_t> reference;
    if (one == XZ_RESULT_STREAM_END && reference_decode(property, payload, n, &reference) &&
        (reference.size() != one_out || memcmp(reference.data(), out_one.tail(OUTPUT_SIZE), one_out) != 0)) {
        abort();
    }

    // Two calls, the second only when the first used all its input and
    // asks for more.
    d = new_decoder(property, &ok);
    const uint8_t* first = place_input(&first_area, payload, cut);
    xz_buffers b1{first, 0, static_cast<uint32_t>(cut), out_two.tail(OUTPUT_SIZE), 0, OUTPUT_SIZE};
    xz_result two = lzma2_decode_chunks(d, &b1);
    check_positions(b1);
    uint32_t two_out = b1.output_pos;
    if (two == XZ_RESULT_OK && b1.input_pos == cut && b1.output_pos < OUTPUT_SIZE) {
        const uint8_t* second = place_input(&second_area, payload + cut, n - cut);
        xz_buffers b2{second, 0, static_cast<uint32_t>(n - cut), out_two.tail(OUTPUT_SIZE), b1.output_pos,
                      OUTPUT_SIZE};
        two = lzma2_decode_chunks(d, &b2);
        check_positions(b2);
        two_out = b2.output_pos;
    }
    lzma2_decoder_destroy(d);

    // The cut changes nothing: where one run reaches the data's end, so
    // does the other, with the same bytes (unless the first call filled
    // the output area and the second was never made).
    const bool second_made = b1.output_pos < OUTPUT_SIZE;
    if (two == XZ_RESULT_STREAM_END && one != XZ_RESULT_STREAM_END) abort();
    if (one == XZ_RESULT_STREAM_END && two != XZ_RESULT_STREAM_END && second_made) abort();
    if (one == XZ_RESULT_STREAM_END && two == XZ_RESULT_STREAM_END) {
        if (one_out != two_out || memcmp(out_one.tail(OUTPUT_SIZE), out_two.tail(OUTPUT_SIZE), one_out) != 0) {
            abort();
        }
    }
    return 0;
}
