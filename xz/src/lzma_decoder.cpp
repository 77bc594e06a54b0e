// LZMA symbol decoder (see xz/lzma_decoder.h).
//
// Design. The symbol loop works on local copies of everything it touches
// per symbol (range, code, input pointer, write position, state, rep0-rep3)
// so that they live in registers, and writes them back once when it stops;
// the range decoder's operations are macros over those locals. The trees
// are unrolled. The bits of literals and of the other trees are the least
// predictable: where selection is cheap (XZ_SELECT_BITS) they are decoded
// without a branch, each step loading both probabilities that may come
// next before its bit is known; elsewhere (A32) each bit branches. Either
// way a matched literal leaves its special probabilities at the first bit
// that disagrees with the match byte (one branch, with selection) and
// finishes in the plain tree's code. Single-call mode only: the dictionary is the output area,
// write_pos never wraps, and a match is copied straight from earlier output
// to its place, so every decoded byte is written once. With no wrap,
// valid_size always equals write_pos; the distance test therefore checks
// rep0 against the write position and the dictionary size. The previous
// byte, the literal context, is carried in a local too: the literal that
// writes it or the match that ends with it sets it.
//
// Cost. The loop's registers are few for what it holds (on A32 and x86-64
// alike), and most of its instructions are range-decoder bits; the code is
// shaped for the instructions the compilers make of it: the normalisation
// (needed before few bits) is a branch out of line, a bit's compare is kept
// apart from its subtraction (RC_BIT), direct bits go in unrolled batches
// without a normalisation test each, reverse trees are unrolled per length,
// and a match that fits whole before the pass's limit is copied in groups
// that may run a little past its end (copy_whole_match).
//
// Input bound. The loop tests `in <= in_limit` once per symbol; the chunk
// layer guarantees LZMA_INPUT_MARGIN readable bytes from the limit on. A
// probability bit shrinks the range by at most 2048/31 (about 6.05 bits), a
// direct bit by half, and every byte read widens it by 8 bits: the longest
// symbol (22 probability bits and 26 direct bits, some 159 bits of range)
// reads at most 20 bytes from a range of at least 2^24, and the final
// normalisation one more.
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

#define XZ_INLINE inline __attribute__((always_inline))

// The range decoder's operations, as macros over the symbol loop's locals
// `range`, `code` and `in`, so that they stay in registers. Normalisation
// comes before each bit; nothing here tests the input bound. It is needed
// before few bits, so it is a branch to code out of line: the empty
// statement in it keeps GCC from making it three conditionally executed
// A32 instructions, which cost their count before every bit.
#define RC_NORMALIZE()                                \
    do {                                              \
        if (__builtin_expect(range < RC_TOP, 0)) {    \
            __asm__("" : "+r"(range));                \
            range <<= 8;                              \
            code = (code << 8) | *in++;               \
        }                                             \
    } while (0)

// The update of a probability v after a 0 bit, (2048 - v) >> 5. Elsewhere
// than on A32 it is written as -((v - 2017) >> 5) with an arithmetic shift:
// the same for every v from 0 to 2048, one instruction shorter there. A32
// does the plain form in two (a reverse subtract from the immediate 2048,
// then an add with the shift folded in), where 2017 is no immediate and
// would take three.
XZ_INLINE uint32_t rc_zero_step(uint32_t v) {
#if defined(__arm__)
    return (RC_PROBABILITY_ONE - v) >> RC_MOVE_BITS;
#else
    return static_cast<uint32_t>(-(static_cast<int32_t>(v - (RC_PROBABILITY_ONE - 31)) >> RC_MOVE_BITS));
#endif
}

// An empty statement after which the compiler knows nothing of `value`
// (it stays where it is; no instruction is made). Used where what the
// compiler would derive from how the value was computed makes worse code.
#define XZ_OPAQUE(value) __asm__("" : "+r"(value))
#define XZ_STEPPED(src, dst) __asm__("" : "+r"(src), "+r"(dst))

