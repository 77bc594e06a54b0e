// The stream container: each field of the Stream Header, Block Header,
// Block, Index and Stream Footer, the order of the tests, and what a call
// leaves in the buffer record.
#include <gtest/gtest.h>

#include <utility>

#include "xz/xz_stream.h"
#include "xz_test_support.h"

using namespace xzt;

namespace {

const bytes PAYLOAD = {'b', 'o', 'o', 't', ' ', 'i', 'm', 'a', 'g', 'e'};

block_plan stored_block(const bytes& payload = PAYLOAD) {
    block_plan b;
    b.data = lzma2_stored(payload);
    b.output = payload;
    return b;
}

stream_plan one_block(uint8_t check = 1) {
    stream_plan s;
    s.flags.check = check;
    s.blocks.push_back(stored_block());
    return s;
}

xz_result result_of(const bytes& stream) { return decode_stream(stream).result; }

struct plan_case {
    const char* name;
    stream_plan plan;
    xz_result expected;
};

TEST(XzStream, ValidShapes) {
    stream_plan empty;  // Index Indicator right after the header, no records
    stream_plan none = one_block(0);
    stream_plan sized = one_block();
    sized.blocks[0].fill_sizes = true;
    stream_plan three = one_block();
    three.blocks.push_back(stored_block({1, 2, 3}));
    three.blocks.push_back(stored_block(bytes(70000, 0x5A)));
    stream_plan padded = one_block();
    padded.blocks[0].header.extra_padding = 8;
    stream_plan empty_block = one_block();
    empty_block.blocks[0].data = {0x00};  // LZMA2 data that ends at once
    empty_block.blocks[0].output = {};
    const plan_case cases[] = {
        {"no blocks", empty, XZ_RESULT_STREAM_END},
        {"check none", none, XZ_RESULT_STREAM_END},
        {"sizes in the block header", sized, XZ_RESULT_STREAM_END},
        {"three blocks", three, XZ_RESULT_STREAM_END},
        {"header padding", padded, XZ_RESULT_STREAM_END},
        {"empty block", empty_block, XZ_RESULT_STREAM_END},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes stream = build_stream(c.plan);
        const stream_outcome o = decode_stream(stream);
        EXPECT_EQ(o.result, c.expected);
        bytes expected;
        for (const block_plan& b : c.plan.blocks) expected.insert(expected.end(), b.output.begin(), b.output.end());
        EXPECT_EQ(o.output, expected);
        // After the stream end the positions stand past the footer and
        // past the last output byte.
        EXPECT_EQ(o.input_pos, stream.size());
        EXPECT_EQ(o.output_pos, expected.size());
    }
}

TEST(XzStream, StreamHeaderAndFooter) {
    const bytes body = [] {
        bytes s = build_stream(one_block());
        return bytes(s.begin() + 12, s.end());
    }();
    struct header_case {
        const char* name;
        bytes header;
        xz_result expected;
    };
    const header_case headers[] = {
        // The CRC is tested before the flags: a damaged header with an
        // unsupported check is corrupt.
        {"bad CRC, check 4", stream_header({0, 4}, true), XZ_RESULT_CORRUPT},
        {"bad CRC", stream_header({}, true), XZ_RESULT_CORRUPT},
        {"flags byte 0 set", stream_header({1, 1}), XZ_RESULT_BAD_OPTIONS},
        {"check 16", stream_header({0, 16}), XZ_RESULT_BAD_OPTIONS},
        {"check 4 (CRC64)", stream_header({0, 4}), XZ_RESULT_BAD_OPTIONS},
        {"check 10 (SHA-256)", stream_header({0, 10}), XZ_RESULT_BAD_OPTIONS},
        {"check 2 (reserved)", stream_header({0, 2}), XZ_RESULT_BAD_OPTIONS},
    };
    for (const header_case& c : headers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result_of(cat({c.header, body})), c.expected);
    }

