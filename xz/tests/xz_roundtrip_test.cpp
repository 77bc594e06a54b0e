// Round trips against xz-utils (liblzma) as the reference encoder: every
// stream it writes with settings this decoder supports must decode to the
// same bytes; other settings must be refused as unsupported.
#include <gtest/gtest.h>

#include "xz_test_support.h"

using namespace xzt;

namespace {

void expect_round_trip(const bytes& data, const bytes& stream) {
    const decode_outcome o = decode(stream, static_cast<uint32_t>(data.size()) + 1);
    ASSERT_EQ(o.result, 0) << o.message;
    ASSERT_EQ(o.output.size(), data.size());
    EXPECT_TRUE(o.output == data);
    // liblzma agrees on what the stream holds.
    bytes theirs;
    ASSERT_TRUE(xz_reference_decode(stream, &theirs, data.size() + 1));
    EXPECT_TRUE(theirs == data);
}

TEST(RoundTrip, PropertiesDictionariesChecksAndFilter) {
    const bytes text = text_like(150000, 21);
    const bytes random = random_bytes(70000, 22);
    const bytes mixed = cat({text, random, text});
    struct variant {
        uint32_t lc, lp, pb;
        uint32_t dict;
    };
    const variant variants[] = {
        {3, 0, 2, 1u << 20}, {0, 0, 0, 4096}, {4, 0, 4, 4096}, {0, 4, 0, 8192}, {1, 3, 1, 6144},
        {2, 2, 3, 65536},    {0, 2, 4, 12288}, {4, 0, 0, 1u << 24},
    };
    for (const variant& v : variants) {
        for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32}) {
            for (bool arm : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "lc " << v.lc << " lp " << v.lp << " pb " << v.pb << " dict "
                                                  << v.dict << " check " << check << " arm " << arm);
                encode_options o;
                o.preset = 2;
                o.lc = v.lc;
                o.lp = v.lp;
                o.pb = v.pb;
                o.dict_size = v.dict;
                o.check = check;
                o.arm = arm;
                expect_round_trip(mixed, xz_encode(mixed, o));
            }
        }
    }
}

// The image's payload settings: CRC32, the ARM filter, preset 9e.
TEST(RoundTrip, PayloadSettings) {
    bytes code;
    for (uint32_t i = 0; i < 100000; ++i) {
        const uint32_t w = (i % 5 == 0) ? (0xEB000000u | ((i * 7919u) & 0xFFFFFF)) : (0xE1A00000u | (i % 4096));
        for (int k = 0; k < 4; ++k) code.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    encode_options o;
    o.preset = 9 | LZMA_PRESET_EXTREME;
    o.dict_size = 1u << 26;
    o.arm = true;
    expect_round_trip(code, xz_encode(code, o));
}

// Sizes around the chunk limits: 64 KiB of compressed data or of an
// uncompressed chunk, 2 MiB of output per LZMA chunk.
TEST(RoundTrip, SizesAroundChunkLimits) {
    const size_t sizes[] = {0, 1, 2, 65535, 65536, 65537, (2u << 20) - 1, 2u << 20, (2u << 20) + 1};
    for (size_t size : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " kind " << kind);
            // Zeros (one long LZMA chunk), random bytes (uncompressed
            // chunks) and text.
            const bytes data = kind == 0 ? bytes(size, 0) : kind == 1 ? random_bytes(size, 5) : text_like(size, 5);
            encode_options o;
            o.preset = 0;
            o.dict_size = 1u << 22;
            expect_round_trip(data, xz_encode(data, o));
        }
    }
}