// One bit with the adaptive probability at `prob`: runs `on_zero` or
// `on_one`. `code` is made opaque in the 1 branch, before `code -= bound`:
// otherwise the compiler computes code - bound ahead of the branch into a
// second register, to serve as the comparison too, and moves it back into
// `code` afterwards, where a compare and two subtractions in place are
// cheaper.
#define RC_BIT(prob, on_zero, on_one)                                                       \
    do {                                                                                    \
        uint16_t* const p_ = (prob);                                                        \
        RC_NORMALIZE();                                                                     \
        const uint32_t v_ = *p_;                                                            \
        const uint32_t bound_ = (range >> RC_PROBABILITY_BITS) * v_;                        \
        if (code < bound_) {                                                                \
            range = bound_;                                                                 \
            *p_ = static_cast<uint16_t>(v_ + rc_zero_step(v_));                             \
            on_zero;                                                                        \
        } else {                                                                            \
            XZ_OPAQUE(code);                                                                \
            range -= bound_;                                                                \
            code -= bound_;                                                                 \
            *p_ = static_cast<uint16_t>(v_ - (v_ >> RC_MOVE_BITS));                         \
            on_one;                                                                         \
        }                                                                                   \
    } while (0)

// One step of a bit tree: m becomes 2m + bit.
#define RC_TREE_STEP(probs, m) RC_BIT((probs) + (m), (m) <<= 1, (m) = ((m) << 1) + 1)

// Whether literals and the length, slot and reverse trees are decoded
// without a branch on each bit: both outcomes are computed and one is
// selected (conditional moves). On x86-64 and AArch64 that saves the
// mispredicted branches of bits whose outcome is unpredictable, at a few
// more instructions each. On A32 the selection is
// conditional execution, which costs two or three instructions per bit
// more than the branch, whether they execute or not; the image's cores are
// often in order, and the boot's cost is measured in instructions there,
// so A32 keeps the branches.
#ifndef XZ_SELECT_BITS
#if defined(__arm__)
#define XZ_SELECT_BITS 0
#else
#define XZ_SELECT_BITS 1
#endif
#endif

// One bit with the adaptive probability v, already loaded from p, without
// a branch: `one` (a bool) receives it.
#define RC_BIT_SELECT(p, v, one)                                                                 \
    do {                                                                                         \
        RC_NORMALIZE();                                                                          \
        const uint32_t bound_ = (range >> RC_PROBABILITY_BITS) * (v);                            \
        (one) = code >= bound_;                                                                  \
        range = (one) ? range - bound_ : bound_;                                                 \
        code = (one) ? code - bound_ : code;                                                     \
        *(p) = static_cast<uint16_t>((one) ? (v) - ((v) >> RC_MOVE_BITS) : (v) + rc_zero_step(v)); \
    } while (0)

// By selection, a tree's bits form one chain, each bit's probability found
// only once the bit before it is known: a load and the multiply, compare
// and selections of the bit on every link. Each step below therefore loads
// both probabilities that may come next (the node's two children) before
// its bit is decoded, and the bit only selects one of them, taking the load
// off the chain. Tree indices only grow along a path, so a value loaded
// ahead is never one that a step still updates. The last bit loads nothing
// ahead (its children would lie past the tree). XZ_OPAQUE keeps the
// compiler from turning the selection of the two loaded values back into
// one load from a selected address.
//
// One step of a tree: p and v are the probability at m, which becomes
// 2m + bit.
#define TREE_STEP_AHEAD(tree, m, p, v)           \
    do {                                         \
        uint16_t* const p0_ = (tree) + 2 * (m);  \
        uint32_t v0_ = p0_[0];                   \
        uint32_t v1_ = p0_[1];                   \
        XZ_OPAQUE(v0_);                          \
        XZ_OPAQUE(v1_);                          \
        bool one_;                               \
        RC_BIT_SELECT(p, v, one_);               \
        (m) = 2 * (m) + one_;                    \
        (p) = p0_ + one_;                        \
        (v) = one_ ? v1_ : v0_;                  \
    } while (0)

#define TREE_STEP_LAST(m, p, v)    \
    do {                           \
        bool one_;                 \
        RC_BIT_SELECT(p, v, one_); \
        (m) = 2 * (m) + one_;      \
    } while (0)

// A tree of n bits (a constant), m from 1 to 2^n plus the bits.
#define TREE_AHEAD(tree, m, n)                             \
    do {                                                   \
        uint16_t* p_t_ = (tree) + 1;                       \
        uint32_t v_t_ = *p_t_;                             \
        XZ_UNROLL for (int i_ = 1; i_ < (n); ++i_) {       \
            TREE_STEP_AHEAD(tree, m, p_t_, v_t_);          \
        }                                                  \
        TREE_STEP_LAST(m, p_t_, v_t_);                     \
    } while (0)