    stream_plan bad_magic = one_block();
    bad_magic.break_footer_magic = true;
    stream_plan bad_crc = one_block();
    bad_crc.break_footer_crc = true;
    stream_plan flags_differ = one_block();
    flags_differ.footer_flags = stream_flags{0, 0};
    stream_plan reserved_set = one_block();
    reserved_set.footer_flags = stream_flags{1, 1};
    const plan_case footers[] = {
        // Footer faults are corrupt data, never "not XZ" or "unsupported".
        {"footer magic", bad_magic, XZ_RESULT_CORRUPT},
        {"footer CRC", bad_crc, XZ_RESULT_CORRUPT},
        {"footer check differs", flags_differ, XZ_RESULT_CORRUPT},
        {"footer flags byte 0 set", reserved_set, XZ_RESULT_CORRUPT},
    };
    for (const plan_case& c : footers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result_of(build_stream(c.plan)), c.expected);
    }
}

// One small record: Indicator, count and two one-byte sizes, no padding,
// then the CRC32: 8 bytes, so a Backward Size of 1.
TEST(XzStream, BackwardSize) {
    for (uint32_t backward : {0u, 1u, 2u}) {
        SCOPED_TRACE(backward);
        stream_plan s = one_block();
        s.backward_size = backward;
        EXPECT_EQ(result_of(build_stream(s)), backward == 1 ? XZ_RESULT_STREAM_END : XZ_RESULT_CORRUPT);
    }
    // One record of two four-byte sizes: 12 bytes from the Indicator through
    // the padding need a Backward Size of 3.
    stream_plan big;
    big.blocks.push_back(stored_block(bytes(2200000, 0)));
    const bytes stream = build_stream(big);
    ASSERT_EQ(stream[stream.size() - 8], 3);
    EXPECT_EQ(result_of(stream), XZ_RESULT_STREAM_END);
    for (uint32_t wrong : {2u, 4u}) {
        big.backward_size = wrong;
        EXPECT_EQ(result_of(build_stream(big)), XZ_RESULT_CORRUPT);
    }
}

TEST(XzStream, BlockHeaderFields) {
    auto with_header = [](block_header_fields f) {
        stream_plan s = one_block();
        s.blocks[0].header = f;
        return s;
    };
    block_header_fields f;
    f.break_crc = true;
    const plan_case cases[] = {
        {"bad CRC", with_header(f), XZ_RESULT_CORRUPT},
        {"three or four filters (flag 0x02)", with_header({.extra_flags = 0x02}), XZ_RESULT_BAD_OPTIONS},
        {"reserved flag 0x04", with_header({.extra_flags = 0x04}), XZ_RESULT_BAD_OPTIONS},
        {"reserved flag 0x20", with_header({.extra_flags = 0x20}), XZ_RESULT_BAD_OPTIONS},
        {"ARM filter with a start offset", with_header({.arm_filter = true, .arm_properties_size = 4}),
         XZ_RESULT_BAD_OPTIONS},
        {"x86 filter first", with_header({.arm_filter = true, .arm_filter_id = 0x04}), XZ_RESULT_BAD_OPTIONS},
        {"ARM Thumb filter first", with_header({.arm_filter = true, .arm_filter_id = 0x08}), XZ_RESULT_BAD_OPTIONS},
        {"LZMA1 id", with_header({.lzma2_filter_id = 0x01}), XZ_RESULT_BAD_OPTIONS},
        {"only the ARM filter", with_header({.lzma2_filter_id = 0x07, .lzma2_properties_size = 0}),
         XZ_RESULT_BAD_OPTIONS},
        {"LZMA2 with two property bytes", with_header({.lzma2_properties_size = 2}), XZ_RESULT_BAD_OPTIONS},
        {"dictionary property 40", with_header({.dict_property = 40}), XZ_RESULT_BAD_OPTIONS},
        {"dictionary property 39", with_header({.dict_property = 39}), XZ_RESULT_STREAM_END},
        {"non-zero Header Padding", with_header({.padding_byte = 1}), XZ_RESULT_BAD_OPTIONS},
        {"ARM filter", with_header({.arm_filter = true}), XZ_RESULT_STREAM_END},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result_of(build_stream(c.plan)), c.expected);
    }
}

