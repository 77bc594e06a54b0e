// LZMA2 chunk layer (see xz/lzma2.h).
//
// Chunks as read here, two-byte sizes big-endian:
//   0x00                      end of the block's LZMA2 data
//   0x01 / 0x02  S S  data    uncompressed chunk with / without dictionary
//                             reset, S = data size - 1 (1 to 65536 bytes)
//   0x80-0xFF    U U  C C [P] LZMA chunk; bits 4-0 of the control byte and
//                             U U give uncompressed size - 1 (up to 2^21),
//                             C C compressed size - 1 (5 to 65536: the five
//                             range coder initialisation bytes count); bits
//                             6-5 ask for no reset (0x80), a state reset
//                             (0xA0), new properties P (0xC0) or also a
//                             dictionary reset (0xE0).
//
// Input discipline. The symbol decoder tests its input bound once per
// symbol, so it may read up to LZMA_INPUT_MARGIN bytes past rc.input_limit.
// It reads the caller's input directly while at least the margin remains
// behind the limit; the last bytes of the input, or of a chunk, are staged
// in staging_buffer, whose zero fill (or following staged bytes) stands in
// for the margin. Bytes read beyond a chunk's data are caught by comparing
// what was consumed with the chunk's compressed size.
//
// Single-call dictionary: the output area itself. At a dictionary reset the
// dictionary starts at the next output byte, and the flush after each pass
// only advances output_pos over what the pass wrote in place.
#include "xz/lzma2.h"

#include "lib/string.h"
#include "xz/xz_runtime.h"

