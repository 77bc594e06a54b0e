// Table-driven CRC-32, one table lookup per byte (see xz/crc32.h).
//
// A byte-wise table CRC is one long chain of dependent loads: each step
// needs the previous one's result. Long runs (a block's Check covers the
// whole block) are therefore cut into four equal segments whose CRCs are
// computed side by side, four independent chains, and then joined with the
// CRC's linearity: for data A then B,
//
//     crc(A B) = crc(A) * x^(8 |B|)  mod P   xor   crc(B),
//
// where the product is taken on the polynomials the 32-bit values stand
// for (the pre- and post-complements cancel out). The factor x^(8 |B|) is
// found by repeated squaring, a few thousand instructions once per long run.
//
// On an x86-64 host whose processor has carry-less multiplication
// (PCLMULQDQ, asked at run time) runs of 64 bytes and more are folded 16
// bytes at a time instead (XZ_CRC32_CLMUL, below): some ten times the
// table's speed, which matters where the stored data is large and barely
// compressed. The image, and the host build of its paths, keep the table.
#include "xz/crc32.h"

#include "xz/xz_runtime.h"

#ifndef XZ_CRC32_CLMUL
#if defined(__x86_64__) && !defined(KELVO_IMAGE)
#define XZ_CRC32_CLMUL 1
#else
#define XZ_CRC32_CLMUL 0
#endif
#endif

#if XZ_CRC32_CLMUL
#include <immintrin.h>
#endif

namespace {

// The reflected polynomial: bit 31 stands for x^0, bit 0 for x^31.
constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;
constexpr uint32_t CRC32_X0 = 0x80000000u;  // the polynomial 1
constexpr uint32_t CRC32_X8 = CRC32_X0 >> 8;  // x^8, one byte's shift

// Below this length the four-way split does not pay for joining the parts.
constexpr uint32_t CRC32_SPLIT_MIN = 16 * 1024;

// The 32-bit little-endian word at p, which is 4-byte aligned: one load
// (the image's cores fault on unaligned word loads, so words are only read
// at aligned addresses).
inline uint32_t load_aligned_le32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t word;
    __builtin_memcpy(&word, __builtin_assume_aligned(p, 4), 4);
    return word;
#else
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
#endif
}

inline bool word_aligned(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// One table step: the byte b enters, the low byte of c leaves.
inline uint32_t crc32_byte_step(const uint32_t* table, uint32_t c, uint8_t b) {
    return table[(c ^ b) & 0xFF] ^ (c >> 8);
}

// Four table steps: the low byte of c leaves, each time.
inline uint32_t crc32_word_steps(const uint32_t* table, uint32_t c) {
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
    return table[c & 0xFF] ^ (c >> 8);
}

// The register c (not complemented) carried over `length` bytes. A 32-bit
// word at a time is exclusive-ored in, then its four bytes leave one table
// step each; the bytes before the first word boundary and after the last
// go one at a time.
uint32_t crc32_run(const uint32_t* table, const uint8_t* data, uint32_t length, uint32_t c) {
    const uint8_t* const end = data + length;
    while (data != end && !word_aligned(data)) c = crc32_byte_step(table, c, *data++);
    while (end - data >= 4) {
        c = crc32_word_steps(table, c ^ load_aligned_le32(data));
        data += 4;
    }
    while (data != end) c = crc32_byte_step(table, c, *data++);
    return c;
}

// a * b mod P.
constexpr uint32_t crc32_multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = CRC32_X0; m != 0; m >>= 1) {
        if ((a & m) != 0) product ^= b;
        // b times x: one step towards the high powers, reduced by P.
        b = (b & 1) != 0 ? (b >> 1) ^ CRC32_POLYNOMIAL : b >> 1;
    }
    return product;
}

// x^(8 n) mod P, by squaring.
uint32_t crc32_byte_shift(uint32_t n) {
    uint32_t result = CRC32_X0;
    uint32_t power = CRC32_X8;  // x^(8 * 2^k) for the k-th bit of n
    while (n != 0) {
        if ((n & 1) != 0) result = crc32_multiply(result, power);
        power = crc32_multiply(power, power);
        n >>= 1;
    }
    return result;
}

#if XZ_CRC32_CLMUL
// Folding. With the data's bits in the order the CRC takes them, a 16-byte
// load puts the earliest bit in bit 0 of the register: bit k stands for
// x^(127 - k) of that piece's polynomial X, so the low 64 bits hold X's
// high half H (bit i: x^(63 - i)) and the high 64 bits its low half L. The
// piece that lies D bits further on is T. Since everything after T
// multiplies both alike, X may be replaced by X x^D, and modulo P
//
//     X x^D = H x^(64 + D) + L x^D  =  H K(64 + D) + L K(D),
//
// with K(n) = x (x^(n - 1) mod P): of degree at most 32 and no constant
// term, it fits a 64-bit word as bit j for x^(64 - j), which is the CRC
// register's form of x^(n - 1) mod P shifted up by 32. The carry-less
// product of H (bit i: x^(63 - i)) and that word has bit i + j for
// x^(127 - i - j): a 128-bit piece in the loads' form, which joins T by
// exclusive or. So the data shrinks 16 bytes a fold, and the last piece
// left goes through the table (a zero register over 16 bytes is exactly
// X x^32 mod P), then the bytes after it.

// x^n mod P in the register's form (bit 31 for x^0), by squaring.
constexpr uint32_t crc32_x_power(uint32_t n) {
    uint32_t result = CRC32_X0;
    uint32_t power = CRC32_X0 >> 1;  // x^(2^k) for the k-th bit of n
    while (n != 0) {
        if ((n & 1) != 0) result = crc32_multiply(result, power);
        power = crc32_multiply(power, power);
        n >>= 1;
    }
    return result;
}