// Headers a writer would never produce, written field by field.
TEST(XzStream, RawBlockHeaders) {
    auto stream_with = [](const bytes& header) {
        stream_plan s = one_block();
        bytes stream = build_stream(s);
        const bytes good = block_header({});
        bytes out(stream.begin(), stream.begin() + 12);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), stream.begin() + 12 + good.size(), stream.end());
        return out;
    };
    struct raw_case {
        const char* name;
        bytes fields;  // Block Flags on
        uint32_t size;
        xz_result expected;
    };
    const raw_case cases[] = {
        // An 8-byte header holds flags, LZMA2's ID and Size of Properties,
        // and no room for the property itself.
        {"size byte 0x01, no property", {0x00, 0x21, 0x01}, 8, XZ_RESULT_CORRUPT},
        // The ARM filter's flags fill the header: none left for LZMA2's.
        {"no room for LZMA2 flags", {0x01, 0x07, 0x00}, 8, XZ_RESULT_CORRUPT},
        // A Compressed Size leaves one byte for the ARM filter's two.
        {"no room for ARM flags", {0x41, 0x05, 0x07}, 8, XZ_RESULT_BAD_OPTIONS},
        // A Compressed Size that runs into the CRC32 field.
        {"unfinished compressed size", {0x40, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 12, XZ_RESULT_CORRUPT},
        // IDs are compared as bytes: a two-byte encoding of 0x21 is refused.
        {"LZMA2 ID in two bytes", {0x00, 0xA1, 0x00, 0x01, 0x00}, 12, XZ_RESULT_BAD_OPTIONS},
        {"plain LZMA2 header", {0x00, 0x21, 0x01, 0x00}, 12, XZ_RESULT_STREAM_END},
    };
    for (const raw_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result_of(stream_with(block_header_raw(c.fields, c.size))), c.expected);
    }
}

// Multibyte integers, through the Block Header's Uncompressed Size: nine
// bytes with the last one's bit 7 clear are accepted; a ninth byte with
// bit 7 set, or a last byte of 0x00 after others, is corrupt.
TEST(XzStream, MultibyteIntegers) {
    auto header_with_size = [](const bytes& varint) {
        bytes fields = {0x80};
        fields.insert(fields.end(), varint.begin(), varint.end());
        fields.insert(fields.end(), {0x21, 0x01, 0x00});
        return block_header_raw(fields);
    };
    reset_heap();
    xz_stream_decoder* s = xz_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    ASSERT_NE(s, nullptr);
    struct varint_case {
        bytes encoded;
        xz_result expected;
        uint64_t value;
    };
    const varint_case cases[] = {
        {{0x00}, XZ_RESULT_STREAM_END, 0},
        {{0x7F}, XZ_RESULT_STREAM_END, 127},
        {{0x80, 0x01}, XZ_RESULT_STREAM_END, 128},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, XZ_RESULT_STREAM_END, (1ull << 63) - 1},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, XZ_RESULT_CORRUPT, 0},
        {{0x80, 0x00}, XZ_RESULT_CORRUPT, 0},
        {{0x80, 0x80}, XZ_RESULT_OK, 0},  // ran out of bytes
    };
    for (const varint_case& c : cases) {
        s->bit_pos = 0;
        uint32_t pos = 0;
        const xz_result r = xz_read_varint(s, c.encoded.data(), &pos, static_cast<uint32_t>(c.encoded.size()));
        EXPECT_EQ(r, c.expected);
        if (r == XZ_RESULT_STREAM_END) {
            EXPECT_EQ(s->varint_value, c.value);
            EXPECT_EQ(pos, c.encoded.size());
        }
    }
    xz_decoder_destroy(s);

    // In place: the Uncompressed Size 10 in one byte, and in two bytes that
    // end with 0x00.
    const bytes stream = build_stream(one_block());
    for (const bytes& encoded : {bytes{0x0A}, bytes{0x8A, 0x00}}) {
        bytes out(stream.begin(), stream.begin() + 12);
        const bytes h = header_with_size(encoded);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), stream.begin() + 12 + block_header({}).size(), stream.end());
        EXPECT_EQ(result_of(out), encoded.size() == 1 ? XZ_RESULT_STREAM_END : XZ_RESULT_CORRUPT);
    }
}

