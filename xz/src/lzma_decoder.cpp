// LZMA symbol decoder (see xz/lzma_decoder.h).
//
// Design. The symbol loop works on local copies of everything it touches
// per symbol (range, code, input pointer, write position, state, rep0-rep3)
// so that they live in registers, and writes them back once when it stops.
// The range decoder's operations are inline functions over those copies.
// Single-call mode only: the dictionary is the output area, write_pos never
// wraps, and a match is copied straight from earlier output to its place,
// so every decoded byte is written once. With no wrap, valid_size always
// equals write_pos; the distance test therefore checks rep0 against the
// write position and the dictionary size.
//
// Input bound. The loop tests `in <= in_limit` once per symbol; the chunk
// layer guarantees LZMA_INPUT_MARGIN readable bytes from the limit on. One
// symbol normalises at most 20 times (a match with the longest length and
// a 26-bit direct distance), and the final normalisation reads one more.
#include "xz/lzma2.h"

namespace {

constexpr uint32_t RC_TOP = 1u << 24;
constexpr uint32_t RC_PROBABILITY_BITS = 11;
constexpr uint32_t RC_PROBABILITY_ONE = 1u << RC_PROBABILITY_BITS;  // 2048
constexpr uint32_t RC_MOVE_BITS = 5;

constexpr uint32_t LZMA_LITERAL_STATES = 7;  // states below this follow a literal
constexpr uint32_t LZMA_MATCH_LEN_MIN = 2;
constexpr uint32_t LZMA_DIST_STATES = 4;
constexpr uint32_t LZMA_DIST_MODEL_START = 4;  // first slot with extra bits
constexpr uint32_t LZMA_DIST_MODEL_END = 14;   // first slot with direct bits
constexpr uint32_t LZMA_ALIGN_BITS = 4;

// The range decoder's hot fields, as locals of the symbol loop.
struct rc_local {
    uint32_t range;
    uint32_t code;
    const uint8_t* in;
};

#define XZ_INLINE inline __attribute__((always_inline))

XZ_INLINE void rc_normalize(rc_local& rc) {
    if (rc.range < RC_TOP) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.in++;
    }
}

// One bit with the adaptive probability *p; true for a 1.
XZ_INLINE bool rc_bit(rc_local& rc, uint16_t* p) {
    rc_normalize(rc);
    const uint32_t prob = *p;
    const uint32_t bound = (rc.range >> RC_PROBABILITY_BITS) * prob;
    if (rc.code < bound) {
        rc.range = bound;
        *p = static_cast<uint16_t>(prob + ((RC_PROBABILITY_ONE - prob) >> RC_MOVE_BITS));
        return false;
    }
    rc.range -= bound;
    rc.code -= bound;
    *p = static_cast<uint16_t>(prob - (prob >> RC_MOVE_BITS));
    return true;
}

// A bit tree of `bits` bits over probs[1 .. 2^bits - 1]; the value.
template <uint32_t bits>
XZ_INLINE uint32_t rc_tree(rc_local& rc, uint16_t* probs) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; ++i) m = (m << 1) + (rc_bit(rc, probs + m) ? 1u : 0u);
    return m - (1u << bits);
}

// A reverse bit tree of `bits` bits (least significant bit first).
XZ_INLINE uint32_t rc_reverse_tree(rc_local& rc, uint16_t* probs, uint32_t bits) {
    uint32_t m = 1;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t bit = rc_bit(rc, probs + m) ? 1u : 0u;
        m = (m << 1) + bit;
        value |= bit << i;
    }
    return value;
}

// `count` bits of fixed probability one half, most significant first.
XZ_INLINE uint32_t rc_direct(rc_local& rc, uint32_t count) {
    uint32_t value = 0;
    do {
        rc_normalize(rc);
        rc.range >>= 1;
        const uint32_t bit = rc.code >= rc.range ? 1u : 0u;
        rc.code -= rc.range & (0u - bit);
        value = (value << 1) + bit;
    } while (--count != 0);
    return value;
}

