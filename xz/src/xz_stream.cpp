// XZ stream container (see xz/xz_stream.h).
//
// The decoder is an explicit state machine over xz_stream_step. In
// single-call mode it runs once from the Stream Header to the Stream
// Footer; a step that runs out of input (or whose block layer runs out of
// output room) stops the call, and the stop becomes the result: corrupt
// data when the input is used up, no progress when input is left.
//
// Every test of the input is one visible comparison that returns a result
// code, in the order the format's fields come; where two tests could both
// fail, the one made first decides the result.
#include "xz/xz_stream.h"

#include "lib/bytes.h"
#include "lib/string.h"
#include "xz/crc32.h"
#include "xz/xz_format.h"
#include "xz/xz_runtime.h"

namespace {

constexpr uint32_t XZ_CRC32_SIZE = 4;

// Block Flags this decoder refuses: 3 or 4 filters, reserved bits.
constexpr uint8_t XZ_BLOCK_FLAGS_UNSUPPORTED = 0x3E;

constexpr uint32_t VARINT_BITS_MAX = 63;  // nine bytes of seven bits

// hash_crc32 continues over the 24-byte image of the sums (see xz_size_hash).
void size_hash_chain(xz_size_hash* h) {
    uint8_t image[24];
    store_le64(image, h->unpadded_sum);
    store_le64(image + 8, h->uncompressed_sum);
    store_le32(image + 16, h->hash_crc32);
    store_le32(image + 20, 0);
    h->hash_crc32 = crc32_update(image, sizeof(image), h->hash_crc32);
}

bool size_hash_equal(const xz_size_hash& a, const xz_size_hash& b) {
    return a.unpadded_sum == b.unpadded_sum && a.uncompressed_sum == b.uncompressed_sum &&
           a.hash_crc32 == b.hash_crc32;
}

// Copies what is both available and missing into header_buffer; true once
// it holds header_buffer_wanted bytes (the read position then goes back to
// 0), false with the input used up.
bool xz_fill_header_buffer(xz_stream_decoder* s, xz_buffers* b) {
    const uint32_t n = xz_min(b->input_size - b->input_pos, s->header_buffer_wanted - s->header_buffer_pos);
    KELVO_STRING_NAME(memcpy)(s->header_buffer + s->header_buffer_pos, b->input + b->input_pos, n);
    s->header_buffer_pos += n;
    b->input_pos += n;
    if (s->header_buffer_pos < s->header_buffer_wanted) return false;
    s->header_buffer_pos = 0;
    return true;
}

// Compares the next input bytes with running_crc32, least significant byte
// first, one at a time as they arrive: XZ_RESULT_STREAM_END when all four
// matched, XZ_RESULT_OK with the input used up.
xz_result compare_crc32_field(xz_stream_decoder* s, xz_buffers* b) {
    while (s->bit_pos < 32) {
        if (b->input_pos == b->input_size) return XZ_RESULT_OK;
        if (b->input[b->input_pos++] != static_cast<uint8_t>(s->running_crc32 >> s->bit_pos)) {
            return XZ_RESULT_CORRUPT;
        }
        s->bit_pos += 8;
    }
    s->running_crc32 = 0;
    s->bit_pos = 0;
    return XZ_RESULT_STREAM_END;
}

xz_result parse_stream_header(xz_stream_decoder* s) {
    const uint8_t* h = s->header_buffer;
    if (KELVO_STRING_NAME(memcmp)(h, XZ_HEADER_MAGIC, sizeof(XZ_HEADER_MAGIC)) != 0) return XZ_RESULT_BAD_FORMAT;
    // The CRC first: a damaged header is corrupt whatever its flags say.
    if (crc32_update(h + 6, 2, 0) != load_le32(h + 8)) return XZ_RESULT_CORRUPT;
    if (h[6] != 0) return XZ_RESULT_BAD_OPTIONS;
    if (h[7] > XZ_CHECK_TYPE_MAX) return XZ_RESULT_BAD_OPTIONS;
    s->check_type = h[7];
    if (s->check_type != XZ_CHECK_NONE && s->check_type != XZ_CHECK_CRC32) return XZ_RESULT_BAD_OPTIONS;
    return XZ_RESULT_OK;
}

// The Block Header in header_buffer, its CRC32 field from
// header_buffer_wanted on; header_buffer_pos walks the fields.
xz_result parse_block_header(xz_stream_decoder* s) {
    uint8_t* h = s->header_buffer;
    const uint32_t end = s->header_buffer_wanted;
    uint32_t& pos = s->header_buffer_pos;

    if (crc32_update(h, end, 0) != load_le32(h + end)) return XZ_RESULT_CORRUPT;
    pos = 2;
    const uint8_t flags = h[1];
    if ((flags & XZ_BLOCK_FLAGS_UNSUPPORTED) != 0) return XZ_RESULT_BAD_OPTIONS;

    s->header_compressed_size = XZ_SIZE_ABSENT;
    if ((flags & XZ_BLOCK_HAS_COMPRESSED_SIZE) != 0) {
        if (xz_read_varint(s, h, &pos, end) != XZ_RESULT_STREAM_END) return XZ_RESULT_CORRUPT;
        s->header_compressed_size = s->varint_value;
    }
    s->header_uncompressed_size = XZ_SIZE_ABSENT;
    if ((flags & XZ_BLOCK_HAS_UNCOMPRESSED_SIZE) != 0) {
        if (xz_read_varint(s, h, &pos, end) != XZ_RESULT_STREAM_END) return XZ_RESULT_CORRUPT;
        s->header_uncompressed_size = s->varint_value;
    }

    // Filter IDs and Sizes of Properties are compared as single bytes, so
    // any longer encoding of them is refused with them.
    s->filter_active = (flags & XZ_BLOCK_TWO_FILTERS) != 0;
    if (s->filter_active) {
        if (end - pos < 2) return XZ_RESULT_BAD_OPTIONS;
        const xz_result r = bcj_select_filter(s->bcj, h[pos++]);
        if (r != XZ_RESULT_OK) return r;
        // A start offset is not supported.
        if (h[pos++] != 0) return XZ_RESULT_BAD_OPTIONS;
    }

    if (end - pos < 2) return XZ_RESULT_CORRUPT;
    if (h[pos] != XZ_FILTER_LZMA2 || h[pos + 1] != XZ_LZMA2_PROPERTIES_SIZE) return XZ_RESULT_BAD_OPTIONS;
    pos += 2;
    if (end - pos < 1) return XZ_RESULT_CORRUPT;
    const xz_result r = lzma2_set_dict_props(s->lzma2, h[pos++]);
    if (r != XZ_RESULT_OK) return r;

    while (pos < end) {
        if (h[pos++] != 0) return XZ_RESULT_BAD_OPTIONS;  // Header Padding
    }
    pos = 0;
    s->block_compressed = 0;
    s->block_uncompressed = 0;
    return XZ_RESULT_OK;
}

// One run of the block layers over the block's data, and the block's end
// when its LZMA2 data ended.
xz_result decode_block_data(xz_stream_decoder* s, xz_buffers* b) {
    s->segment_in_start = b->input_pos;
    s->segment_out_start = b->output_pos;
    const xz_result r = s->filter_active ? bcj_decode_run(s->bcj, s->lzma2, b) : lzma2_decode_chunks(s->lzma2, b);

    const uint32_t produced = b->output_pos - s->segment_out_start;
    s->block_compressed += b->input_pos - s->segment_in_start;
    s->block_uncompressed += produced;
    if (s->block_compressed > s->header_compressed_size || s->block_uncompressed > s->header_uncompressed_size) {
        return XZ_RESULT_CORRUPT;
    }
    // After the filter layer: the Check covers the block's final bytes.
    if (s->check_type == XZ_CHECK_CRC32) {
        s->running_crc32 = crc32_update(b->output + s->segment_out_start, produced, s->running_crc32);
    }
    if (r != XZ_RESULT_STREAM_END) return r;

    if (s->header_compressed_size != XZ_SIZE_ABSENT && s->header_compressed_size != s->block_compressed) {
        return XZ_RESULT_CORRUPT;
    }
    if (s->header_uncompressed_size != XZ_SIZE_ABSENT && s->header_uncompressed_size != s->block_uncompressed) {
        return XZ_RESULT_CORRUPT;
    }
    s->block_hash.unpadded_sum +=
        s->block_header_size + s->block_compressed + (s->check_type == XZ_CHECK_CRC32 ? XZ_CRC32_SIZE : 0);
    s->block_hash.uncompressed_sum += s->block_uncompressed;
    size_hash_chain(&s->block_hash);
    s->blocks_completed += 1;
    return XZ_RESULT_STREAM_END;
}

// Number of Records and the records: XZ_RESULT_STREAM_END when no record is
// left, XZ_RESULT_OK with the input used up.
xz_result read_index_records(xz_stream_decoder* s, xz_buffers* b) {
    for (;;) {
        if (s->index_step != XZ_INDEX_STEP_COUNT && s->index_records_left == 0) return XZ_RESULT_STREAM_END;
        const xz_result r = xz_read_varint(s, b->input, &b->input_pos, b->input_size);
        if (r == XZ_RESULT_OK) return XZ_RESULT_OK;
        if (r != XZ_RESULT_STREAM_END) return XZ_RESULT_CORRUPT;
        switch (s->index_step) {
        case XZ_INDEX_STEP_COUNT:
            s->index_records_left = s->varint_value;
            if (s->index_records_left != s->blocks_completed) return XZ_RESULT_CORRUPT;
            s->index_step = XZ_INDEX_STEP_UNPADDED_SIZE;
            break;
        case XZ_INDEX_STEP_UNPADDED_SIZE:
            s->index_hash.unpadded_sum += s->varint_value;
            s->index_step = XZ_INDEX_STEP_UNCOMPRESSED_SIZE;
            break;
        default:
            s->index_hash.uncompressed_sum += s->varint_value;
            size_hash_chain(&s->index_hash);
            s->index_records_left -= 1;
            s->index_step = XZ_INDEX_STEP_UNPADDED_SIZE;
            break;
        }
    }
}

xz_result parse_stream_footer(const xz_stream_decoder* s) {
    const uint8_t* f = s->header_buffer;
    if (f[10] != XZ_FOOTER_MAGIC[0] || f[11] != XZ_FOOTER_MAGIC[1]) return XZ_RESULT_CORRUPT;
    if (crc32_update(f + 4, 6, 0) != load_le32(f)) return XZ_RESULT_CORRUPT;
    // Backward Size is the real Index size / 4 - 1; index_size leaves out
    // the Index's CRC32 field, so it must be exactly index_size / 4. As a
    // 64-bit comparison an Index of 2^34 bytes or more never matches.
    if (static_cast<uint64_t>(load_le32(f + 4)) != s->index_size / 4) return XZ_RESULT_CORRUPT;
    // The Stream Flags repeat the header's.
    if (f[8] != 0 || f[9] != s->check_type) return XZ_RESULT_CORRUPT;
    return XZ_RESULT_STREAM_END;
}

// The steps from where the decoder stands. XZ_RESULT_OK means a step could
// not finish: the input is used up, or a block layer stopped for want of
// output room.
xz_result run_steps(xz_stream_decoder* s, xz_buffers* b) {
    xz_result r;
    for (;;) {
        switch (s->step) {
        case XZ_STEP_STREAM_HEADER:
            if (!xz_fill_header_buffer(s, b)) return XZ_RESULT_OK;
            r = parse_stream_header(s);
            if (r != XZ_RESULT_OK) return r;
            s->step = XZ_STEP_BLOCK_START;
            [[fallthrough]];

        case XZ_STEP_BLOCK_START:
            if (b->input_pos == b->input_size) return XZ_RESULT_OK;
            if (b->input[b->input_pos] == 0x00) {
                // The Index Indicator; the Index is counted from it on.
                s->segment_in_start = b->input_pos;
                b->input_pos += 1;
                s->step = XZ_STEP_INDEX_RECORDS;
                continue;
            }
            // The size byte stays in the input and becomes byte 0 of the
            // header: (b + 1) * 4 bytes, 8 to 1024.
            s->block_header_size = (static_cast<uint32_t>(b->input[b->input_pos]) + 1) * 4;
            s->header_buffer_wanted = s->block_header_size;
            s->header_buffer_pos = 0;
            s->step = XZ_STEP_BLOCK_HEADER;
            [[fallthrough]];

        case XZ_STEP_BLOCK_HEADER:
            if (!xz_fill_header_buffer(s, b)) return XZ_RESULT_OK;
            s->header_buffer_wanted -= XZ_CRC32_SIZE;
            r = parse_block_header(s);
            if (r != XZ_RESULT_OK) return r;
            s->step = XZ_STEP_BLOCK_DATA;
            [[fallthrough]];

        case XZ_STEP_BLOCK_DATA:
            r = decode_block_data(s, b);
            if (r != XZ_RESULT_STREAM_END) return r;
            s->step = XZ_STEP_BLOCK_PADDING;
            [[fallthrough]];

        case XZ_STEP_BLOCK_PADDING:
            // The header size is a multiple of 4, so this aligns the block.
            while ((s->block_compressed & 3) != 0) {
                if (b->input_pos == b->input_size) return XZ_RESULT_OK;
                if (b->input[b->input_pos++] != 0x00) return XZ_RESULT_CORRUPT;
                s->block_compressed += 1;
            }
            s->step = XZ_STEP_BLOCK_CHECK;
            [[fallthrough]];

        case XZ_STEP_BLOCK_CHECK:
            if (s->check_type == XZ_CHECK_CRC32) {
                r = compare_crc32_field(s, b);
                if (r != XZ_RESULT_STREAM_END) return r;
            }
            s->step = XZ_STEP_BLOCK_START;
            continue;

        case XZ_STEP_INDEX_RECORDS:
            r = read_index_records(s, b);
            if (r != XZ_RESULT_STREAM_END) return r;
            s->step = XZ_STEP_INDEX_PADDING;
            [[fallthrough]];

        case XZ_STEP_INDEX_PADDING: {
            while (((b->input_pos - s->segment_in_start) & 3) != 0) {
                if (b->input_pos == b->input_size) return XZ_RESULT_OK;
                if (b->input[b->input_pos++] != 0x00) return XZ_RESULT_CORRUPT;
            }
            const uint32_t index_bytes = b->input_pos - s->segment_in_start;
            s->index_size += index_bytes;
            s->running_crc32 = crc32_update(b->input + s->segment_in_start, index_bytes, s->running_crc32);
            if (!size_hash_equal(s->block_hash, s->index_hash)) return XZ_RESULT_CORRUPT;
            s->step = XZ_STEP_INDEX_CRC32;
            [[fallthrough]];
        }

        case XZ_STEP_INDEX_CRC32:
            r = compare_crc32_field(s, b);
            if (r != XZ_RESULT_STREAM_END) return r;
            s->header_buffer_wanted = XZ_STREAM_HEADER_SIZE;
            s->step = XZ_STEP_STREAM_FOOTER;
            [[fallthrough]];

        case XZ_STEP_STREAM_FOOTER:
            if (!xz_fill_header_buffer(s, b)) return XZ_RESULT_OK;
            // Input after the footer is never looked at.
            return parse_stream_footer(s);

        default:
            return XZ_RESULT_CORRUPT;
        }
    }
}

}  // namespace

