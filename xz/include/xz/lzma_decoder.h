// The LZMA symbol decoder: range decoder, adaptive probabilities, literals,
// matches and reps with the 12-state machine, and the match copy inside the
// dictionary. Its four records live inside the lzma2_decoder (xz/lzma2.h),
// whose chunk layer resets them, reads each chunk's properties and range
// coder initialisation bytes, and runs lzma_decode_symbols over the chunk's
// data.
#pragma once

#include <stdint.h>

#include "xz/xz_types.h"

// The chunk layer runs the symbol decoder only when this many bytes from
// rc.input_limit on are readable: the bound is tested once per symbol, and
// the longest symbol (a match with a 26-bit direct distance) plus the final
// normalisation reads at most 21 bytes from where it started.
constexpr uint32_t LZMA_INPUT_MARGIN = 21;

struct lzma_range_decoder {
    uint32_t range;            // all ones after a reset
    uint32_t code;
    uint32_t init_bytes_left;  // initialisation bytes still to read (5 after a reset)
    const uint8_t* input;      // the caller's input or the staging buffer
    uint32_t input_pos;        // next byte to read
    uint32_t input_limit;      // no symbol starts once input_pos is above this
};

// In single-call mode the dictionary is the output area itself: buffer is
// the output byte where the last dictionary reset happened, and buffer +
// write_pos is always the next output byte. write_pos never wraps, so
// valid_size equals write_pos.
struct lzma_dictionary {
    uint8_t* buffer;
    uint32_t flush_start;     // first byte not yet handed to the output
    uint32_t write_pos;       // next byte to write
    uint32_t valid_size;      // bytes written since the last dictionary reset
    uint32_t write_limit;     // nothing is written at or past this in a pass
    uint32_t buffer_end;      // usable length of buffer
    uint32_t size;            // from the property byte; every distance is below it
    uint32_t max_size;        // the creator's cap (0: single-call mode has none)
    uint32_t allocated_size;  // bytes allocated for buffer (dynamic mode only)
    uint32_t mode;            // xz_decoder_mode
};

// Distances are stored as distance - 1.
struct lzma_state {
    uint32_t rep0;
    uint32_t rep1;
    uint32_t rep2;
    uint32_t rep3;
    uint32_t state;                  // 0..11; below 7 after a literal
    uint32_t pending_length;         // bytes of the current match still to copy
    uint32_t lc;                     // literal context bits
    uint32_t literal_position_mask;  // (1 << lp) - 1
    uint32_t position_mask;          // (1 << pb) - 1
};

// The probability groups, in their order within the 14134 entries. A
// probability is the chance of a 0 bit in units of 1/2048.
constexpr uint32_t LZMA_STATES = 12;
constexpr uint32_t LZMA_POS_STATES_MAX = 16;
constexpr uint32_t LZMA_LITERAL_CODER_SIZE = 0x300;
constexpr uint32_t LZMA_LITERAL_CODERS = 16;

// lzma_length_coder: Choice, Choice2, 16 low trees of 8, 16 mid trees of 8,
// one high tree of 256.
constexpr uint32_t LZMA_LEN_CHOICE = 0;
constexpr uint32_t LZMA_LEN_CHOICE2 = 1;
constexpr uint32_t LZMA_LEN_LOW = 2;
constexpr uint32_t LZMA_LEN_MID = LZMA_LEN_LOW + LZMA_POS_STATES_MAX * 8;
constexpr uint32_t LZMA_LEN_HIGH = LZMA_LEN_MID + LZMA_POS_STATES_MAX * 8;
constexpr uint32_t LZMA_LEN_CODER_SIZE = LZMA_LEN_HIGH + 256;
static_assert(LZMA_LEN_CODER_SIZE == 514);

constexpr uint32_t LZMA_IS_MATCH = 0;
constexpr uint32_t LZMA_IS_REP = LZMA_IS_MATCH + LZMA_STATES * LZMA_POS_STATES_MAX;
constexpr uint32_t LZMA_IS_REP_G0 = LZMA_IS_REP + LZMA_STATES;
constexpr uint32_t LZMA_IS_REP_G1 = LZMA_IS_REP_G0 + LZMA_STATES;
constexpr uint32_t LZMA_IS_REP_G2 = LZMA_IS_REP_G1 + LZMA_STATES;
constexpr uint32_t LZMA_IS_REP0_LONG = LZMA_IS_REP_G2 + LZMA_STATES;
constexpr uint32_t LZMA_POS_SLOT = LZMA_IS_REP0_LONG + LZMA_STATES * LZMA_POS_STATES_MAX;
constexpr uint32_t LZMA_POS_DECODERS = LZMA_POS_SLOT + 4 * 64;
constexpr uint32_t LZMA_ALIGN = LZMA_POS_DECODERS + 114;
constexpr uint32_t LZMA_LEN_DECODER = LZMA_ALIGN + 16;
constexpr uint32_t LZMA_REP_LEN_DECODER = LZMA_LEN_DECODER + LZMA_LEN_CODER_SIZE;
constexpr uint32_t LZMA_LITERAL = LZMA_REP_LEN_DECODER + LZMA_LEN_CODER_SIZE;
constexpr uint32_t LZMA_PROBABILITIES = LZMA_LITERAL + LZMA_LITERAL_CODERS * LZMA_LITERAL_CODER_SIZE;
static_assert(LZMA_PROBABILITIES == 14134);

constexpr uint16_t LZMA_PROBABILITY_INIT = 1024;

struct lzma2_decoder;

// Finishes a pending match, then decodes symbols from rc.input while
// rc.input_pos <= rc.input_limit, writing into the dictionary up to
// write_limit, and ends with one range-coder normalisation. Returns false
// when a decoded distance is invalid (beyond the bytes written since the
// dictionary reset, or not below the dictionary size), at once. Relies on
// LZMA_INPUT_MARGIN bytes from rc.input_limit on being readable, and on
// write_pos < write_limit <= buffer_end.
[[nodiscard]] bool lzma_decode_symbols(lzma2_decoder* decoder);