// A plain literal: an 8-bit tree over the coder.
XZ_INLINE uint32_t decode_literal(rc_local& rc, uint16_t* coder) {
    uint32_t m = 1;
    do {
        m = (m << 1) + (rc_bit(rc, coder + m) ? 1u : 0u);
    } while (m < 0x100);
    return m & 0xFF;
}

// A matched literal: while the decoded bits agree with the byte at rep0,
// its next bit selects one of two further sets of probabilities.
XZ_INLINE uint32_t decode_matched_literal(rc_local& rc, uint16_t* coder, uint32_t match_byte) {
    uint32_t m = 1;
    uint32_t offset = 0x100;
    match_byte <<= 1;
    do {
        const uint32_t match_bit = match_byte & offset;
        match_byte <<= 1;
        const uint32_t bit = rc_bit(rc, coder + offset + match_bit + m) ? 1u : 0u;
        m = (m << 1) + bit;
        // Keep the offset while the bits agree; drop to 0 on the first
        // disagreement, after which the plain probabilities are used.
        offset &= bit != 0 ? match_bit : ~match_bit;
    } while (m < 0x100);
    return m & 0xFF;
}

// A match length (2..273) from one of the two length coders.
XZ_INLINE uint32_t decode_length(rc_local& rc, uint16_t* coder, uint32_t pos_state) {
    if (!rc_bit(rc, coder + LZMA_LEN_CHOICE)) {
        return LZMA_MATCH_LEN_MIN + rc_tree<3>(rc, coder + LZMA_LEN_LOW + pos_state * 8);
    }
    if (!rc_bit(rc, coder + LZMA_LEN_CHOICE2)) {
        return LZMA_MATCH_LEN_MIN + 8 + rc_tree<3>(rc, coder + LZMA_LEN_MID + pos_state * 8);
    }
    return LZMA_MATCH_LEN_MIN + 16 + rc_tree<8>(rc, coder + LZMA_LEN_HIGH);
}

// The distance - 1 of a match of length `len`.
XZ_INLINE uint32_t decode_distance(rc_local& rc, uint16_t* probs, uint32_t len) {
    const uint32_t dist_state = len < LZMA_MATCH_LEN_MIN + LZMA_DIST_STATES
                                    ? len - LZMA_MATCH_LEN_MIN
                                    : LZMA_DIST_STATES - 1;
    const uint32_t slot = rc_tree<6>(rc, probs + LZMA_POS_SLOT + dist_state * 64);
    if (slot < LZMA_DIST_MODEL_START) return slot;
    const uint32_t bits = (slot >> 1) - 1;
    uint32_t dist = (2u | (slot & 1u)) << bits;
    if (slot < LZMA_DIST_MODEL_END) {
        return dist + rc_reverse_tree(rc, probs + LZMA_POS_DECODERS + dist - slot - 1, bits);
    }
    dist += rc_direct(rc, bits - LZMA_ALIGN_BITS) << LZMA_ALIGN_BITS;
    return dist + rc_reverse_tree(rc, probs + LZMA_ALIGN, LZMA_ALIGN_BITS);
}

XZ_INLINE uint32_t state_after_literal(uint32_t state) {
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

// Copies min(limit - pos, len) bytes of a match at distance rep0 + 1 byte by
// byte, so that an overlapping match repeats its pattern; returns the new
// write position and leaves the rest of the match in len.
XZ_INLINE uint32_t copy_match(uint8_t* buf, uint32_t pos, uint32_t limit, uint32_t& len, uint32_t rep0) {
    uint32_t n = limit - pos;
    if (n > len) n = len;
    len -= n;
    uint8_t* dst = buf + pos;
    const uint8_t* src = dst - rep0 - 1;
    const uint8_t* const end = dst + n;
    do {
        *dst++ = *src++;
    } while (dst != end);
    return pos + n;
}

}  // namespace

