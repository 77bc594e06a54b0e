// The LZMA2 chunk layer: parses the chunk headers of a block's data, applies
// the dictionary, state and property resets they ask for, copies
// uncompressed chunks, runs the LZMA symbol decoder over compressed chunks
// and checks each chunk's end.
#pragma once

#include <stdint.h>

#include "xz/lzma_decoder.h"
#include "xz/xz_types.h"

// Where the chunk machine stands.
enum lzma2_step : uint32_t {
    LZMA2_STEP_CONTROL = 0,                   // the chunk's control byte
    LZMA2_STEP_UNCOMPRESSED_SIZE_MIDDLE = 1,  // bits 15-8 of (uncompressed size - 1)
    LZMA2_STEP_UNCOMPRESSED_SIZE_LOW = 2,     // bits 7-0 of the same
    LZMA2_STEP_COMPRESSED_SIZE_HIGH = 3,      // bits 15-8 of (compressed or data size - 1)
    LZMA2_STEP_COMPRESSED_SIZE_LOW = 4,       // bits 7-0 of the same
    LZMA2_STEP_PROPERTIES = 5,                // the lc/lp/pb byte
    LZMA2_STEP_RANGE_CODER_INIT = 6,          // the 5 initialisation bytes
    LZMA2_STEP_LZMA_DATA = 7,                 // the LZMA-coded data
    LZMA2_STEP_UNCOMPRESSED_COPY = 8,         // the data of an uncompressed chunk
};

// The staging buffer takes at most twice the margin of input; its last
// LZMA_INPUT_MARGIN bytes are the margin behind them.
constexpr uint32_t LZMA2_STAGING_SIZE = 3 * LZMA_INPUT_MARGIN;

struct lzma2_decoder {
    lzma_range_decoder rc;
    lzma_dictionary dict;

    // Chunk control.
    uint32_t step;               // lzma2_step
    uint32_t next_step;          // what follows the two compressed-size bytes
    uint32_t uncompressed_left;  // bytes the LZMA chunk has yet to produce
    // LZMA chunk: compressed bytes not yet consumed (staged bytes count as
    // not consumed, so it never falls below staging_size); uncompressed
    // chunk: data bytes not yet copied.
    uint32_t compressed_left;
    uint8_t need_dictionary_reset;  // the next chunk must reset the dictionary
    uint8_t need_properties;        // the next LZMA chunk must carry properties

    lzma_state lzma;
    uint16_t probabilities[LZMA_PROBABILITIES];

    uint32_t staging_size;  // bytes held in staging_buffer (at most 20 between passes)
    uint8_t staging_buffer[LZMA2_STAGING_SIZE];
};

// A new decoder from the boot heap, or nullptr when the heap cannot hold it
// or the mode is not XZ_MODE_SINGLE_CALL (the only mode built). Only the
// mode and dict_max are set; every other field gets its value from
// lzma2_set_dict_props and the first chunks of a block.
[[nodiscard]] lzma2_decoder* lzma2_decoder_create(xz_decoder_mode mode, uint32_t dict_max);

// The per-block reset with the LZMA2 filter's dictionary property byte:
// XZ_RESULT_BAD_OPTIONS for a property above 39.
xz_result lzma2_set_dict_props(lzma2_decoder* decoder, uint8_t property);

// Decodes the block's LZMA2 data from b->input[b->input_pos] on into the
// output at b->output_pos. XZ_RESULT_STREAM_END once the 0x00 end byte is
// consumed, XZ_RESULT_CORRUPT on bad data (at once; nothing rolled back),
// XZ_RESULT_OK when it stopped for want of input or output room.
xz_result lzma2_decode_chunks(lzma2_decoder* decoder, xz_buffers* b);

void lzma2_decoder_destroy(lzma2_decoder* decoder);