TEST(XzStream, BlockSizesPaddingAndCheck) {
    auto sized = [](std::optional<uint64_t> compressed, std::optional<uint64_t> uncompressed) {
        stream_plan s = one_block();
        s.blocks[0].header.compressed_size = compressed;
        s.blocks[0].header.uncompressed_size = uncompressed;
        return s;
    };
    const uint64_t c = stored_block().data.size();
    const uint64_t u = PAYLOAD.size();
    stream_plan bad_padding = one_block();
    bad_padding.blocks[0].padding_byte = 1;
    stream_plan bad_check = one_block();
    bad_check.blocks[0].break_check = true;
    const plan_case cases[] = {
        {"exact sizes", sized(c, u), XZ_RESULT_STREAM_END},
        {"uncompressed size smaller", sized({}, u - 1), XZ_RESULT_CORRUPT},
        {"uncompressed size larger", sized({}, u + 1), XZ_RESULT_CORRUPT},
        {"compressed size smaller", sized(c - 1, {}), XZ_RESULT_CORRUPT},
        {"compressed size larger", sized(c + 1, {}), XZ_RESULT_CORRUPT},
        {"non-zero Block Padding", bad_padding, XZ_RESULT_CORRUPT},
        {"wrong Check", bad_check, XZ_RESULT_CORRUPT},
    };
    for (const plan_case& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(result_of(build_stream(cs.plan)), cs.expected);
    }
}

// With Check type 0 no Check bytes are read, and the Index's Unpadded Size
// does not count four bytes for them.
TEST(XzStream, CheckNoneCountsNoCheckBytes) {
    stream_plan none = one_block(0);
    EXPECT_EQ(result_of(build_stream(none)), XZ_RESULT_STREAM_END);
    const uint64_t unpadded = block_header({}).size() + stored_block().data.size();
    none.index_records = std::vector<index_record>{{unpadded + 4, PAYLOAD.size()}};
    EXPECT_EQ(result_of(build_stream(none)), XZ_RESULT_CORRUPT);
}

TEST(XzStream, IndexAgainstBlocks) {
    const uint64_t unpadded = block_header({}).size() + stored_block().data.size() + 4;
    stream_plan two_records = one_block();
    two_records.index_records = std::vector<index_record>{{unpadded, 10}, {unpadded, 10}};
    stream_plan count_only = one_block();
    count_only.index_count = 2;
    stream_plan wrong_unpadded = one_block();
    wrong_unpadded.index_records = std::vector<index_record>{{unpadded + 4, 10}};
    stream_plan wrong_uncompressed = one_block();
    wrong_uncompressed.index_records = std::vector<index_record>{{unpadded, 11}};
    stream_plan bad_padding;  // two-byte sizes leave two bytes of Index Padding
    bad_padding.blocks.push_back(stored_block(bytes(200, 1)));
    bad_padding.index_padding_byte = 1;
    stream_plan bad_crc = one_block();
    bad_crc.break_index_crc = true;
    stream_plan records_without_blocks;
    records_without_blocks.index_records = std::vector<index_record>{{unpadded, 10}};
    const plan_case cases[] = {
        {"two records for one block", two_records, XZ_RESULT_CORRUPT},
        {"count of two", count_only, XZ_RESULT_CORRUPT},
        {"unpadded size differs", wrong_unpadded, XZ_RESULT_CORRUPT},
        {"uncompressed size differs", wrong_uncompressed, XZ_RESULT_CORRUPT},
        {"non-zero Index Padding", bad_padding, XZ_RESULT_CORRUPT},
        {"Index CRC32", bad_crc, XZ_RESULT_CORRUPT},
        {"a record but no block", records_without_blocks, XZ_RESULT_CORRUPT},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result_of(build_stream(c.plan)), c.expected);
    }
}

