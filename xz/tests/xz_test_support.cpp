/*
 * Runs the XZ decoder on a fresh boot heap for the tests and uses liblzma to make inputs and to
 * check results. The decoding helpers reset the heap first, so allocations left by one run do not
 * carry into the next. The encoders share one routine that turns the options into a liblzma filter
 * chain, and they abort when liblzma reports an error, so a bad test setup is not mistaken for a
 * decoder result. The message callback takes no context argument, so the outcome being filled is
 * reached through a file-level pointer that is set just around the call. The data generators are
 * seeded and give the same bytes for the same seed.
 */
#include "xz_test_support.h"

#include <string.h>

#include <random>

#include "image/host_globals.h"
#include "xz/crc32.h"
#include "xz/xz.h"
#include "xz/xz_stream.h"

namespace xzt {

namespace {

// A function-local static keeps the memory alive between calls, because the boot heap goes on
// pointing into it after reset_heap returns.
std::vector<uint8_t>& heap_area() {
    static std::vector<uint8_t> area;
    return area;
}

// Non-null just while decode is inside the entry. capture dereferences it without a check, so one
// decode can run at a time.
decode_outcome* g_outcome = nullptr;

// Assigning to std::string copies the text, so the message outlives the entry's own storage. The
// live count is read here, inside the callback, to show what was still allocated at the moment of
// the report rather than after the return.
void capture(const char* message) {
    g_outcome->callbacks += 1;
    g_outcome->message = message;
    g_outcome->heap_live_at_callback = heap_live_count();
}

}  // namespace

// Refilling the vector may move it, so pointers into the earlier heap are invalid after this call.
void reset_heap(size_t size) {
    // The 8 spare bytes pay for the rounding below, which moves the start by 7 at most, so `size`
    // bytes still fit.
    heap_area().assign(size + 8, 0);
    // 8-byte aligned, as the stack top is.
    auto base = reinterpret_cast<uintptr_t>(heap_area().data());
    // Rounds up to a multiple of 8: a base ending in 0x3 becomes 0xA after the addition and 0x8
    // after the mask. A base already aligned stays where it is.
    host_boot_heap_reset(reinterpret_cast<void*>((base + 7) & ~uintptr_t{7}), size);
}

uint32_t heap_live_count() { return static_cast<uint32_t>(boot_heap_live_count); }

// The pointer to the outcome must be set before the entry runs and is cleared afterwards, since
// the outcome is a local. On a nonzero result the output stays empty, even if the entry had
// written some bytes to the buffer.
decode_outcome decode(const bytes& input, uint32_t output_size) {
    decode_outcome outcome;
    reset_heap();
    std::vector<uint8_t> out(output_size);
    uint32_t length = 0;
    g_outcome = &outcome;
    outcome.result = xz_decompress_bounded(input.data(), static_cast<uint32_t>(input.size()), out.data(),
                                           output_size, &length, capture);
    g_outcome = nullptr;
    if (outcome.result == 0) outcome.output.assign(out.begin(), out.begin() + length);
    return outcome;
}

// Unlike decode, this copies the bytes up to output_pos whatever the result, so a test can look at
// partial output after an error. The positions live in the local xz_buffers, which is why they can
// still be read once the decoder is destroyed.
stream_outcome decode_stream(const bytes& input, uint32_t output_size) {
    reset_heap();
    crc32_init_table();
    xz_stream_decoder* s = xz_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    std::vector<uint8_t> out(output_size);
    xz_buffers b{input.data(), 0, static_cast<uint32_t>(input.size()), out.data(), 0, output_size};
    const xz_result r = xz_decode_stream(s, &b);
    xz_decoder_destroy(s);
    stream_outcome o{r, b.input_pos, b.output_pos, {}};
    o.output.assign(out.begin(), out.begin() + b.output_pos);
    return o;
}

namespace {

// Fills an array that needs room for three entries: an optional first filter, LZMA2, and the
// terminator. The entries point at lz and bcj, so the caller must keep both alive while the
// filters are in use. An extra_filter wins over arm when both are set.
void fill_filters(const encode_options& o, lzma_options_lzma* lz, lzma_options_bcj* bcj, lzma_filter* filters) {
    if (lzma_lzma_preset(lz, o.preset)) abort();
    // These must follow the preset call, which fills the whole structure and would overwrite them.
    lz->lc = o.lc;
    lz->lp = o.lp;
    lz->pb = o.pb;
    lz->dict_size = o.dict_size;
    size_t n = 0;
    if (o.extra_filter != LZMA_VLI_UNKNOWN) {
        // Static because the filter array keeps its address after this function returns.
        static lzma_options_delta delta = [] {
            lzma_options_delta d{};
            d.type = LZMA_DELTA_TYPE_BYTE;
            d.dist = 4;
            return d;
        }();
        filters[n].id = o.extra_filter;
        filters[n].options = o.extra_filter == LZMA_FILTER_DELTA ? &delta : nullptr;
        ++n;
    } else if (o.arm) {
        bcj->start_offset = o.arm_start_offset;
        filters[n].id = LZMA_FILTER_ARM;
        // With offset 0 the options are null, which liblzma takes as the default start offset, so
        // the rest of bcj is never read.
        filters[n].options = o.arm_start_offset != 0 ? bcj : nullptr;
        ++n;
    }
    filters[n].id = LZMA_FILTER_LZMA2;
    filters[n].options = lz;
    filters[n + 1].id = LZMA_VLI_UNKNOWN;
}

}  // namespace

// Encodes the data as a complete single stream in one call.
bytes xz_encode(const bytes& data, const encode_options& o) {
    lzma_options_lzma lz;
    lzma_options_bcj bcj;
    lzma_filter filters[4];
    fill_filters(o, &lz, &bcj, filters);
    // Half as much again plus 4096 leaves room for data that does not compress: 10000 input bytes
    // get a buffer of 19096. An output that did not fit would end in the abort below.
    bytes out(data.size() + data.size() / 2 + 4096);
    size_t pos = 0;
    if (lzma_stream_buffer_encode(filters, o.check, nullptr, data.data(), data.size(), out.data(), &pos,
                                  out.size()) != LZMA_OK) {
        abort();
    }
    out.resize(pos);
    return out;
}

// Assembles the stream by hand: header, blocks, index, footer. Each block is recorded in the index
// as it is appended, so the records follow the order of the pieces. An empty list gives a stream
// with an index of no records.
bytes xz_encode_blocks(const std::vector<bytes>& pieces, const encode_options& o, bool with_sizes) {
    lzma_options_lzma lz;
    lzma_options_bcj bcj;
    lzma_filter filters[4];
    fill_filters(o, &lz, &bcj, filters);

    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = o.check;
    bytes out(LZMA_STREAM_HEADER_SIZE);
    if (lzma_stream_header_encode(&flags, out.data()) != LZMA_OK) abort();

    lzma_index* index = lzma_index_init(nullptr);
    for (const bytes& piece : pieces) {
        lzma_block block{};
        block.version = 0;
        block.check = o.check;
        block.filters = filters;
        // The compressed data, then the header in front of it.
        bytes data(piece.size() + piece.size() / 2 + 4096);
        size_t data_pos = 0;
        if (lzma_block_buffer_encode(&block, nullptr, piece.data(), piece.size(), data.data(), &data_pos,
                                     data.size()) != LZMA_OK) {
            abort();
        }
        // lzma_block_buffer_encode wrote header + data + padding + check;
        // rewrite the header without sizes if they are not wanted.
        const lzma_vli unpadded = lzma_block_unpadded_size(&block);
        if (!with_sizes) {
            // Both values are saved first, because the steps below overwrite them in the block:
            // the sizes become unknown, and lzma_block_header_size stores the new, possibly
            // shorter header length.
            const uint32_t old_header = block.header_size;
            const lzma_vli compressed = block.compressed_size;
            block.compressed_size = LZMA_VLI_UNKNOWN;
            block.uncompressed_size = LZMA_VLI_UNKNOWN;
            if (lzma_block_header_size(&block) != LZMA_OK) abort();
            bytes header(block.header_size);
            if (lzma_block_header_encode(&block, header.data()) != LZMA_OK) abort();
            const size_t check_size = lzma_check_size(o.check);
            // The padding depends on the compressed length alone, as headers are a multiple of 4
            // bytes. 13 compressed bytes take up 16, and the check follows them.
            const size_t body_padded = (compressed + 3) / 4 * 4;
            bytes rebuilt = header;
            rebuilt.insert(rebuilt.end(), data.begin() + old_header, data.begin() + old_header + body_padded + check_size);
            out.insert(out.end(), rebuilt.begin(), rebuilt.end());
            // The index wants the size without padding, and with the new header's length. Using
            // the old length would make the index disagree with the block.
            if (lzma_index_append(index, nullptr, block.header_size + compressed + check_size, piece.size()) !=
                LZMA_OK) {
                abort();
            }
        } else {
            out.insert(out.end(), data.begin(), data.begin() + data_pos);
            if (lzma_index_append(index, nullptr, unpadded, piece.size()) != LZMA_OK) abort();
        }
    }
    bytes idx(lzma_index_size(index));
    size_t idx_pos = 0;
    if (lzma_index_buffer_encode(index, idx.data(), &idx_pos, idx.size()) != LZMA_OK) abort();
    out.insert(out.end(), idx.begin(), idx.end());
    // The footer repeats the header's flags and adds the index size, so it can be written only
    // when the index is final. The size has to be read before lzma_index_end frees the index.
    flags.backward_size = lzma_index_size(index);
    lzma_index_end(index, nullptr);
    bytes footer(LZMA_STREAM_HEADER_SIZE);
    if (lzma_stream_footer_encode(&flags, footer.data()) != LZMA_OK) abort();
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// The result carries no dictionary size, since raw LZMA2 has no field for it. Whoever decodes it
// must supply one that covers o.dict_size.
bytes lzma2_encode_raw(const bytes& data, const encode_options& o) {
    lzma_options_lzma lz;
    lzma_options_bcj bcj;
    lzma_filter filters[4];
    encode_options plain = o;
    plain.arm = false;
    fill_filters(plain, &lz, &bcj, filters);
    bytes out(data.size() + data.size() / 2 + 4096);
    size_t pos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) !=
        LZMA_OK) {
        abort();
    }
    out.resize(pos);
    return out;
}