TEST(RoundTrip, SeveralBlocks) {
    const bytes text = text_like(90000, 31);
    const std::vector<bytes> pieces = {bytes(text.begin(), text.begin() + 1), bytes(),
                                       bytes(text.begin() + 1, text.begin() + 40000), random_bytes(3000, 8),
                                       bytes(text.begin() + 40000, text.end())};
    const bytes all = cat({pieces[0], pieces[1], pieces[2], pieces[3], pieces[4]});
    for (bool with_sizes : {false, true}) {
        for (bool arm : {false, true}) {
            for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32}) {
                SCOPED_TRACE(::testing::Message() << "sizes " << with_sizes << " arm " << arm << " check " << check);
                encode_options o;
                o.preset = 1;
                o.arm = arm;
                o.check = check;
                expect_round_trip(all, xz_encode_blocks(pieces, o, with_sizes));
            }
        }
    }
}

TEST(RoundTrip, EmptyStreams) {
    // liblzma writes one empty block; a stream with no block at all comes
    // from the writer.
    expect_round_trip({}, xz_encode({}));
    const decode_outcome none = decode(build_stream({}));
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(none.output.empty());
}

// Settings liblzma writes that this decoder does not support.
TEST(RoundTrip, UnsupportedSettings) {
    const bytes data = text_like(5000, 41);
    struct unsupported {
        const char* name;
        encode_options o;
    };
    const unsupported cases[] = {
        {"CRC64", {.check = LZMA_CHECK_CRC64}},
        {"SHA-256", {.check = LZMA_CHECK_SHA256}},
        {"x86 filter", {.extra_filter = LZMA_FILTER_X86}},
        {"ARM Thumb filter", {.extra_filter = LZMA_FILTER_ARMTHUMB}},
        {"PowerPC filter", {.extra_filter = LZMA_FILTER_POWERPC}},
        {"SPARC filter", {.extra_filter = LZMA_FILTER_SPARC}},
        {"delta filter", {.extra_filter = LZMA_FILTER_DELTA}},
        {"ARM filter with a start offset", {.arm = true, .arm_start_offset = 4096}},
    };
    for (const unsupported& c : cases) {
        SCOPED_TRACE(c.name);
        const decode_outcome o = decode(xz_encode(data, c.o));
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.message, MSG_BAD_OPTIONS);
    }
}

// Every cut of a small stream is corrupt data; what follows a complete
// stream (padding, another stream) is ignored.
TEST(RoundTrip, TruncationAndWhatFollows) {
    const bytes data = text_like(300, 51);
    encode_options o;
    o.arm = true;
    const bytes stream = xz_encode(data, o);
    for (size_t n = 0; n < stream.size(); ++n) {
        const decode_outcome d = decode(bytes(stream.begin(), stream.begin() + n));
        ASSERT_EQ(d.result, -1) << "cut at " << n;
        ASSERT_EQ(d.message, MSG_CORRUPT) << "cut at " << n;
    }
    for (const bytes& tail : {bytes(4, 0), bytes(12, 0), xz_encode(random_bytes(100, 2))}) {
        const decode_outcome d = decode(cat({stream, tail}));
        ASSERT_EQ(d.result, 0) << d.message;
        EXPECT_EQ(d.output, data);
    }
}

// Corruption anywhere in a small stream: the decoder fails with one of its
// messages or, where the damage escapes every check, succeeds; it never
// writes past the output area.
TEST(RoundTrip, SingleByteDamage) {
    const bytes data = text_like(2000, 61);
    encode_options o;
    o.check = LZMA_CHECK_CRC32;
    const bytes stream = xz_encode(data, o);
    for (size_t i = 0; i < stream.size(); ++i) {
        for (uint8_t flip : {0x01, 0x80}) {
            bytes damaged = stream;
            damaged[i] ^= flip;
            const decode_outcome d = decode(damaged, 2000);
            if (d.result == 0) {
                // Only a change that the format does not cover (a Check of
                // the same data) may pass; the output is the original.
                EXPECT_EQ(d.output, data) << "byte " << i;
            } else {
                EXPECT_TRUE(d.message == MSG_CORRUPT || d.message == MSG_BAD_OPTIONS || d.message == MSG_BAD_FORMAT)
                    << "byte " << i << ": " << d.message;
            }
        }
    }
}

}  // namespace
