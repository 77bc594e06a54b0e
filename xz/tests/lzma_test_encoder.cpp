/*
 * Each symbol method codes its choices through bit() and direct_bits(), picking the adaptive
 * models by state_ and output position, then updates state_, reps_ and history_ so that the next
 * symbol sees the context a decoder would have. Those two narrow low_ and range_, and shift_low()
 * moves settled bytes to out_, which finish_chunk() hands over. The flags must be coded before
 * state_ or history_ changes, because both select the models.
 */
#include "lzma_test_encoder.h"

#include "xz/lzma_decoder.h"

namespace xzt {

namespace {

// Keeping range_ at or above this leaves range_ >> 11 at least 8192, so bound in bit() keeps its
// precision.
constexpr uint32_t TOP = 1u << 24;

}  // namespace

lzma_test_encoder::lzma_test_encoder(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), probs_(LZMA_PROBABILITIES, LZMA_PROBABILITY_INIT) {}

// history_ and the range coder are left alone: a state reset does not empty the dictionary.
void lzma_test_encoder::reset_state() {
    state_ = 0;
    for (uint32_t& r : reps_) r = 0;
    probs_.assign(LZMA_PROBABILITIES, LZMA_PROBABILITY_INIT);
}

void lzma_test_encoder::append_uncompressed(const std::vector<uint8_t>& data) {
    history_.insert(history_.end(), data.begin(), data.end());
    // Stored bytes must not count in chunk_output(), so call this between chunks, not among
    // pending symbols.
    chunk_start_ = static_cast<uint32_t>(history_.size());
}

void lzma_test_encoder::shift_low() {
    // A top byte of 0xFF could still be changed by a later carry, so it is only counted in
    // cache_size_. Once the carry is known, the cached byte and the waiting 0xFFs go out: cache_
    // 0x12, cache_size_ 3 and a carry give 13 00 00.
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t temp = cache_;
        do {
            out_.push_back(static_cast<uint8_t>(temp + carry));
            temp = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

void lzma_test_encoder::bit(uint16_t* prob, uint32_t b) {
    // The 0 bit gets prob/2048 of the range. A prob of 1024 moves to 1056 after a 0 and to 992
    // after a 1.
    const uint32_t bound = (range_ >> 11) * *prob;
    if (b == 0) {
        range_ = bound;
        *prob = static_cast<uint16_t>(*prob + ((2048 - *prob) >> 5));
    } else {
        low_ += bound;
        range_ -= bound;
        *prob = static_cast<uint16_t>(*prob - (*prob >> 5));
    }
    while (range_ < TOP) {
        range_ <<= 8;
        shift_low();
    }
}

void lzma_test_encoder::direct_bits(uint32_t value, uint32_t count) {
    while (count-- > 0) {
        range_ >>= 1;
        if ((value >> count) & 1) low_ += range_;
        while (range_ < TOP) {
            range_ <<= 8;
            shift_low();
        }
    }
}

// Top bit first; m is a leading 1 followed by the bits so far, so each prefix has its own model.
// Value 5 in 3 bits uses nodes 1, 3 and 6.
void lzma_test_encoder::tree(uint16_t* probs, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    for (uint32_t i = bits; i-- > 0;) {
        const uint32_t b = (value >> i) & 1;
        bit(probs + m, b);
        m = (m << 1) + b;
    }
}

void lzma_test_encoder::reverse_tree(uint16_t* probs, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t b = (value >> i) & 1;
        bit(probs + m, b);
        m = (m << 1) + b;
    }
}

// Lengths 2..9, 10..17 and 18..273 take separate trees; 12 is coded as choices 1, 0 and then 2 in
// the mid tree.
void lzma_test_encoder::length(uint16_t* coder, uint32_t len, uint32_t pos_state) {
    if (len < 10) {
        bit(coder + LZMA_LEN_CHOICE, 0);
        tree(coder + LZMA_LEN_LOW + pos_state * 8, 3, len - 2);
    } else if (len < 18) {
        bit(coder + LZMA_LEN_CHOICE, 1);
        bit(coder + LZMA_LEN_CHOICE2, 0);
        tree(coder + LZMA_LEN_MID + pos_state * 8, 3, len - 10);
    } else {
        bit(coder + LZMA_LEN_CHOICE, 1);
        bit(coder + LZMA_LEN_CHOICE2, 1);
        tree(coder + LZMA_LEN_HIGH, 8, len - 18);
    }
}

void lzma_test_encoder::copy(uint32_t len, uint32_t rep0) {
    // Only distances within what was written produce bytes.
    if (rep0 >= history_.size()) return;
    // Byte by byte, since the source may overlap the new bytes: after "ab", rep0 1 and len 5
    // append "ababa".
    for (uint32_t i = 0; i < len; ++i) history_.push_back(history_[history_.size() - rep0 - 1]);
}

void lzma_test_encoder::literal(uint8_t byte) {
    const uint32_t pos = static_cast<uint32_t>(history_.size());
    const uint32_t pos_state = pos & ((1u << pb_) - 1);
    bit(&probs_[LZMA_IS_MATCH + state_ * 16 + pos_state], 0);
    const uint32_t prev = pos == 0 ? 0 : history_[pos - 1];
    // With lc 3, lp 0 and a previous byte of 0x61, the index is 0x61 >> 5 = 3.
    const uint32_t index = ((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_));
    uint16_t* coder = &probs_[LZMA_LITERAL + 0x300 * index];
    if (state_ < 7) {
        tree(coder, 8, byte);
    } else {
        uint32_t match_byte = static_cast<uint32_t>(history_[pos - reps_[0] - 1]) << 1;
        uint32_t offset = 0x100;
        uint32_t m = 1;
        for (int i = 7; i >= 0; --i) {
            const uint32_t b = (byte >> i) & 1;
            const uint32_t match_bit = match_byte & offset;
            match_byte <<= 1;
            bit(coder + offset + match_bit + m, b);
            m = (m << 1) + b;
            // offset stays 0x100 while the coded bits agree with the match byte and drops to 0 at
            // the first difference; the remaining bits then use the plain tree.
            offset = b != 0 ? match_bit : offset & ~match_bit;
        }
    }
    history_.push_back(byte);
    // Literals step back below 7 gradually: 7 goes to 4, 1, then 0.
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
}

void lzma_test_encoder::literals(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) literal(b);
}

void lzma_test_encoder::match(uint32_t len, uint32_t distance) {
    const uint32_t pos = static_cast<uint32_t>(history_.size());
    const uint32_t pos_state = pos & ((1u << pb_) - 1);
    bit(&probs_[LZMA_IS_MATCH + state_ * 16 + pos_state], 1);
    bit(&probs_[LZMA_IS_REP + state_], 0);
    state_ = state_ < 7 ? 7 : 10;
    length(&probs_[LZMA_LEN_DECODER], len, pos_state);
    // Distance 0 wraps to 0xFFFFFFFF, the end marker.
    const uint32_t rep0 = distance - 1;
    const uint32_t dist_state = len < 6 ? len - 2 : 3;
    uint32_t slot;
    if (rep0 < 4) {
        slot = rep0;
    } else {
        uint32_t high = 31;
        while ((rep0 >> high) == 0) --high;
        // The slot holds the top two bits and their place. Distance 1000 gives rep0 999, high 9,
        // slot 19, base 768 and extra 231, sent as 14 in four direct bits and 7 in the align tree.
        slot = 2 * high + ((rep0 >> (high - 1)) & 1);
    }
    tree(&probs_[LZMA_POS_SLOT + dist_state * 64], 6, slot);
    if (slot >= 4) {
        const uint32_t bits = (slot >> 1) - 1;
        const uint32_t base = (2 | (slot & 1)) << bits;
        const uint32_t extra = rep0 - base;
        if (slot < 14) {
            // Tree nodes start at 1, so the -1 lets slot 4 begin at the first model.
            reverse_tree(&probs_[LZMA_POS_DECODERS + base - slot - 1], bits, extra);
        } else {
            direct_bits(extra >> 4, bits - 4);
            reverse_tree(&probs_[LZMA_ALIGN], 4, extra & 15);
        }
    }
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = rep0;
    copy(len, rep0);
}

void lzma_test_encoder::rep(uint32_t which, uint32_t len) {
    const uint32_t pos = static_cast<uint32_t>(history_.size());
    const uint32_t pos_state = pos & ((1u << pb_) - 1);
    bit(&probs_[LZMA_IS_MATCH + state_ * 16 + pos_state], 1);
    bit(&probs_[LZMA_IS_REP + state_], 1);
    if (which == 0) {
        bit(&probs_[LZMA_IS_REP_G0 + state_], 0);
        bit(&probs_[LZMA_IS_REP0_LONG + state_ * 16 + pos_state], 1);
    } else {
        bit(&probs_[LZMA_IS_REP_G0 + state_], 1);
        if (which == 1) {
            bit(&probs_[LZMA_IS_REP_G1 + state_], 0);
        } else {
            bit(&probs_[LZMA_IS_REP_G1 + state_], 1);
            bit(&probs_[LZMA_IS_REP_G2 + state_], which == 2 ? 0 : 1);
        }
        const uint32_t dist = reps_[which];
        // Moves the chosen distance to the front: a, b, c, d with which 2 becomes c, a, b, d.
        for (uint32_t i = which; i > 0; --i) reps_[i] = reps_[i - 1];
        reps_[0] = dist;
    }
    state_ = state_ < 7 ? 8 : 11;
    length(&probs_[LZMA_REP_LEN_DECODER], len, pos_state);
    copy(len, reps_[0]);
}

void lzma_test_encoder::short_rep() {
    const uint32_t pos = static_cast<uint32_t>(history_.size());
    const uint32_t pos_state = pos & ((1u << pb_) - 1);
    bit(&probs_[LZMA_IS_MATCH + state_ * 16 + pos_state], 1);
    bit(&probs_[LZMA_IS_REP + state_], 1);
    bit(&probs_[LZMA_IS_REP_G0 + state_], 0);
    // This 0 means one byte at rep0, so no length follows.
    bit(&probs_[LZMA_IS_REP0_LONG + state_ * 16 + pos_state], 0);
    state_ = state_ < 7 ? 9 : 11;
    copy(1, reps_[0]);
}

std::vector<uint8_t> lzma_test_encoder::finish_chunk() {
    // Five shifts push out the cached byte and the four bytes of low_.
    for (int i = 0; i < 5; ++i) shift_low();
    std::vector<uint8_t> data;
    data.swap(out_);
    low_ = 0;
    range_ = 0xFFFFFFFFu;
    cache_ = 0;
    // One pending zero byte makes the next chunk start with 0.
    cache_size_ = 1;
    // chunk_output() is 0 from here, so read it before calling finish_chunk().
    chunk_start_ = static_cast<uint32_t>(history_.size());
    return data;
}

}  // namespace xzt
