// A symbol-level LZMA encoder for the decoder's tests: the test names the
// symbols (a literal, a match of a length and distance, a rep, a short rep)
// and gets the range-coded bytes an LZMA chunk carries. It models the same
// probabilities and states as the decoder, so any sequence can be built,
// invalid distances included, to reach the cases a real encoder never
// writes. It also keeps the bytes a decoder should produce.
#pragma once

#include <stdint.h>

#include <vector>

namespace xzt {

class lzma_test_encoder {
public:
    lzma_test_encoder(uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2);

    // A literal byte (a matched literal after a match or rep).
    void literal(uint8_t byte);
    void literals(const std::vector<uint8_t>& data);
    // A match of `len` (2..273) bytes at `distance` (1 or more; rep0 =
    // distance - 1). The distance is not checked against what was written.
    void match(uint32_t len, uint32_t distance);
    // A rep match of `len` bytes with rep0..rep3 (`which`).
    void rep(uint32_t which, uint32_t len);
    // One byte at rep0.
    void short_rep();

    // Flushes the range coder: the chunk's data (its first five bytes are
    // the range coder initialisation). The model carries on, as it does in
    // the next chunk of an LZMA2 stream that does not reset the state; the
    // range coder starts afresh.
    std::vector<uint8_t> finish_chunk();

    // The bytes produced since the dictionary reset (those that the valid
    // symbols so far decode to).
    const std::vector<uint8_t>& output() const { return history_; }
    // Bytes produced since the last finish_chunk.
    uint32_t chunk_output() const { return static_cast<uint32_t>(history_.size()) - chunk_start_; }

    // A state reset (the LZMA2 chunks 0xA0 and above): state, reps and
    // probabilities back to their start.
    void reset_state();
    // Adds bytes to the dictionary without coding them (an uncompressed chunk).
    void append_uncompressed(const std::vector<uint8_t>& data);

private:
    void bit(uint16_t* prob, uint32_t b);
    void direct_bits(uint32_t value, uint32_t count);
    void tree(uint16_t* probs, uint32_t bits, uint32_t value);
    void reverse_tree(uint16_t* probs, uint32_t bits, uint32_t value);
    void length(uint16_t* coder, uint32_t len, uint32_t pos_state);
    void shift_low();
    void copy(uint32_t len, uint32_t rep0);

    uint32_t lc_, lp_, pb_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {0, 0, 0, 0};
    std::vector<uint16_t> probs_;
    std::vector<uint8_t> history_;
    uint32_t chunk_start_ = 0;

    // Range encoder.
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    std::vector<uint8_t> out_;
};

}  // namespace xzt