// Two records that sum to the same totals in another order are told apart
// by the chained CRC of the running sums.
TEST(XzStream, IndexOrderMatters) {
    stream_plan s;
    s.blocks.push_back(stored_block(bytes(5, 1)));
    s.blocks.push_back(stored_block(bytes(300, 2)));
    ASSERT_EQ(result_of(build_stream(s)), XZ_RESULT_STREAM_END);
    const uint64_t h = block_header({}).size();
    s.index_records = std::vector<index_record>{{h + s.blocks[1].data.size() + 4, 300},
                                                {h + s.blocks[0].data.size() + 4, 5}};
    EXPECT_EQ(result_of(build_stream(s)), XZ_RESULT_CORRUPT);
}

// Every cut of a stream is corrupt data; nothing after the footer is read.
TEST(XzStream, TruncationAndTrailingBytes) {
    stream_plan s = one_block();
    s.blocks.push_back(stored_block({7, 7, 7}));
    const bytes stream = build_stream(s);
    for (size_t n = 0; n < stream.size(); ++n) {
        const stream_outcome o = decode_stream(bytes(stream.begin(), stream.begin() + n));
        ASSERT_EQ(o.result, XZ_RESULT_CORRUPT) << "cut at " << n;
        // Any result but the stream end puts the positions back.
        ASSERT_EQ(o.input_pos, 0u);
        ASSERT_EQ(o.output_pos, 0u);
    }
    for (const bytes& tail : {bytes{0, 0, 0, 0}, bytes{0xFF}, stream}) {
        const stream_outcome o = decode_stream(cat({stream, tail}));
        EXPECT_EQ(o.result, XZ_RESULT_STREAM_END);
        EXPECT_EQ(o.input_pos, stream.size());
    }
}

// A block layer that stops for want of output room with input left is "no
// progress"; with the input used up it is corrupt data.
TEST(XzStream, OutputFullIsNoProgress) {
    const bytes stream = build_stream(one_block());
    const stream_outcome o = decode_stream(stream, 4);
    EXPECT_EQ(o.result, XZ_RESULT_NO_PROGRESS);
    EXPECT_EQ(o.input_pos, 0u);
    EXPECT_EQ(o.output_pos, 0u);
    EXPECT_EQ(decode_stream(stream, 10).result, XZ_RESULT_STREAM_END);
}

// The running digest of (Unpadded Size, Uncompressed Size) pairs as the
// decoder keeps it: after each pair is added to the sums, the CRC-32 goes
// on over the sums and itself.
struct size_digest {
    uint64_t unpadded = 0;
    uint64_t uncompressed = 0;
    uint32_t crc = 0;
    void add(uint64_t u, uint64_t c) {
        unpadded += u;
        uncompressed += c;
        bytes image;
        for (int i = 0; i < 8; ++i) image.push_back(static_cast<uint8_t>(unpadded >> (8 * i)));
        for (int i = 0; i < 8; ++i) image.push_back(static_cast<uint8_t>(uncompressed >> (8 * i)));
        put_le32(&image, crc);
        put_le32(&image, 0);
        crc = reference_crc32(image, crc);
    }
};