// Returns false for a damaged stream and also when the output exceeds capacity. liblzma moves
// out_pos on success alone, so a failure leaves *out empty. in_pos is not looked at, so bytes
// after the end of the stream do not make this fail.
bool xz_reference_decode(const bytes& stream, bytes* out, size_t capacity) {
    out->assign(capacity, 0);
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0;
    size_t out_pos = 0;
    const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                                 out->data(), &out_pos, out->size());
    out->resize(out_pos);
    return r == LZMA_OK;
}

bytes text_like(size_t size, uint32_t seed) {
    // Words from a small vocabulary with numbers: compresses well, with
    // matches at all distances and literals in between.
    static const char* words[] = {"mov", "r0,", "r1,", "ldr", "[sp,", "#4]", "bl", "str", "add", "sub",
                                  "cmp", "bne", "beq", "push", "{r4-r7,", "lr}", "pop", "pc}", "\n"};
    // The standard fixes the sequence of mt19937, so a seed gives the same text on every platform.
    // Adding, removing or reordering draws changes the data for existing seeds.
    std::mt19937 rng(seed);
    bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
        out.insert(out.end(), w, w + strlen(w));
        out.push_back(' ');
        if (rng() % 7 == 0) {
            const uint32_t v = rng() % 4096;
            const std::string n = std::to_string(v);
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    // The last word or number may run past the requested size, so the tail is cut off, possibly in
    // the middle of a word.
    out.resize(size);
    return out;
}

bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

}  // namespace xzt