// A reverse tree of n bits the same way: the i-th bit goes to bit i of
// value.
#define REVERSE_AHEAD(tree, n, value)                                \
    do {                                                             \
        uint32_t m_r_ = 1;                                           \
        uint16_t* p_r_ = (tree) + 1;                                 \
        uint32_t v_r_ = *p_r_;                                       \
        XZ_UNROLL for (int i_ = 0; i_ < (n) - 1; ++i_) {             \
            TREE_STEP_AHEAD(tree, m_r_, p_r_, v_r_);                 \
            (value) |= (m_r_ & 1) << i_;                             \
        }                                                            \
        TREE_STEP_LAST(m_r_, p_r_, v_r_);                            \
        (value) |= (m_r_ & 1) << ((n) - 1);                          \
    } while (0)

// One step of a reverse bit tree: also adds bit << i to value.
#define RC_REVERSE_STEP(probs, m, value, i) \
    RC_BIT((probs) + (m), (m) <<= 1, ((m) = ((m) << 1) + 1, (value) |= 1u << (i)))

// One direct bit (probability one half) into value, without the
// normalisation: the range halves, and the bit is 1 when the code is at
// least the new range. GCC makes six A32 instructions of the C form (it
// turns the borrow into 0 or 1 before adding it); the four below keep it
// in the carry flag.
#if defined(__arm__) && !defined(__thumb__)
#define RC_DIRECT_BIT(value)                                                                      \
    do {                                                                                          \
        uint32_t rest_;                                                                           \
        __asm__("lsr %[r], %[r], #1\n\t"                                                          \
                "subs %[t], %[c], %[r]\n\t"                                                       \
                "movcs %[c], %[t]\n\t"                                                            \
                "adc %[v], %[v], %[v]"                                                            \
                : [r] "+r"(range), [c] "+r"(code), [v] "+r"(value), [t] "=&r"(rest_)               \
                :                                                                                 \
                : "cc");                                                                          \
    } while (0)
#else
#define RC_DIRECT_BIT(value)                                              \
    do {                                                                  \
        range >>= 1;                                                      \
        uint32_t rest_;                                                   \
        const bool borrow_ = __builtin_sub_overflow(code, range, &rest_); \
        code = borrow_ ? code : rest_;                                    \
        (value) = ((value) << 1) + !borrow_;                              \
    } while (0)
#endif

// One step of a matched literal while its bits agree with match_byte's:
// match_byte is shifted so that bit 8 is the match bit, and the bit is
// decoded at 0x100 + match bit * 0x100 + m. A decoded bit that differs from
// the match bit continues at `plain` with the plain tree.
#define MATCHED_STEP(plain)                                                                 \
    do {                                                                                    \
        match_byte <<= 1;                                                                   \
        const uintptr_t match_bit_ = match_byte & 0x100;                                    \
        RC_BIT(coder + 0x100 + match_bit_ + m, {                                            \
            m <<= 1;                                                                        \
            if (match_bit_ != 0) goto plain;                                                \
        }, {                                                                                \
            m = (m << 1) + 1;                                                               \
            if (match_bit_ == 0) goto plain;                                                \
        });                                                                                 \
    } while (0)

// One step of a matched literal by selection while its bits agree with
// the match byte's, the two probabilities that may come next loaded ahead:
// should the bit agree, the next step's for its match bit; should it not,
// the plain tree's. match_byte is shifted so that bit 7 is this step's
// match bit; p and v are the probability at 0x100 + match bit * 0x100 + m.
// A bit that differs from the match bit continues at `plain` in the plain
// tree, its probability loaded: the one branch of a matched literal, taken
// at most once. On binary data that costs less than selecting each step's
// way through both trees (some 8% of the decoding time); text, whose
// literals part from the match byte sooner, loses a little.
#define MATCHED_STEP_AHEAD(plain)                                                 \
    do {                                                                          \
        const uintptr_t match_bit_ = (match_byte >> 7) & 1;                       \
        match_byte <<= 1;                                                         \
        const uintptr_t next_ = 0x100 + ((match_byte & 0x80) << 1);               \
        uint16_t* const agree_ = coder + next_ + 2 * m + match_bit_;              \
        uint16_t* const differ_ = coder + 2 * m + (match_bit_ ^ 1);               \
        uint32_t agree_v_ = *agree_;                                              \
        uint32_t differ_v_ = *differ_;                                            \
        XZ_OPAQUE(agree_v_);                                                      \
        XZ_OPAQUE(differ_v_);                                                     \
        bool one_;                                                                \
        RC_BIT_SELECT(p, v, one_);                                                \
        m = 2 * m + one_;                                                         \
        if (one_ != match_bit_) {                                                 \
            p = differ_;                                                          \
            v = differ_v_;                                                        \
            goto plain;                                                           \
        }                                                                         \
        p = agree_;                                                               \
        v = agree_v_;                                                             \
    } while (0)