namespace {

constexpr uint32_t MARGIN = LZMA_INPUT_MARGIN;

// A dictionary property byte above this is refused (40, the format's
// "4 GiB - 1", as well).
constexpr uint8_t LZMA2_DICT_PROPERTY_MAX = 39;
// lc/lp/pb byte: (pb * 5 + lp) * 9 + lc.
constexpr uint8_t LZMA_PROPERTIES_MAX = 224;
constexpr uint32_t LZMA_LC_LP_MAX = 4;
constexpr uint32_t LZMA_CHUNK_COMPRESSED_MIN = 5;  // the initialisation bytes
constexpr uint32_t RANGE_CODER_INIT_BYTES = 5;

void range_decoder_reset(lzma_range_decoder* rc) {
    rc->range = 0xFFFFFFFFu;
    rc->code = 0;
    rc->init_bytes_left = RANGE_CODER_INIT_BYTES;
}

// State reset: LZMA state, every probability and the range decoder.
void lzma_state_reset(lzma2_decoder* s) {
    s->lzma.state = 0;
    s->lzma.rep0 = 0;
    s->lzma.rep1 = 0;
    s->lzma.rep2 = 0;
    s->lzma.rep3 = 0;
    s->lzma.pending_length = 0;
    for (uint32_t i = 0; i < LZMA_PROBABILITIES; ++i) s->probabilities[i] = LZMA_PROBABILITY_INIT;
    range_decoder_reset(&s->rc);
}

void dictionary_reset(lzma2_decoder* s, const xz_buffers* b) {
    s->need_dictionary_reset = false;
    s->need_properties = true;
    s->dict.buffer = b->output + b->output_pos;
    s->dict.buffer_end = b->output_size - b->output_pos;
    s->dict.flush_start = 0;
    s->dict.write_pos = 0;
    s->dict.write_limit = 0;
    s->dict.valid_size = 0;
}

uint8_t next_byte(xz_buffers* b) { return b->input[b->input_pos++]; }

// The control byte (consumed in every outcome). The outcome is
// XZ_RESULT_OK to carry on, or the result to return.
xz_result read_control(lzma2_decoder* s, xz_buffers* b) {
    const uint8_t c = next_byte(b);
    if (c == 0x00) return XZ_RESULT_STREAM_END;
    if (c >= 0xE0 || c == 0x01) {
        dictionary_reset(s, b);
    } else if (s->need_dictionary_reset) {
        return XZ_RESULT_CORRUPT;
    }
    if (c >= 0x80) {
        s->uncompressed_left = static_cast<uint32_t>(c & 0x1F) << 16;
        s->step = LZMA2_STEP_UNCOMPRESSED_SIZE_MIDDLE;
        if (c >= 0xC0) {
            s->need_properties = false;
            s->next_step = LZMA2_STEP_PROPERTIES;
        } else {
            if (s->need_properties) return XZ_RESULT_CORRUPT;
            s->next_step = LZMA2_STEP_RANGE_CODER_INIT;
            if (c >= 0xA0) lzma_state_reset(s);
        }
    } else {
        if (c > 0x02) return XZ_RESULT_CORRUPT;
        s->step = LZMA2_STEP_COMPRESSED_SIZE_HIGH;
        s->next_step = LZMA2_STEP_UNCOMPRESSED_COPY;
    }
    return XZ_RESULT_OK;
}

// The lc/lp/pb properties byte of an LZMA chunk, then the state reset.
xz_result read_properties(lzma2_decoder* s, xz_buffers* b) {
    const uint8_t p = next_byte(b);
    if (p > LZMA_PROPERTIES_MAX) return XZ_RESULT_CORRUPT;
    const uint32_t pb = p / 45u;
    const uint32_t rest = p % 45u;
    const uint32_t lp = rest / 9u;
    const uint32_t lc = rest % 9u;
    if (lc + lp > LZMA_LC_LP_MAX) return XZ_RESULT_CORRUPT;
    s->lzma.position_mask = (1u << pb) - 1;
    s->lzma.lc = lc;
    s->lzma.literal_position_mask = (1u << lp) - 1;
    lzma_state_reset(s);
    s->step = LZMA2_STEP_RANGE_CODER_INIT;
    if (s->compressed_left < LZMA_CHUNK_COMPRESSED_MIN) return XZ_RESULT_CORRUPT;
    return XZ_RESULT_OK;
}

// Runs the symbol decoder over rc.input from rc.input_pos = start.
[[nodiscard]] bool decode_from(lzma2_decoder* s, const uint8_t* input, uint32_t start, uint32_t limit) {
    s->rc.input = input;
    s->rc.input_pos = start;
    s->rc.input_limit = limit;
    return lzma_decode_symbols(s);
}

// The input discipline of one pass over an LZMA chunk's data (see the file
// comment). The result is XZ_RESULT_OK or XZ_RESULT_CORRUPT.
xz_result lzma_data_decode(lzma2_decoder* s, xz_buffers* b) {
    uint32_t in_avail = b->input_size - b->input_pos;

    if (s->staging_size > 0 || s->compressed_left == 0) {
        // Staged decoding: append what fits to the staged bytes.
        const uint32_t n = xz_min(xz_min(2 * MARGIN - s->staging_size, in_avail),
                                  s->compressed_left - s->staging_size);
        KELVO_STRING_NAME(memcpy)(s->staging_buffer + s->staging_size, b->input + b->input_pos, n);
        const uint32_t t = s->staging_size + n;
        uint32_t limit;
        if (t == s->compressed_left) {
            // The whole rest of the chunk is staged: zeros stand in for the
            // margin, and reading into them is caught below.
            KELVO_STRING_NAME(memset)(s->staging_buffer + t, 0, LZMA2_STAGING_SIZE - t);
            limit = t;
        } else if (t < MARGIN) {
            // Too few bytes to decode safely, and more input may follow.
            s->staging_size = t;
            b->input_pos += n;
            return XZ_RESULT_OK;
        } else {
            limit = t - MARGIN;
        }
        if (!decode_from(s, s->staging_buffer, 0, limit)) return XZ_RESULT_CORRUPT;
        const uint32_t used = s->rc.input_pos;
        // Read beyond the chunk's data or beyond the staged bytes.
        if (used > t) return XZ_RESULT_CORRUPT;
        s->compressed_left -= used;
        if (used < s->staging_size) {
            // Not through the bytes staged earlier: keep the rest, drop this
            // pass's appended bytes (they are still in the input).
            s->staging_size -= used;
            KELVO_STRING_NAME(memmove)(s->staging_buffer, s->staging_buffer + used, s->staging_size);
            return XZ_RESULT_OK;
        }
        b->input_pos += used - s->staging_size;
        s->staging_size = 0;
        in_avail = b->input_size - b->input_pos;
    }

    if (in_avail >= MARGIN) {
        // Direct decoding from the caller's input.
        const uint32_t limit = in_avail >= s->compressed_left + MARGIN
                                   ? b->input_pos + s->compressed_left
                                   : b->input_size - MARGIN;
        if (!decode_from(s, b->input, b->input_pos, limit)) return XZ_RESULT_CORRUPT;
        const uint32_t consumed = s->rc.input_pos - b->input_pos;
        if (consumed > s->compressed_left) return XZ_RESULT_CORRUPT;
        s->compressed_left -= consumed;
        b->input_pos = s->rc.input_pos;
        in_avail = b->input_size - b->input_pos;
    }

    if (in_avail < MARGIN) {
        // Tail staging: the last bytes wait for more input or for the chunk
        // to be wholly staged.
        const uint32_t n = xz_min(in_avail, s->compressed_left);
        KELVO_STRING_NAME(memcpy)(s->staging_buffer, b->input + b->input_pos, n);
        s->staging_size = n;
        b->input_pos += n;
    }
    return XZ_RESULT_OK;
}

// An LZMA chunk's data: passes until the chunk ends (XZ_RESULT_STREAM_END
// here means "chunk done", not the block's end), input or output room runs
// out (XZ_RESULT_OK) or the data is bad.
xz_result lzma_data_step(lzma2_decoder* s, xz_buffers* b) {
    for (;;) {
        const uint32_t out_max = xz_min(b->output_size - b->output_pos, s->uncompressed_left);
        s->dict.write_limit = s->dict.buffer_end - s->dict.write_pos <= out_max
                                  ? s->dict.buffer_end
                                  : s->dict.write_pos + out_max;

        if (lzma_data_decode(s, b) != XZ_RESULT_OK) return XZ_RESULT_CORRUPT;

        // Flush: the pass wrote in place, so only the positions move.
        const uint32_t n = s->dict.write_pos - s->dict.flush_start;
        s->dict.flush_start = s->dict.write_pos;
        b->output_pos += n;
        s->uncompressed_left -= n;

        if (s->uncompressed_left == 0) {
            // The chunk's end: its data used up exactly, no match cut off,
            // and the range coder finished cleanly.
            if (s->compressed_left != 0 || s->lzma.pending_length != 0 || s->rc.code != 0) {
                return XZ_RESULT_CORRUPT;
            }
            s->step = LZMA2_STEP_CONTROL;
            range_decoder_reset(&s->rc);
            return XZ_RESULT_STREAM_END;
        }
        if (b->output_pos == b->output_size) return XZ_RESULT_OK;
        if (b->input_pos == b->input_size && s->staging_size < s->compressed_left) return XZ_RESULT_OK;
    }
}

// Copies an uncompressed chunk's data into the dictionary.
xz_result uncompressed_copy_step(lzma2_decoder* s, xz_buffers* b) {
    while (s->compressed_left > 0) {
        if (b->output_pos >= b->output_size) return XZ_RESULT_OK;
        uint32_t n = xz_min(s->dict.buffer_end - s->dict.write_pos, b->output_size - b->output_pos);
        n = xz_min(xz_min(n, s->compressed_left), b->input_size - b->input_pos);
        s->compressed_left -= n;
        KELVO_STRING_NAME(memmove)(s->dict.buffer + s->dict.write_pos, b->input + b->input_pos, n);
        s->dict.write_pos += n;
        if (s->dict.valid_size < s->dict.write_pos) s->dict.valid_size = s->dict.write_pos;
        s->dict.flush_start = s->dict.write_pos;
        b->output_pos += n;
        b->input_pos += n;
        if (s->compressed_left > 0 && b->input_pos == b->input_size) return XZ_RESULT_OK;
    }
    s->step = LZMA2_STEP_CONTROL;
    return XZ_RESULT_STREAM_END;
}

}  // namespace