// Index records unlike the blocks' that give the same digest: three
// records whose first two running sums are chosen so that the CRC-32 after
// the second equals the blocks' (it is affine in the bits of the sums, so
// they follow from a linear system over GF(2)), and whose totals are the
// blocks'. 48 bits are free: the low 16 of each running uncompressed sum
// and the low 8 of each running unpadded sum, the rest fixed so that every
// record stays positive.
std::vector<index_record> forged_records(const std::vector<index_record>& real) {
    size_digest target;
    for (size_t i = 0; i < 2; ++i) target.add(real[i].unpadded_size, real[i].uncompressed_size);
    const uint64_t total_u = real[0].unpadded_size + real[1].unpadded_size + real[2].unpadded_size;
    const uint64_t total_c = real[0].uncompressed_size + real[1].uncompressed_size + real[2].uncompressed_size;
    auto sums = [](uint64_t x, uint64_t s[4]) {
        s[0] = 0x8000 | (x & 0xFF);           // unpadded after record 1
        s[1] = 0x18000 | ((x >> 8) & 0xFF);   // unpadded after record 2
        s[2] = (x >> 16) & 0xFFFF;            // uncompressed after record 1
        s[3] = 0x20000 | ((x >> 32) & 0xFFFF);  // uncompressed after record 2
    };
    auto digest_of = [&](uint64_t x) {
        uint64_t s[4];
        sums(x, s);
        size_digest d;
        d.add(s[0], s[2]);
        d.add(s[1] - s[0], s[3] - s[2]);
        return d.crc;
    };
    const uint32_t base = digest_of(0);
    uint64_t rows[48];  // column i: the digest's change when bit i of x flips
    for (int i = 0; i < 48; ++i) rows[i] = digest_of(uint64_t{1} << i) ^ base;
    // Gaussian elimination: combinations of bits that reach each digest bit.
    uint64_t combo[48];
    for (int i = 0; i < 48; ++i) combo[i] = uint64_t{1} << i;
    uint32_t want = target.crc ^ base;
    uint64_t x = 0;
    for (int bit = 0, row = 0; bit < 32; ++bit) {
        int pivot = -1;
        for (int i = row; i < 48; ++i) {
            if ((rows[i] >> bit) & 1) pivot = i;
        }
        if (pivot < 0) continue;
        std::swap(rows[pivot], rows[row]);
        std::swap(combo[pivot], combo[row]);
        for (int i = 0; i < 48; ++i) {
            if (i != row && ((rows[i] >> bit) & 1)) {
                rows[i] ^= rows[row];
                combo[i] ^= combo[row];
            }
        }
        if ((want >> bit) & 1) {
            x ^= combo[row];
            want ^= static_cast<uint32_t>(rows[row]);
        }
        ++row;
    }
    uint64_t s[4];
    sums(x, s);
    return {{s[0], s[2]}, {s[1] - s[0], s[3] - s[2]}, {total_u - s[1], total_c - s[3]}};
}

// Where this decoder deliberately accepts what xz-utils refuses: the first
// range-coder byte of an LZMA chunk falls out of the 32-bit code unseen, so
// any value is accepted; and the Index is checked against the blocks only
// through the sums of its sizes and the CRC-32 digest of them, so records
// that differ but reach the same sums and digest pass.
TEST(XzStream, DeliberateDifferencesFromXzUtils) {
    const bytes data = text_like(5000);
    bytes first_byte_set = xz_encode(data);
    // Stream Header, Block Header (its size from its first byte), then the
    // chunk's control byte, four size bytes and the properties byte.
    const size_t init = 12 + (first_byte_set[12] + 1) * 4 + 6;
    ASSERT_EQ(first_byte_set[init], 0x00);
    first_byte_set[init] = 0xA5;

    stream_plan three;
    for (uint8_t k = 0; k < 3; ++k) three.blocks.push_back(stored_block(bytes(70000, k)));
    const uint64_t unpadded = block_header({}).size() + three.blocks[0].data.size() + 4;
    const std::vector<index_record> real(3, {unpadded, 70000});
    const std::vector<index_record> forged = forged_records(real);
    ASSERT_NE(forged[0].unpadded_size, real[0].unpadded_size);
    three.index_records = forged;
    const bytes forged_index = build_stream(three);

    struct difference {
        const char* name;
        bytes stream;
        bytes output;
    };
    const difference cases[] = {
        {"non-zero first range-coder byte", first_byte_set, data},
        {"Index records with the blocks' sums and digest", forged_index,
         cat({bytes(70000, 0), bytes(70000, 1), bytes(70000, 2)})},
    };
    for (const difference& c : cases) {
        SCOPED_TRACE(c.name);
        const stream_outcome o = decode_stream(c.stream);
        EXPECT_EQ(o.result, XZ_RESULT_STREAM_END);
        EXPECT_EQ(o.output, c.output);
        bytes reference;
        EXPECT_FALSE(xz_reference_decode(c.stream, &reference, 1u << 20));
    }
}

}  // namespace