// The state after a literal: 0-3 to 0, 4-9 to state - 3, 10-11 to state - 6.
constexpr uint8_t LZMA_STATE_AFTER_LITERAL[LZMA_STATES] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

// XZ_NO_VECTORIZE keeps the compiler from turning a copy loop into vector
// code with run-time overlap checks, which costs more than it saves on the
// short copies of a match. XZ_NO_UNROLL keeps a loop of a few turns, their
// number unknown, from being unrolled into more code than it runs.
#if defined(__clang__)
#define XZ_NO_VECTORIZE _Pragma("clang loop vectorize(disable) interleave(disable)")
#define XZ_NO_UNROLL _Pragma("clang loop unroll(disable)")
#define XZ_UNROLL _Pragma("clang loop unroll(full)")
#else
#define XZ_NO_VECTORIZE
#define XZ_NO_UNROLL
#define XZ_UNROLL _Pragma("GCC unroll 8")
#endif

// Whether the target reads and writes unaligned 8-byte words cheaply (the
// image's target does not: it is built with -mno-unaligned-access). A build
// may set it to 0 to run the byte copies on the host.
#ifndef XZ_WORD_COPY
#if defined(__x86_64__) || defined(__aarch64__)
#define XZ_WORD_COPY 1
#else
#define XZ_WORD_COPY 0
#endif
#endif