xz_result xz_read_varint(xz_stream_decoder* s, const uint8_t* bytes, uint32_t* pos, uint32_t size) {
    if (s->bit_pos == 0) s->varint_value = 0;
    while (*pos < size) {
        const uint8_t byte = bytes[*pos];
        *pos += 1;
        s->varint_value |= static_cast<uint64_t>(byte & 0x7F) << s->bit_pos;
        if ((byte & 0x80) == 0) {
            // A last byte of 0x00 would make the encoding longer than needed.
            if (byte == 0x00 && s->bit_pos != 0) return XZ_RESULT_CORRUPT;
            s->bit_pos = 0;
            return XZ_RESULT_STREAM_END;
        }
        s->bit_pos += 7;
        if (s->bit_pos == VARINT_BITS_MAX) return XZ_RESULT_CORRUPT;
    }
    return XZ_RESULT_OK;
}

xz_stream_decoder* xz_decoder_create(xz_decoder_mode mode, uint32_t dict_max) {
    if (mode != XZ_MODE_SINGLE_CALL) return nullptr;
    auto* s = static_cast<xz_stream_decoder*>(boot_heap_alloc(static_cast<int32_t>(sizeof(xz_stream_decoder))));
    if (s == nullptr) return nullptr;
    s->decoder_mode = mode;
    s->bcj = bcj_decoder_create(mode == XZ_MODE_SINGLE_CALL);
    if (s->bcj == nullptr) {
        boot_heap_release(s);
        return nullptr;
    }
    s->lzma2 = lzma2_decoder_create(mode, dict_max);
    if (s->lzma2 == nullptr) {
        boot_heap_release(s->bcj);
        boot_heap_release(s);
        return nullptr;
    }
    xz_stream_reset(s);
    return s;
}

