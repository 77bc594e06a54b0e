// ARM branch filter layer (see xz/bcj_arm.h).
#include "xz/bcj_arm.h"

#include "xz/xz_runtime.h"

namespace {

// The top byte of a little-endian A32 "BL" with condition AL.
constexpr uint8_t ARM_BL_ALWAYS = 0xEB;
// A branch at address p counts its offset from p + 8.
constexpr uint32_t ARM_PC_AHEAD = 8;

}  // namespace

bcj_decoder* bcj_decoder_create(bool single_call) {
    auto* bcj = static_cast<bcj_decoder*>(boot_heap_alloc(static_cast<int32_t>(sizeof(bcj_decoder))));
    if (bcj == nullptr) return nullptr;
    bcj->single_call = single_call;
    return bcj;
}

xz_result bcj_select_filter(bcj_decoder* bcj, uint8_t filter_id) {
    if (filter_id != XZ_FILTER_ARM) return XZ_RESULT_BAD_OPTIONS;
    bcj->filter_id = filter_id;
    bcj->last_result = XZ_RESULT_OK;
    bcj->position = 0;
    return XZ_RESULT_OK;
}

namespace {

// Converts the BL word at block offset `at` (its top byte already tested).
inline void convert_bl(uint8_t* word, uint32_t at) {
    // Byte by byte: the output need not be word aligned.
    const uint32_t field = word[0] | (static_cast<uint32_t>(word[1]) << 8) |
                           (static_cast<uint32_t>(word[2]) << 16);
    const uint32_t offset = (field << 2) - (at + ARM_PC_AHEAD);
    word[0] = static_cast<uint8_t>(offset >> 2);
    word[1] = static_cast<uint8_t>(offset >> 10);
    word[2] = static_cast<uint8_t>(offset >> 18);
}

}  // namespace

uint32_t arm_branch_filter_decode(const bcj_decoder* bcj, uint8_t* bytes, uint32_t size) {
    const uint32_t covered = size & ~3u;
    const uint32_t position = bcj->position;
    uint32_t i = 0;
    // Most words are not BLs: eight top bytes are tested per turn.
#define BCJ_TEST_WORD(k) \
    if (bytes[i + (k) + 3] == ARM_BL_ALWAYS) convert_bl(bytes + i + (k), position + i + (k))
    for (; i + 32 <= covered; i += 32) {
        BCJ_TEST_WORD(0);
        BCJ_TEST_WORD(4);
        BCJ_TEST_WORD(8);
        BCJ_TEST_WORD(12);
        BCJ_TEST_WORD(16);
        BCJ_TEST_WORD(20);
        BCJ_TEST_WORD(24);
        BCJ_TEST_WORD(28);
    }
#undef BCJ_TEST_WORD
    for (; i < covered; i += 4) {
        if (bytes[i + 3] == ARM_BL_ALWAYS) convert_bl(bytes + i, position + i);
    }
    return covered;
}

xz_result bcj_decode_run(bcj_decoder* bcj, lzma2_decoder* lzma2, xz_buffers* b) {
    const uint32_t start = b->output_pos;
    const xz_result r = lzma2_decode_chunks(lzma2, b);
    bcj->last_result = r;
    if (r == XZ_RESULT_STREAM_END) {
        bcj->position += arm_branch_filter_decode(bcj, b->output + start, b->output_pos - start);
        return r;
    }
    // XZ_RESULT_OK: in single-call mode the block can never be resumed, so
    // nothing is converted and the stream decoder ends the call.
    return r;
}