// Copies min(limit - pos, len) bytes of a match at distance rep0 + 1 and
// returns the new write position, leaving the rest of the match in len.
// Nothing is written at or past limit. For the matches copy_whole_match
// leaves: those cut by the limit, near it, or (with word copies) short in
// distance.
//
// Byte by byte where the match overlaps what it writes, so that it repeats
// its pattern. With word copies, a distance of at least 8 is copied eight
// bytes at a time (every word read is already written), the last word
// ending exactly at the match's end; a distance of 1 is a run of one byte.
XZ_INLINE uint32_t copy_match(uint8_t* buf, uint32_t pos, uint32_t limit, uint32_t& len, uint32_t rep0) {
    uint32_t n = limit - pos;
    if (n > len) n = len;
    len -= n;
    uint8_t* dst = buf + pos;
    const uint8_t* src = dst - rep0 - 1;
#if XZ_WORD_COPY
    if (rep0 >= 7 && ((n + 7) & ~7u) <= limit - pos) {
        // Whole words, the last one ending up to 7 bytes past the match but
        // not past limit: those extra bytes lie where this pass writes
        // next, so they are overwritten before anything reads them.
        uint8_t* const end = dst + n;
        XZ_NO_VECTORIZE
        do {
            uint64_t word;
            __builtin_memcpy(&word, src, 8);
            __builtin_memcpy(dst, &word, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
        return pos + n;
    }
    if (n >= 8) {
        if (rep0 >= 7) {
            uint8_t* const last = dst + n - 8;
            XZ_NO_VECTORIZE
            while (dst < last) {
                uint64_t word;
                __builtin_memcpy(&word, src, 8);
                __builtin_memcpy(dst, &word, 8);
                dst += 8;
                src += 8;
            }
            // The last word may cover bytes just copied: they are the same.
            uint64_t word;
            __builtin_memcpy(&word, src - (dst - last), 8);
            __builtin_memcpy(last, &word, 8);
            return pos + n;
        }
        if (rep0 == 0) {
            const uint64_t word = 0x0101010101010101ull * *src;
            uint8_t* const last = dst + n - 8;
            XZ_NO_VECTORIZE
            while (dst < last) {
                __builtin_memcpy(dst, &word, 8);
                dst += 8;
            }
            __builtin_memcpy(last, &word, 8);
            return pos + n;
        }
    }
#endif
    uint8_t* const end = dst + n;
    XZ_NO_VECTORIZE
    do {
        *dst++ = *src++;
    } while (dst != end);
    return pos + n;
}

// The common case of a match: when the whole match fits before limit with
// room to spare, copies it in groups of bytes, the last group running up to
// 15 (word copies) or 3 bytes past its end but not past limit; those extra
// bytes lie where this pass writes next, so they are overwritten before
// anything reads them. Returns the match's end, or nullptr, copying
// nothing, when the match does not fit so.
XZ_INLINE const uint8_t* copy_whole_match(uint8_t* buf, uint32_t pos, uint32_t limit, uint32_t len,
                                          uint32_t rep0) {
    uint8_t* dst = buf + pos;
    const uint8_t* src = dst - rep0 - 1;
    uint8_t* const end = dst + len;
#if XZ_WORD_COPY
    // Two words a turn; a distance of at least 16 means that every word
    // read is already written.
    if (rep0 < 15 || len + 15 > limit - pos) return nullptr;
    XZ_NO_VECTORIZE
    do {
        uint64_t word0;
        uint64_t word1;
        __builtin_memcpy(&word0, src, 8);
        __builtin_memcpy(&word1, src + 8, 8);
        __builtin_memcpy(dst, &word0, 8);
        __builtin_memcpy(dst + 8, &word1, 8);
        dst += 16;
        src += 16;
    } while (dst < end);
#else
    // Four bytes a turn, each read after the byte before it is written, so
    // that an overlapping match repeats its pattern as a byte-at-a-time
    // copy does. The empty statements keep each byte to a load and a store
    // that step their pointers (A32 post-indexed addressing); without them
    // GCC adds the offsets in separate instructions.
    if (len + 3 > limit - pos) return nullptr;
    do {
        *dst++ = *src++;
        XZ_STEPPED(src, dst);
        *dst++ = *src++;
        XZ_STEPPED(src, dst);
        *dst++ = *src++;
        XZ_STEPPED(src, dst);
        *dst++ = *src++;
        XZ_STEPPED(src, dst);
    } while (dst < end);
#endif
    return end;
}

}  // namespace

bool lzma_decode_symbols(lzma2_decoder* s) {
    lzma_dictionary& dict = s->dict;
    lzma_state& lz = s->lzma;
    uint8_t* const buf = dict.buffer;
    const uint32_t limit = dict.write_limit;
    uint32_t pos = dict.write_pos;
    uint32_t range = s->rc.range;
    uint32_t code = s->rc.code;
    const uint8_t* in = s->rc.input + s->rc.input_pos;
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
        // The literal coder is 0x300 * (((pos & lp_mask) << lc) + (prev >> (8 - lc))),
        // computed as (((pos << 8) + prev) & lit_mask) * (3 << lc): the mask
        // keeps the lp low bits of pos and the lc high bits of prev, and the
        // one multiplication stands for the shift by lc and the factor 3.
        const uint32_t lit_mask = 0x100u * (lz.literal_position_mask + 1) - (0x100u >> lz.lc);
        const uint32_t lit_factor = 3u << lz.lc;
        const uint32_t& dict_size = dict.size;
        uint32_t state = lz.state;
        uint32_t rep0 = lz.rep0;
        // rep1-rep3 are used by matches and reps only: they stay in the
        // record, which leaves the registers to the values of every symbol.
        uint32_t& rep1 = lz.rep1;
        uint32_t& rep2 = lz.rep2;
        uint32_t& rep3 = lz.rep3;
        uint32_t len = 0;
        // The byte before write_pos, the literal context; 0 at the start of
        // the dictionary.
        uint32_t prev = pos != 0 ? buf[pos - 1] : 0;

        while (in <= in_limit) {
            const uint32_t pos_state = pos & pos_mask;
            uint16_t* const is_match = probs + LZMA_IS_MATCH + state * LZMA_POS_STATES_MAX + pos_state;
            RC_NORMALIZE();
            {
                const uint32_t v = *is_match;
                const uint32_t bound = (range >> RC_PROBABILITY_BITS) * v;
                if (code < bound) {
                    range = bound;
                    *is_match = static_cast<uint16_t>(v + rc_zero_step(v));
                    // Literal.
                    uint16_t* const coder =
                        probs + LZMA_LITERAL + (((pos << 8) + prev) & lit_mask) * lit_factor;
                    uintptr_t m = 1;
#if XZ_SELECT_BITS
                    uint16_t* p;  // the probability of the bit to decode
                    uint32_t v;   // and its value, loaded ahead
#endif
                    if (state >= LZMA_LITERAL_STATES) {
                        // Matched literal: while the decoded bits agree with
                        // those of the byte at rep0 (which exists: rep0 < pos
                        // after a match), the next bit is decoded with the
                        // probabilities for "match bit 0" or "match bit 1";
                        // from the first disagreement on, the plain ones:
                        // the remaining bits join the plain tree.
#if XZ_SELECT_BITS
                        uintptr_t match_byte = buf[pos - rep0 - 1];
                        p = coder + 0x100 + ((match_byte & 0x80) << 1) + 1;
                        v = *p;
                        MATCHED_STEP_AHEAD(plain_7);
                        MATCHED_STEP_AHEAD(plain_6);
                        MATCHED_STEP_AHEAD(plain_5);
                        MATCHED_STEP_AHEAD(plain_4);
                        MATCHED_STEP_AHEAD(plain_3);
                        MATCHED_STEP_AHEAD(plain_2);
                        MATCHED_STEP_AHEAD(plain_1);
                        TREE_STEP_LAST(m, p, v);
#else
                        uintptr_t match_byte = buf[pos - rep0 - 1];
                        MATCHED_STEP(plain_7);
                        MATCHED_STEP(plain_6);
                        MATCHED_STEP(plain_5);
                        MATCHED_STEP(plain_4);
                        MATCHED_STEP(plain_3);
                        MATCHED_STEP(plain_2);
                        MATCHED_STEP(plain_1);
                        MATCHED_STEP(literal_done);
#endif
                        goto literal_done;
                    }
                    // The plain tree, entered at its first bit or, from a
                    // matched literal, at the bit after the one that
                    // parted from the match byte.
#if XZ_SELECT_BITS
                    p = coder + 1;
                    v = *p;
#define PLAIN_STEP() TREE_STEP_AHEAD(coder, m, p, v)
#define PLAIN_LAST() TREE_STEP_LAST(m, p, v)
#else
#define PLAIN_STEP() RC_TREE_STEP(coder, m)
#define PLAIN_LAST() RC_TREE_STEP(coder, m)
#endif
                    PLAIN_STEP();
                plain_7:
                    PLAIN_STEP();
                plain_6:
                    PLAIN_STEP();
                plain_5:
                    PLAIN_STEP();
                plain_4:
                    PLAIN_STEP();
                plain_3:
                    PLAIN_STEP();
                plain_2:
                    PLAIN_STEP();
                plain_1:
                    PLAIN_LAST();
#undef PLAIN_STEP
#undef PLAIN_LAST
                literal_done:
                    prev = static_cast<uint8_t>(m);
                    buf[pos++] = static_cast<uint8_t>(prev);
                    state = LZMA_STATE_AFTER_LITERAL[state];
                    if (pos >= limit) break;
                    continue;
                }
                range -= bound;
                code -= bound;
                *is_match = static_cast<uint16_t>(v - (v >> RC_MOVE_BITS));
            }

            uint16_t* len_coder;
            bool new_distance = false;
            RC_BIT(probs + LZMA_IS_REP + state, new_distance = true, );
            if (new_distance) {
                // Match: a new distance, decoded after the length.
                state = state < LZMA_LITERAL_STATES ? 7 : 10;
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                len_coder = probs + LZMA_LEN_DECODER;
            } else {
                bool short_rep = false;
                RC_BIT(probs + LZMA_IS_REP_G0 + state,
                       RC_BIT(probs + LZMA_IS_REP0_LONG + state * LZMA_POS_STATES_MAX + pos_state,
                              short_rep = true, ),
                       {
                           uint32_t dist;
                           RC_BIT(probs + LZMA_IS_REP_G1 + state, dist = rep1,
                                  {
                                      RC_BIT(probs + LZMA_IS_REP_G2 + state, dist = rep2,
                                             (dist = rep3, rep3 = rep2));
                                      rep2 = rep1;
                                  });
                           rep1 = rep0;
                           rep0 = dist;
                       });
                if (short_rep) {
                    // One byte at rep0.
                    state = state < LZMA_LITERAL_STATES ? 9 : 11;
                    len = 1;
                    goto test_distance;
                }
                state = state < LZMA_LITERAL_STATES ? 8 : 11;
                len_coder = probs + LZMA_REP_LEN_DECODER;
            }

            {
                // The length: 2-9 low, 10-17 mid, 18-273 high, each tree
                // decoded in its own branch.
                uintptr_t m = 1;
                RC_BIT(len_coder + LZMA_LEN_CHOICE, {
                    uint16_t* const low = len_coder + LZMA_LEN_LOW + pos_state * 8;
#if XZ_SELECT_BITS
                    TREE_AHEAD(low, m, 3);
#else
                    RC_TREE_STEP(low, m);
                    RC_TREE_STEP(low, m);
                    RC_TREE_STEP(low, m);
#endif
                    len = LZMA_MATCH_LEN_MIN - 8 + static_cast<uint32_t>(m);
                }, {
                    RC_BIT(len_coder + LZMA_LEN_CHOICE2, {
                        uint16_t* const mid = len_coder + LZMA_LEN_MID + pos_state * 8;
#if XZ_SELECT_BITS
                        TREE_AHEAD(mid, m, 3);
#else
                        RC_TREE_STEP(mid, m);
                        RC_TREE_STEP(mid, m);
                        RC_TREE_STEP(mid, m);
#endif
                        len = LZMA_MATCH_LEN_MIN + 8 - 8 + static_cast<uint32_t>(m);
                    }, {
                        uint16_t* const high = len_coder + LZMA_LEN_HIGH;
#if XZ_SELECT_BITS
                        TREE_AHEAD(high, m, 8);
#else
                        RC_TREE_STEP(high, m);
                        RC_TREE_STEP(high, m);
                        RC_TREE_STEP(high, m);
                        RC_TREE_STEP(high, m);
                        RC_TREE_STEP(high, m);
                        RC_TREE_STEP(high, m);
                        RC_TREE_STEP(high, m);
                        RC_TREE_STEP(high, m);
#endif
                        len = LZMA_MATCH_LEN_MIN + 16 - 0x100 + static_cast<uint32_t>(m);
                    });
                });
            }

            if (new_distance) {
                // The distance slot, by length: 2, 3, 4, 5 and longer.
                const uint32_t dist_state = len < LZMA_MATCH_LEN_MIN + LZMA_DIST_STATES
                                                ? len - LZMA_MATCH_LEN_MIN
                                                : LZMA_DIST_STATES - 1;
                uint16_t* const slot_tree = probs + LZMA_POS_SLOT + dist_state * 64;
                uint32_t slot = 1;
#if XZ_SELECT_BITS
                TREE_AHEAD(slot_tree, slot, 6);
#else
                RC_TREE_STEP(slot_tree, slot);
                RC_TREE_STEP(slot_tree, slot);
                RC_TREE_STEP(slot_tree, slot);
                RC_TREE_STEP(slot_tree, slot);
                RC_TREE_STEP(slot_tree, slot);
                RC_TREE_STEP(slot_tree, slot);
#endif
                slot -= 64;
                if (slot < LZMA_DIST_MODEL_START) {
                    rep0 = slot;
                } else {
                    const uint32_t bits = (slot >> 1) - 1;
                    uint32_t dist = (2u | (slot & 1u)) << bits;
#if !XZ_SELECT_BITS
                    uintptr_t m = 1;
#endif
                    uint32_t extra = 0;
                    if (slot < LZMA_DIST_MODEL_END) {
                        // Reverse tree from PosDecoders: entry m at
                        // dist - slot - 1 + m; one unrolled run per length.
                        uint16_t* const tree = probs + LZMA_POS_DECODERS + dist - slot - 1;
#if XZ_SELECT_BITS
                        switch (bits) {
                        case 1: REVERSE_AHEAD(tree, 1, extra); break;
                        case 2: REVERSE_AHEAD(tree, 2, extra); break;
                        case 3: REVERSE_AHEAD(tree, 3, extra); break;
                        case 4: REVERSE_AHEAD(tree, 4, extra); break;
                        default: REVERSE_AHEAD(tree, 5, extra); break;
                        }
#else
                        switch (bits) {
                        case 1:
                            RC_REVERSE_STEP(tree, m, extra, 0);
                            break;
                        case 2:
                            RC_REVERSE_STEP(tree, m, extra, 0);
                            RC_REVERSE_STEP(tree, m, extra, 1);
                            break;
                        case 3:
                            RC_REVERSE_STEP(tree, m, extra, 0);
                            RC_REVERSE_STEP(tree, m, extra, 1);
                            RC_REVERSE_STEP(tree, m, extra, 2);
                            break;
                        case 4:
                            RC_REVERSE_STEP(tree, m, extra, 0);
                            RC_REVERSE_STEP(tree, m, extra, 1);
                            RC_REVERSE_STEP(tree, m, extra, 2);
                            RC_REVERSE_STEP(tree, m, extra, 3);
                            break;
                        default:
                            RC_REVERSE_STEP(tree, m, extra, 0);
                            RC_REVERSE_STEP(tree, m, extra, 1);
                            RC_REVERSE_STEP(tree, m, extra, 2);
                            RC_REVERSE_STEP(tree, m, extra, 3);
                            RC_REVERSE_STEP(tree, m, extra, 4);
                            break;
                        }
#endif
                    } else {
                        // Direct bits, then four reverse-tree align bits.
                        // Each direct bit halves the range. Once normalised
                        // (at least 2^24), the range stays at or above 2^24
                        // for n = 8 - clz(range) halvings, 1 to 8, and then
                        // lies in [2^23, 2^24): the bits of that first batch
                        // need no normalisation test, the bit after it
                        // always normalises, and from then on the range
                        // starts each batch with its top bit set, so every
                        // further batch is of 8 bits and ends with a
                        // normalisation too. Each batch is one unrolled run,
                        // entered at its length.
                        uint32_t count = bits - LZMA_ALIGN_BITS;
                        RC_NORMALIZE();
                        uint32_t batch = 8 - static_cast<uint32_t>(__builtin_clz(range));
                        for (;;) {
                            if (batch > count) batch = count;
                            count -= batch;
                            switch (batch) {
                            case 8: RC_DIRECT_BIT(extra); [[fallthrough]];
                            case 7: RC_DIRECT_BIT(extra); [[fallthrough]];
                            case 6: RC_DIRECT_BIT(extra); [[fallthrough]];
                            case 5: RC_DIRECT_BIT(extra); [[fallthrough]];
                            case 4: RC_DIRECT_BIT(extra); [[fallthrough]];
                            case 3: RC_DIRECT_BIT(extra); [[fallthrough]];
                            case 2: RC_DIRECT_BIT(extra); [[fallthrough]];
                            default: RC_DIRECT_BIT(extra);
                            }
                            if (count == 0) break;
                            range <<= 8;
                            code = (code << 8) | *in++;
                            batch = 8;
                        }
                        extra <<= LZMA_ALIGN_BITS;
                        uint16_t* const align = probs + LZMA_ALIGN;
#if XZ_SELECT_BITS
                        REVERSE_AHEAD(align, 4, extra);
#else
                        RC_REVERSE_STEP(align, m, extra, 0);
                        RC_REVERSE_STEP(align, m, extra, 1);
                        RC_REVERSE_STEP(align, m, extra, 2);
                        RC_REVERSE_STEP(align, m, extra, 3);
#endif
                    }
                    rep0 = dist + extra;
                }
            }

        test_distance:
            // A distance must reach no further back than the first byte
            // written since the dictionary reset, nor beyond the dictionary
            // size; the end marker (rep0 all ones) fails too.
            if (rep0 >= pos || rep0 >= dict_size) {
                ok = false;
                break;
            }
            if (const uint8_t* const end = copy_whole_match(buf, pos, limit, len, rep0)) {
                prev = end[-1];
                pos += len;
                len = 0;
                continue;
            }
            pos = copy_match(buf, pos, limit, len, rep0);
            prev = buf[pos - 1];
            if (pos >= limit) break;
        }

        lz.state = state;
        lz.rep0 = rep0;
        lz.pending_length = len;
    }

    if (ok) RC_NORMALIZE();
    s->rc.range = range;
    s->rc.code = code;
    s->rc.input_pos = static_cast<uint32_t>(in - s->rc.input);
    dict.write_pos = pos;
    if (dict.valid_size < pos) dict.valid_size = pos;
    return ok;
}