void xz_stream_reset(xz_stream_decoder* s) {
    s->step = XZ_STEP_STREAM_HEADER;
    s->bit_pos = 0;
    s->running_crc32 = 0;
    s->block_compressed = 0;
    s->block_uncompressed = 0;
    s->blocks_completed = 0;
    s->block_hash = xz_size_hash{0, 0, 0};
    s->index_step = XZ_INDEX_STEP_COUNT;
    s->index_size = 0;
    s->index_records_left = 0;
    s->index_hash = xz_size_hash{0, 0, 0};
    s->header_buffer_pos = 0;
    s->header_buffer_wanted = XZ_STREAM_HEADER_SIZE;
}

xz_result xz_decode_stream(xz_stream_decoder* s, xz_buffers* b) {
    xz_stream_reset(s);
    const uint32_t input_start = b->input_pos;
    const uint32_t output_start = b->output_pos;

    xz_result r = run_steps(s, b);
    if (r == XZ_RESULT_OK) {
        // A stop can never be resumed in single-call mode.
        r = b->input_pos == b->input_size ? XZ_RESULT_CORRUPT : XZ_RESULT_NO_PROGRESS;
    }
    if (r != XZ_RESULT_STREAM_END) {
        b->input_pos = input_start;
        b->output_pos = output_start;
    }
    return r;
}

void xz_decoder_destroy(xz_stream_decoder* s) {
    if (s == nullptr) return;
    lzma2_decoder_destroy(s->lzma2);
    boot_heap_release(s->bcj);
    boot_heap_release(s);
}