lzma2_decoder* lzma2_decoder_create(xz_decoder_mode mode, uint32_t dict_max) {
    // The modes with a dictionary block of their own are not built.
    if (mode != XZ_MODE_SINGLE_CALL) return nullptr;
    auto* s = static_cast<lzma2_decoder*>(boot_heap_alloc(static_cast<int32_t>(sizeof(lzma2_decoder))));
    if (s == nullptr) return nullptr;
    s->dict.mode = mode;
    s->dict.max_size = dict_max;
    s->dict.allocated_size = 0;
    s->dict.buffer = nullptr;
    return s;
}

xz_result lzma2_set_dict_props(lzma2_decoder* s, uint8_t property) {
    if (property > LZMA2_DICT_PROPERTY_MAX) return XZ_RESULT_BAD_OPTIONS;
    // 4 KiB for 0, 6 KiB for 1, 8 KiB for 2, ... 3 GiB for 39.
    s->dict.size = (2u + (property & 1u)) << (property / 2u + 11u);
    s->step = LZMA2_STEP_CONTROL;
    s->need_dictionary_reset = true;
    s->staging_size = 0;
    return XZ_RESULT_OK;
}

xz_result lzma2_decode_chunks(lzma2_decoder* s, xz_buffers* b) {
    // One step per turn. Every step but the LZMA data needs input; the LZMA
    // data step also runs with none left, to decode what is staged.
    while (b->input_pos < b->input_size || s->step == LZMA2_STEP_LZMA_DATA) {
        xz_result r = XZ_RESULT_OK;
        switch (s->step) {
        case LZMA2_STEP_CONTROL:
            r = read_control(s, b);
            if (r != XZ_RESULT_OK) return r;
            break;
        case LZMA2_STEP_UNCOMPRESSED_SIZE_MIDDLE:
            s->uncompressed_left += static_cast<uint32_t>(next_byte(b)) << 8;
            s->step = LZMA2_STEP_UNCOMPRESSED_SIZE_LOW;
            break;
        case LZMA2_STEP_UNCOMPRESSED_SIZE_LOW:
            s->uncompressed_left += static_cast<uint32_t>(next_byte(b)) + 1;
            s->step = LZMA2_STEP_COMPRESSED_SIZE_HIGH;
            break;
        case LZMA2_STEP_COMPRESSED_SIZE_HIGH:
            s->compressed_left = static_cast<uint32_t>(next_byte(b)) << 8;
            s->step = LZMA2_STEP_COMPRESSED_SIZE_LOW;
            break;
        case LZMA2_STEP_COMPRESSED_SIZE_LOW:
            s->compressed_left += static_cast<uint32_t>(next_byte(b)) + 1;
            s->step = s->next_step;
            break;
        case LZMA2_STEP_PROPERTIES:
            r = read_properties(s, b);
            if (r != XZ_RESULT_OK) return r;
            [[fallthrough]];
        case LZMA2_STEP_RANGE_CODER_INIT:
            if (s->compressed_left < LZMA_CHUNK_COMPRESSED_MIN) return XZ_RESULT_CORRUPT;
            while (s->rc.init_bytes_left > 0) {
                if (b->input_pos == b->input_size) return XZ_RESULT_OK;
                // The first byte falls out of the 32-bit code unseen.
                s->rc.code = (s->rc.code << 8) + next_byte(b);
                s->rc.init_bytes_left -= 1;
            }
            s->compressed_left -= RANGE_CODER_INIT_BYTES;
            s->step = LZMA2_STEP_LZMA_DATA;
            [[fallthrough]];
        case LZMA2_STEP_LZMA_DATA:
            r = lzma_data_step(s, b);
            if (r != XZ_RESULT_STREAM_END) return r;
            break;
        case LZMA2_STEP_UNCOMPRESSED_COPY:
            r = uncompressed_copy_step(s, b);
            if (r != XZ_RESULT_STREAM_END) return r;
            break;
        default:
            return XZ_RESULT_CORRUPT;
        }
    }
    return XZ_RESULT_OK;
}

void lzma2_decoder_destroy(lzma2_decoder* s) {
    // Single-call mode holds no dictionary block: the record is all.
    boot_heap_release(s);
}
