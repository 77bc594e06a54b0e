// Fuzzer of xz-decode's file layer: the streams of a file and the Stream
// Padding between them (tools/xz_file.h), over the decoder as the host
// builds it. Input and output lie against guard pages. Beyond "no fault,
// no hang", it checks:
// - a file that decodes fills at most the output area, and decodes to the
//   same bytes in an area of exactly its size;
// - when the Indexes can be read from the file's end, a file that decodes
//   has exactly the size they state (xz-decode sizes its area so);
// - the heap is empty after every call;
// - liblzma's decoder of concatenated streams is the reference: a file
//   that both decode gives the same bytes. (Either may refuse what the
//   other takes: ours takes only checks none and CRC32 and two filters,
//   and some damage that liblzma notices it lets pass.)
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "guarded_area.h"
#include "image/host_globals.h"
#include "image/layout.h"
#include "tools/xz_file.h"

namespace {

constexpr uint32_t OUTPUT_SIZE = 1u << 20;
// liblzma's dictionaries stay below this, so that the reference never
// takes much memory (a file that asks for more is left unchecked).
constexpr uint64_t REFERENCE_MEMORY_LIMIT = 64u << 20;

bool reference_decode(const uint8_t* in, size_t size, std::vector<uint8_t>* out) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, REFERENCE_MEMORY_LIMIT, LZMA_CONCATENATED) != LZMA_OK) abort();
    out->resize(OUTPUT_SIZE);
    s.next_in = in;
    s.avail_in = size;
    s.next_out = out->data();
    s.avail_out = out->size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out->resize(out->size() - s.avail_out);
    lzma_end(&s);
    return r == LZMA_STREAM_END;
}

tools::xz_file_result decode(const uint8_t* in, size_t size, uint8_t* out, uint32_t room) {
    static std::vector<uint8_t> heap(BOOT_HEAP_SIZE);
    host_boot_heap_reset(heap.data(), BOOT_HEAP_SIZE);
    tools::xz_file_result r = tools::decode_xz_file(in, static_cast<uint32_t>(size), out, room);
    if (boot_heap_live_count != 0) abort();
    if (r.result == XZ_RESULT_STREAM_END && r.output_length > room) abort();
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

    uint64_t indexed = 0;
    const bool has_index = tools::xz_file_indexed_size(in, size, &indexed);
    const tools::xz_file_result r = decode(in, size, output_area.tail(OUTPUT_SIZE), OUTPUT_SIZE);
    if (r.result != XZ_RESULT_STREAM_END) return 0;
    const uint32_t length = r.output_length;
    if (has_index && indexed != length) abort();
    first.assign(output_area.tail(OUTPUT_SIZE), output_area.tail(OUTPUT_SIZE) + length);
    if (reference_decode(in, size, &reference) && reference != first) abort();

    // Exactly the room it needs: the same bytes, the area ending right at
    // the guard page.
    const tools::xz_file_result again = decode(in, size, output_area.tail(length), length);
    if (again.result != XZ_RESULT_STREAM_END || again.output_length != length) abort();
    if (length != 0 && memcmp(first.data(), output_area.tail(length), length) != 0) abort();
    return 0;
}