constexpr uint64_t crc32_fold_constant(uint32_t n) { return uint64_t{crc32_x_power(n - 1)} << 32; }

// Four pieces at a time go 512 bits on; one piece 128 bits on.
constexpr uint64_t CRC32_FOLD_512_HIGH = crc32_fold_constant(64 + 512);
constexpr uint64_t CRC32_FOLD_512_LOW = crc32_fold_constant(512);
constexpr uint64_t CRC32_FOLD_128_HIGH = crc32_fold_constant(64 + 128);
constexpr uint64_t CRC32_FOLD_128_LOW = crc32_fold_constant(128);
static_assert(CRC32_FOLD_128_LOW == uint64_t{0x9BA54C6Fu} << 32);  // x^127 mod P

// Runs of at least this many bytes are folded: four pieces to start with.
constexpr uint32_t CRC32_CLMUL_MIN = 64;

__attribute__((target("pclmul"))) inline __m128i crc32_fold(__m128i x, __m128i constants, __m128i next) {
    // H times the constant in the low half, L times the one in the high half.
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

inline __m128i crc32_load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The register c (not complemented) carried over `length` (at least
// CRC32_CLMUL_MIN) bytes.
__attribute__((target("pclmul"))) uint32_t crc32_clmul_run(const uint32_t* table, const uint8_t* data,
                                                            uint32_t length, uint32_t c) {
    const uint8_t* const end = data + length;
    const __m128i by_512 = _mm_set_epi64x(static_cast<long long>(CRC32_FOLD_512_LOW),
                                          static_cast<long long>(CRC32_FOLD_512_HIGH));
    const __m128i by_128 = _mm_set_epi64x(static_cast<long long>(CRC32_FOLD_128_LOW),
                                          static_cast<long long>(CRC32_FOLD_128_HIGH));
    // The register stands for bits still to be multiplied by x^32 ahead of
    // the data: it joins the first 32 bits of the data.
    __m128i x0 = _mm_xor_si128(crc32_load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = crc32_load(data + 16);
    __m128i x2 = crc32_load(data + 32);
    __m128i x3 = crc32_load(data + 48);
    data += 64;
    while (end - data >= 64) {
        x0 = crc32_fold(x0, by_512, crc32_load(data));
        x1 = crc32_fold(x1, by_512, crc32_load(data + 16));
        x2 = crc32_fold(x2, by_512, crc32_load(data + 32));
        x3 = crc32_fold(x3, by_512, crc32_load(data + 48));
        data += 64;
    }
    __m128i x = crc32_fold(crc32_fold(crc32_fold(x0, by_128, x1), by_128, x2), by_128, x3);
    for (; end - data >= 16; data += 16) x = crc32_fold(x, by_128, crc32_load(data));
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return crc32_run(table, data, static_cast<uint32_t>(end - data), crc32_run(table, last, 16, 0));
}
#endif

}  // namespace

void crc32_init_table() {
    uint32_t* table = crc32_table_words();
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? CRC32_POLYNOMIAL : 0);
        table[i] = c;
    }
}

uint32_t crc32_update(const uint8_t* data, uint32_t length, uint32_t crc) {
    if (length == 0) return crc;
    const uint32_t* table = crc32_table_words();
#if XZ_CRC32_CLMUL
    if (length >= CRC32_CLMUL_MIN && __builtin_cpu_supports("pclmul")) {
        return ~crc32_clmul_run(table, data, length, ~crc);
    }
#endif
    if (length < CRC32_SPLIT_MIN) return ~crc32_run(table, data, length, ~crc);

    // Up to the first word boundary one byte at a time, then four segments
    // of `part` bytes (a multiple of 8: two words of each segment per
    // turn), then the rest. The first segment continues from crc; the
    // others start afresh.
    uint32_t c0 = ~crc;
    const uint32_t head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(data)) & 3;
    c0 = crc32_run(table, data, head, c0);
    data += head;
    length -= head;
    const uint32_t part = (length / 4) & ~7u;
    const uint8_t* p0 = data;
    const uint8_t* const p0_end = data + part;
    uint32_t c1 = ~0u;
    uint32_t c2 = ~0u;
    uint32_t c3 = ~0u;
    while (p0 != p0_end) {
        c0 = crc32_word_steps(table, c0 ^ load_aligned_le32(p0));
        c1 = crc32_word_steps(table, c1 ^ load_aligned_le32(p0 + part));
        c2 = crc32_word_steps(table, c2 ^ load_aligned_le32(p0 + 2 * part));
        c3 = crc32_word_steps(table, c3 ^ load_aligned_le32(p0 + 3 * part));
        c0 = crc32_word_steps(table, c0 ^ load_aligned_le32(p0 + 4));
        c1 = crc32_word_steps(table, c1 ^ load_aligned_le32(p0 + part + 4));
        c2 = crc32_word_steps(table, c2 ^ load_aligned_le32(p0 + 2 * part + 4));
        c3 = crc32_word_steps(table, c3 ^ load_aligned_le32(p0 + 3 * part + 4));
        p0 += 8;
    }
    const uint32_t shift = crc32_byte_shift(part);
    uint32_t joined = crc32_multiply(~c0, shift) ^ ~c1;
    joined = crc32_multiply(joined, shift) ^ ~c2;
    joined = crc32_multiply(joined, shift) ^ ~c3;
    return ~crc32_run(table, data + 4 * part, length - 4 * part, ~joined);
}
