// The ARM branch filter layer (Filter ID 0x07), decoding side. The encoder
// rewrote the 24-bit offset of every BL instruction (condition "always") as
// an absolute target; this layer turns each back into the relative offset.
//
// Single-call only: the output area is at once the LZMA2 dictionary and
// the final place of the data, so a block is converted in place, once,
// after LZMA2 has produced all of it. Converting earlier would corrupt the
// later matches that copy from the block's unconverted bytes.
#pragma once

#include <stdint.h>

#include "xz/lzma2.h"
#include "xz/xz_format.h"
#include "xz/xz_types.h"

struct bcj_decoder {
    uint32_t filter_id;     // 0x07 once selected
    xz_result last_result;  // of the last LZMA2 run
    uint8_t single_call;    // true in this system
    uint32_t position;      // bytes of the current block already converted
};

// A new record from the boot heap, or nullptr; only single_call is set.
[[nodiscard]] bcj_decoder* bcj_decoder_create(bool single_call);

// Per Block Header that names two filters, with the first Filter ID:
// 0x07 selects the ARM filter for the block (position back to 0); anything
// else is XZ_RESULT_BAD_OPTIONS and changes nothing.
xz_result bcj_select_filter(bcj_decoder* bcj, uint8_t filter_id);

// Runs LZMA2 over the block's data; when the block's data ends, converts
// the whole block's output. Same results as lzma2_decode_chunks; on any
// other outcome nothing is converted.
xz_result bcj_decode_run(bcj_decoder* bcj, lzma2_decoder* lzma2, xz_buffers* b);

// Converts the BL words among `size` bytes at `bytes`, which start at block
// offset bcj->position; returns the bytes covered (size rounded down to a
// multiple of 4). Words are taken at multiples of 4 from the block's start.
uint32_t arm_branch_filter_decode(const bcj_decoder* bcj, uint8_t* bytes, uint32_t size);