bool lzma_decode_symbols(lzma2_decoder* s) {
    lzma_dictionary& dict = s->dict;
    lzma_state& lz = s->lzma;
    uint8_t* const buf = dict.buffer;
    const uint32_t limit = dict.write_limit;
    uint32_t pos = dict.write_pos;
    rc_local rc{s->rc.range, s->rc.code, s->rc.input + s->rc.input_pos};
    bool ok = true;

    if (pos < limit && lz.pending_length > 0) {
        // The rest of a match cut off by the last pass's limit; its distance
        // was tested when it was decoded.
        pos = copy_match(buf, pos, limit, lz.pending_length, lz.rep0);
    }

    if (pos < limit) {
        const uint8_t* const in_limit = s->rc.input + s->rc.input_limit;
        uint16_t* const probs = s->probabilities;
        const uint32_t pos_mask = lz.position_mask;
        const uint32_t lit_pos_mask = lz.literal_position_mask;
        const uint32_t lc = lz.lc;
        const uint32_t dict_size = dict.size;
        uint32_t state = lz.state;
        uint32_t rep0 = lz.rep0;
        uint32_t rep1 = lz.rep1;
        uint32_t rep2 = lz.rep2;
        uint32_t rep3 = lz.rep3;
        uint32_t len = 0;

        while (rc.in <= in_limit) {
            const uint32_t pos_state = pos & pos_mask;
            if (!rc_bit(rc, probs + LZMA_IS_MATCH + state * LZMA_POS_STATES_MAX + pos_state)) {
                // Literal, its coder chosen by position and previous byte.
                const uint32_t prev = pos != 0 ? buf[pos - 1] : 0;
                uint16_t* coder = probs + LZMA_LITERAL +
                                  LZMA_LITERAL_CODER_SIZE * (((pos & lit_pos_mask) << lc) + (prev >> (8 - lc)));
                uint32_t byte;
                if (state < LZMA_LITERAL_STATES) {
                    byte = decode_literal(rc, coder);
                } else {
                    // After a match rep0 < pos holds, so the byte exists.
                    byte = decode_matched_literal(rc, coder, buf[pos - rep0 - 1]);
                }
                buf[pos++] = static_cast<uint8_t>(byte);
                state = state_after_literal(state);
                if (pos >= limit) break;
                continue;
            }
            if (!rc_bit(rc, probs + LZMA_IS_REP + state)) {
                // Match: a new distance.
                state = state < LZMA_LITERAL_STATES ? 7 : 10;
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                len = decode_length(rc, probs + LZMA_LEN_DECODER, pos_state);
                rep0 = decode_distance(rc, probs, len);
            } else if (!rc_bit(rc, probs + LZMA_IS_REP_G0 + state)) {
                if (!rc_bit(rc, probs + LZMA_IS_REP0_LONG + state * LZMA_POS_STATES_MAX + pos_state)) {
                    // Short rep: one byte at rep0.
                    state = state < LZMA_LITERAL_STATES ? 9 : 11;
                    len = 1;
                } else {
                    state = state < LZMA_LITERAL_STATES ? 8 : 11;
                    len = decode_length(rc, probs + LZMA_REP_LEN_DECODER, pos_state);
                }
            } else {
                uint32_t dist;
                if (!rc_bit(rc, probs + LZMA_IS_REP_G1 + state)) {
                    dist = rep1;
                } else {
                    if (!rc_bit(rc, probs + LZMA_IS_REP_G2 + state)) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
                state = state < LZMA_LITERAL_STATES ? 8 : 11;
                len = decode_length(rc, probs + LZMA_REP_LEN_DECODER, pos_state);
            }
            // A distance must reach no further back than the first byte
            // written since the dictionary reset, nor beyond the dictionary
            // size; the end marker (rep0 all ones) fails too.
            if (rep0 >= pos || rep0 >= dict_size) {
                ok = false;
                break;
            }
            pos = copy_match(buf, pos, limit, len, rep0);
            if (pos >= limit) break;
        }

        lz.state = state;
        lz.rep0 = rep0;
        lz.rep1 = rep1;
        lz.rep2 = rep2;
        lz.rep3 = rep3;
        lz.pending_length = len;
    }

    if (ok) rc_normalize(rc);
    s->rc.range = rc.range;
    s->rc.code = rc.code;
    s->rc.input_pos = static_cast<uint32_t>(rc.in - s->rc.input);
    dict.write_pos = pos;
    if (dict.valid_size < pos) dict.valid_size = pos;
    return ok;
}
