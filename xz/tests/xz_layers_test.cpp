// The layers under the container: CRC-32, the ARM branch filter, the LZMA2
// chunk layer and the LZMA symbol decoder, each driven directly.
#include <gtest/gtest.h>
#include <lzma.h>

#include "image/host_globals.h"
#include "xz/bcj_arm.h"
#include "xz/crc32.h"
#include "xz/lzma2.h"
#include "lzma_test_encoder.h"
#include "xz_test_support.h"

using namespace xzt;

namespace {

// --- CRC-32 ------------------------------------------------------------------

TEST(Crc32, CheckValueSplitsAndLongRuns) {
    crc32_init_table();
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_update(text, 9, 0), 0xCBF43926u);
    EXPECT_EQ(crc32_update(text + 4, 5, crc32_update(text, 4, 0)), 0xCBF43926u);
    EXPECT_EQ(crc32_update(text, 0, 0x12345678u), 0x12345678u);
    // Around the lengths where the table's long runs are cut in four and
    // joined, and where the host's folding starts, takes four pieces a
    // turn, ends on whole pieces or leaves bytes; at several alignments.
    const bytes data = random_bytes(200000, 7);
    for (size_t length : {1u, 3u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u, 207u, 16383u, 16384u, 16385u,
                          65537u, 199990u}) {
        for (size_t start : {0u, 1u, 3u, 8u}) {
            SCOPED_TRACE(length * 10 + start);
            EXPECT_EQ(crc32_update(data.data() + start, static_cast<uint32_t>(length), 0xDEADBEEFu),
                      lzma_crc32(data.data() + start, length, 0xDEADBEEFu));
        }
    }
}

// --- ARM branch filter ---------------------------------------------------------

struct bcj_case {
    const char* name;
    uint32_t position;  // block offset of the first byte
    bytes in;
    bytes out;
    uint32_t covered;
};

TEST(ArmFilter, ConvertsOnlyUnconditionalBlWords) {
    const bcj_case cases[] = {
        {"BL at 0x100", 0x100, {0x00, 0x01, 0x00, 0xEB}, {0xBE, 0x00, 0x00, 0xEB}, 4},
        {"BL at 0, field wraps", 0, {0x00, 0x00, 0x00, 0xEB}, {0xFE, 0xFF, 0xFF, 0xEB}, 4},
        {"conditional BL", 0, {0x00, 0x00, 0x00, 0x0B}, {0x00, 0x00, 0x00, 0x0B}, 4},
        // 0xEB at offset 2 + 3 is not the top byte of an aligned word.
        {"EB off the word grid", 0, {0x11, 0x22, 0x00, 0x00, 0x00, 0xEB, 0x33},
         {0x11, 0x22, 0x00, 0x00, 0x00, 0xEB, 0x33}, 4},
        // Only the first four bytes of seven are looked at.
        {"seven bytes", 0, {0x00, 0x00, 0x00, 0xEB, 0x00, 0x00, 0xEB}, {0xFE, 0xFF, 0xFF, 0xEB, 0x00, 0x00, 0xEB}, 4},
        {"three bytes", 0, {0x00, 0x00, 0xEB}, {0x00, 0x00, 0xEB}, 0},
    };
    for (const bcj_case& c : cases) {
        SCOPED_TRACE(c.name);
        bcj_decoder bcj{};
        ASSERT_EQ(bcj_select_filter(&bcj, XZ_FILTER_ARM), XZ_RESULT_OK);
        bcj.position = c.position;
        bytes b = c.in;
        EXPECT_EQ(arm_branch_filter_decode(&bcj, b.data(), static_cast<uint32_t>(b.size())), c.covered);
        EXPECT_EQ(b, c.out);
    }
    bcj_decoder bcj{};
    bcj.filter_id = 0x07;
    bcj.position = 99;
    EXPECT_EQ(bcj_select_filter(&bcj, 0x04), XZ_RESULT_BAD_OPTIONS);
    EXPECT_EQ(bcj.position, 99u);  // unchanged
}

// Many BLs at every offset in long runs, against liblzma's ARM filter, and
// the second block's words counted from that block's start.
TEST(ArmFilter, AgainstLiblzmaAcrossBlocks) {
    bytes code;
    for (uint32_t i = 0; i < 40000; ++i) {
        const uint32_t word = i % 3 == 0 ? 0xEB000000u | (i * 2654435761u >> 8) : i * 2246822519u;
        for (int k = 0; k < 4; ++k) code.push_back(static_cast<uint8_t>(word >> (8 * k)));
    }
    encode_options o;
    o.arm = true;
    o.preset = 1;
    const bytes first(code.begin(), code.begin() + 50001);  // not a multiple of 4
    const bytes second(code.begin() + 50001, code.end());
    const bytes stream = xz_encode_blocks({first, second}, o, false);
    const decode_outcome d = decode(stream);
    ASSERT_EQ(d.result, 0) << d.message;
    EXPECT_EQ(d.output, code);
}

// --- LZMA2 chunk layer ---------------------------------------------------------

struct lzma2_run {
    xz_result result;
    uint32_t input_pos;
    bytes output;
};

class Lzma2Layer : public ::testing::Test {
protected:
    void SetUp() override {
        reset_heap();
        dec_ = lzma2_decoder_create(XZ_MODE_SINGLE_CALL, 0);
        ASSERT_NE(dec_, nullptr);
        out_.assign(1u << 22, 0);
    }
    void TearDown() override { lzma2_decoder_destroy(dec_); }

    // The block's reset, then one run over `data`.
    lzma2_run run(const bytes& data, uint8_t dict_property = 20, uint32_t output_size = 1u << 22) {
        EXPECT_EQ(lzma2_set_dict_props(dec_, dict_property), XZ_RESULT_OK);
        xz_buffers b{data.data(), 0, static_cast<uint32_t>(data.size()), out_.data(), 0, output_size};
        const xz_result r = lzma2_decode_chunks(dec_, &b);
        return {r, b.input_pos, bytes(out_.begin(), out_.begin() + b.output_pos)};
    }

    lzma2_decoder* dec_ = nullptr;
    bytes out_;
};

// A chunk of LZMA data built from symbols; `kind` 0xE0 resets everything.
bytes lzma_chunk(lzma_test_encoder& e, uint8_t kind, uint8_t properties = 0x5D, int32_t unpacked_delta = 0) {
    const uint32_t n = e.chunk_output();
    const bytes packed = e.finish_chunk();
    return lzma2_lzma_chunk(kind, static_cast<uint32_t>(static_cast<int32_t>(n) + unpacked_delta), packed,
                            properties);
}

const bytes END = {0x00};

TEST_F(Lzma2Layer, EndByteAlone) {
    const lzma2_run r = run(END);
    EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
    EXPECT_EQ(r.input_pos, 1u);
    EXPECT_TRUE(r.output.empty());
}

TEST_F(Lzma2Layer, ResetsTheFirstChunksMustCarry) {
    const bytes data = {'a', 'b', 'c'};
    lzma_test_encoder e;
    e.literals(data);
    const bytes lzma_e0 = lzma_chunk(e, 0xE0);
    auto with_control = [&](uint8_t control) {
        bytes c = lzma_e0;
        c[0] = static_cast<uint8_t>(control | (c[0] & 0x1F));
        return c;
    };
    lzma_test_encoder after;  // an LZMA chunk after an uncompressed one
    after.append_uncompressed(data);
    after.literals(data);
    const bytes after_0xc0 = lzma_chunk(after, 0xC0);
    auto after_stored = [&](uint8_t control) {
        bytes c = after_0xc0;
        c[0] = static_cast<uint8_t>(control | (c[0] & 0x1F));
        if (control < 0xC0) c.erase(c.begin() + 5);  // no properties byte
        return cat({lzma2_uncompressed_chunk(data, true), c, END});
    };
    struct reset_case {
        const char* name;
        bytes input;
        xz_result expected;
    };
    const reset_case cases[] = {
        {"0x02 first", cat({lzma2_uncompressed_chunk(data, false), END}), XZ_RESULT_CORRUPT},
        {"0x01 first", cat({lzma2_uncompressed_chunk(data, true), END}), XZ_RESULT_STREAM_END},
        {"0x80 first", cat({with_control(0x80), END}), XZ_RESULT_CORRUPT},
        {"0xC0 first", cat({with_control(0xC0), END}), XZ_RESULT_CORRUPT},
        {"0xE0 first", cat({lzma_e0, END}), XZ_RESULT_STREAM_END},
        // A dictionary reset asks for properties from the next LZMA chunk.
        {"0x01 then 0x80", after_stored(0x80), XZ_RESULT_CORRUPT},
        {"0x01 then 0xA0", after_stored(0xA0), XZ_RESULT_CORRUPT},
        {"0x01 then 0xC0", after_stored(0xC0), XZ_RESULT_STREAM_END},
        {"control 0x03", {0x03, 0x00, 0x00, 'a', 0x00}, XZ_RESULT_CORRUPT},
        {"control 0x7F", {0x7F, 0x00, 0x00, 'a', 0x00}, XZ_RESULT_CORRUPT},
    };
    for (const reset_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.input).result, c.expected);
    }
}

TEST_F(Lzma2Layer, DictionaryProperty) {
    EXPECT_EQ(lzma2_set_dict_props(dec_, 40), XZ_RESULT_BAD_OPTIONS);
    const struct {
        uint8_t property;
        uint32_t size;
    } sizes[] = {{0, 4096}, {1, 6144}, {2, 8192}, {20, 4u << 20}, {39, 3u << 30}};
    for (const auto& c : sizes) {
        ASSERT_EQ(lzma2_set_dict_props(dec_, c.property), XZ_RESULT_OK);
        EXPECT_EQ(dec_->dict.size, c.size);
        EXPECT_TRUE(dec_->need_dictionary_reset);
        EXPECT_EQ(dec_->step, LZMA2_STEP_CONTROL);
    }
}

TEST_F(Lzma2Layer, PropertiesByte) {
    const struct {
        uint8_t byte;
        bool accepted;
        uint32_t lc, lp, pb;
    } cases[] = {
        {225, false, 0, 0, 0}, {224, false, 0, 0, 0},  // pb 4, lp 4, lc 8
        {216, true, 0, 4, 4},  {184, true, 4, 0, 4},   {93, true, 3, 0, 2},
        {0, true, 0, 0, 0},    {4, true, 4, 0, 0},     {5, false, 0, 0, 0},  // lc 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        // The chunk header, the properties byte and nothing more: a valid
        // byte leaves the layer waiting for the range coder's bytes.
        const bytes chunk = {0xE0, 0x00, 0x00, 0x00, 0x04, c.byte};
        const lzma2_run r = run(chunk);
        EXPECT_EQ(r.result, c.accepted ? XZ_RESULT_OK : XZ_RESULT_CORRUPT);
        if (c.accepted) {
            EXPECT_EQ(dec_->lzma.lc, c.lc);
            EXPECT_EQ(dec_->lzma.literal_position_mask, (1u << c.lp) - 1);
            EXPECT_EQ(dec_->lzma.position_mask, (1u << c.pb) - 1);
        }
    }
}

TEST_F(Lzma2Layer, CompressedSizeOfAnLzmaChunk) {
    // Size fields 3 (4 bytes) and 4 (5 bytes, just the coder's init).
    EXPECT_EQ(run({0xE0, 0x00, 0x00, 0x00, 0x03, 0x5D}).result, XZ_RESULT_CORRUPT);
    EXPECT_EQ(run({0xE0, 0x00, 0x00, 0x00, 0x04, 0x5D}).result, XZ_RESULT_OK);
}

TEST_F(Lzma2Layer, UncompressedChunks) {
    // Size field 0: exactly one byte.
    lzma2_run r = run({0x01, 0x00, 0x00, 'q', 0x00});
    EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
    EXPECT_EQ(r.output, bytes({'q'}));
    // The biggest chunk, twice.
    const bytes big = random_bytes(65536, 3);
    r = run(cat({lzma2_uncompressed_chunk(big, true), lzma2_uncompressed_chunk(big, false), END}));
    EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
    EXPECT_EQ(r.output, cat({big, big}));
}

// An uncompressed chunk's bytes are dictionary for the LZMA chunk after
// it: its literals' context and its matches' source.
TEST_F(Lzma2Layer, UncompressedBytesFeedTheDictionary) {
    const bytes head = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    lzma_test_encoder e;
    e.append_uncompressed(head);
    e.match(8, 8);
    e.literal('!');
    e.rep(0, 4);
    const lzma2_run r = run(cat({lzma2_uncompressed_chunk(head, true), lzma_chunk(e, 0xC0), END}));
    EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
    EXPECT_EQ(r.output, e.output());
}

// State and probabilities carry over 0x80 chunks and restart at 0xA0; the
// range coder starts again in every chunk.
TEST_F(Lzma2Layer, StateAcrossChunks) {
    lzma_test_encoder e;
    const bytes text = text_like(3000, 5);
    e.literals(bytes(text.begin(), text.begin() + 1000));
    const bytes c1 = lzma_chunk(e, 0xE0);
    e.match(50, 700);
    e.literals(bytes(text.begin() + 1000, text.begin() + 1500));
    const bytes c2 = lzma_chunk(e, 0x80);
    e.reset_state();
    e.literals(bytes(text.begin() + 1500, text.begin() + 2000));
    e.rep(0, 20);  // rep0 is 0 again after the reset: the last byte, repeated
    const bytes c3 = lzma_chunk(e, 0xA0);
    const lzma2_run r = run(cat({c1, c2, c3, END}));
    EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
    EXPECT_EQ(r.output, e.output());
}

TEST_F(Lzma2Layer, LargestChunk) {
    lzma_test_encoder e;
    e.literal('z');
    uint32_t left = (1u << 21) - 1;
    while (left > 0) {
        const uint32_t n = left >= 273 ? 273 : left;
        if (n >= 2) {
            e.match(n, 1);
        } else {
            e.short_rep();
        }
        left -= n;
    }
    const bytes chunk = lzma_chunk(e, 0xE0);
    ASSERT_EQ(chunk[0], 0xFF);  // 0xE0 | 0x1F
    ASSERT_EQ(chunk[1], 0xFF);
    ASSERT_EQ(chunk[2], 0xFF);
    const lzma2_run r = run(cat({chunk, END}));
    EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
    EXPECT_EQ(r.output.size(), 1u << 21);
    EXPECT_EQ(r.output, bytes(1u << 21, 'z'));
}

// The end of an LZMA chunk: its data used up exactly, no match cut off,
// and the range coder's code back at 0.
TEST_F(Lzma2Layer, ChunkEnd) {
    lzma_test_encoder e;
    e.literals(text_like(400, 9));
    e.match(30, 120);
    const uint32_t n = e.chunk_output();
    bytes packed = e.finish_chunk();
    const bytes good = lzma2_lzma_chunk(0xE0, n, packed);
    bytes last_byte = packed;
    last_byte.back() ^= 0x40;
    bytes extra = packed;
    extra.push_back(0x00);
    struct end_case {
        const char* name;
        bytes chunk;
        xz_result expected;
    };
    const end_case cases[] = {
        {"as encoded", good, XZ_RESULT_STREAM_END},
        {"code not 0 at the end", lzma2_lzma_chunk(0xE0, n, last_byte), XZ_RESULT_CORRUPT},
        {"a compressed byte left", lzma2_lzma_chunk(0xE0, n, extra), XZ_RESULT_CORRUPT},
        // The chunk's data ends before its output: reading on is refused.
        {"data used up early", lzma2_lzma_chunk(0xE0, n + 1000, packed), XZ_RESULT_CORRUPT},
        // The match reaches past the chunk's output: a pending match.
        {"match past the end", lzma2_lzma_chunk(0xE0, n - 5, packed), XZ_RESULT_CORRUPT},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(cat({c.chunk, END})).result, c.expected);
    }
}

// Input that ends anywhere leaves the layer waiting, all of it consumed;
// given the rest in a second call, the layer produces the same output as
// in one. This covers the staging of the last bytes of the input.
TEST_F(Lzma2Layer, InputEndingAnywhere) {
    const bytes text = text_like(3000, 11);
    const bytes data = lzma2_encode_raw(text, {.preset = 6, .dict_size = 1u << 16});
    ASSERT_EQ(run(data).output, text);
    for (size_t cut = 1; cut < data.size(); ++cut) {
        ASSERT_EQ(lzma2_set_dict_props(dec_, 16), XZ_RESULT_OK);
        xz_buffers b{data.data(), 0, static_cast<uint32_t>(cut), out_.data(), 0, 1u << 22};
        ASSERT_EQ(lzma2_decode_chunks(dec_, &b), XZ_RESULT_OK) << "cut at " << cut;
        ASSERT_EQ(b.input_pos, cut);
        xz_buffers rest{data.data() + cut, 0, static_cast<uint32_t>(data.size() - cut), out_.data(), b.output_pos,
                        1u << 22};
        ASSERT_EQ(lzma2_decode_chunks(dec_, &rest), XZ_RESULT_STREAM_END) << "cut at " << cut;
        ASSERT_EQ(bytes(out_.begin(), out_.begin() + rest.output_pos), text) << "cut at " << cut;
    }
}

// Output room that ends inside a match or anywhere else: the layer stops
// with the room filled, exactly, and nothing written past it. (In single
// call the room is the whole output area, so the rest of a cut match is
// never resumed.)
TEST_F(Lzma2Layer, OutputRoomEndsAnywhere) {
    lzma_test_encoder e;
    e.literals({'1', '2', '3', '4', '5'});
    e.match(200, 5);
    e.literal('.');
    e.match(77, 3);
    const bytes data = cat({lzma_chunk(e, 0xE0), END});
    for (uint32_t room = 1; room < e.output().size(); ++room) {
        SCOPED_TRACE(room);
        std::fill(out_.begin(), out_.end(), 0xEE);
        const lzma2_run r = run(data, 20, room);
        ASSERT_EQ(r.result, XZ_RESULT_OK);
        ASSERT_EQ(r.output, bytes(e.output().begin(), e.output().begin() + room));
        for (size_t i = room; i < room + 16; ++i) ASSERT_EQ(out_[i], 0xEE) << "written at " << i;
    }
}

// --- LZMA symbol decoder -------------------------------------------------------

struct symbols_case {
    const char* name;
    void (*write)(lzma_test_encoder&);
    bool valid;
    uint8_t dict_property = 20;
};

TEST_F(Lzma2Layer, DistanceTests) {
    const symbols_case cases[] = {
        {"match first", [](lzma_test_encoder& e) { e.match(2, 1); }, false},
        {"rep first", [](lzma_test_encoder& e) { e.rep(0, 2); }, false},
        {"short rep first", [](lzma_test_encoder& e) { e.short_rep(); }, false},
        {"rep3 first", [](lzma_test_encoder& e) { e.rep(3, 5); }, false},
        // Eight bytes written: distance 8 reaches the first, 9 is beyond.
        {"distance = bytes written", [](lzma_test_encoder& e) { e.literals(text_like(8)); e.match(4, 8); }, true},
        {"distance = bytes written + 1", [](lzma_test_encoder& e) { e.literals(text_like(8)); e.match(4, 9); },
         false},
        // A 4 KiB dictionary refuses distance 4097 although 5000 bytes exist.
        {"distance = dictionary size", [](lzma_test_encoder& e) { e.literals(text_like(5000)); e.match(2, 4096); },
         true, 0},
        {"distance = dictionary size + 1",
         [](lzma_test_encoder& e) { e.literals(text_like(5000)); e.match(2, 4097); }, false, 0},
        // The end marker: rep0 all ones.
        {"end marker", [](lzma_test_encoder& e) { e.literals(text_like(8)); e.match(2, 0); }, false},
        {"short rep after a literal", [](lzma_test_encoder& e) { e.literal('a'); e.short_rep(); }, true},
    };
    for (const symbols_case& c : cases) {
        SCOPED_TRACE(c.name);
        lzma_test_encoder e;
        c.write(e);
        const lzma2_run r = run(cat({lzma_chunk(e, 0xE0), END}), c.dict_property);
        if (c.valid) {
            EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
            EXPECT_EQ(r.output, e.output());
        } else {
            EXPECT_EQ(r.result, XZ_RESULT_CORRUPT);
        }
    }
}

// Lengths at the edges of the low, mid and high coders, distances from
// every kind of slot, and overlapping copies; with literals between them,
// so that matched literals follow every match.
TEST_F(Lzma2Layer, LengthsAndDistances) {
    const uint32_t lengths[] = {2, 3, 9, 10, 17, 18, 100, 273};
    const uint32_t distances[] = {1,   2,   3,   4,    5,    6,    7,      8,      97,     128,
                                  129, 192, 193, 1000, 4096, 4097, 65536, 300000, 1u << 20};
    lzma_test_encoder e;
    e.append_uncompressed(random_bytes(1u << 20, 13));
    uint32_t i = 0;
    for (uint32_t dist : distances) {
        for (uint32_t len : lengths) {
            e.match(len, dist);
            e.literal(static_cast<uint8_t>(i++));
            if (i % 5 == 0) e.rep(i % 4, len);
            if (i % 7 == 0) e.short_rep();
        }
    }
    const bytes chunk = lzma_chunk(e, 0xC0);
    const bytes stored = lzma2_stored(bytes(e.output().begin(), e.output().begin() + (1u << 20)));
    const lzma2_run r = run(cat({bytes(stored.begin(), stored.end() - 1), chunk, END}), 22);
    EXPECT_EQ(r.result, XZ_RESULT_STREAM_END);
    EXPECT_EQ(r.output, e.output());
}

// Literal coders for every lc, lp and pb that LZMA2 allows, with the
// symbol encoder and with liblzma.
TEST_F(Lzma2Layer, LiteralContexts) {
    const bytes text = text_like(20000, 17);
    for (uint32_t lc = 0; lc <= 4; ++lc) {
        for (uint32_t lp = 0; lc + lp <= 4; ++lp) {
            for (uint32_t pb = 0; pb <= 4; pb += 2) {
                SCOPED_TRACE(lc * 100 + lp * 10 + pb);
                lzma_test_encoder e(lc, lp, pb);
                e.literals(bytes(text.begin(), text.begin() + 300));
                e.match(40, 123);
                e.literals(bytes(text.begin() + 300, text.begin() + 600));
                const lzma2_run mine = run(cat({lzma_chunk(e, 0xE0, lzma_properties(lc, lp, pb)), END}));
                EXPECT_EQ(mine.result, XZ_RESULT_STREAM_END);
                EXPECT_EQ(mine.output, e.output());
                const bytes data = lzma2_encode_raw(text, {.preset = 1, .lc = lc, .lp = lp, .pb = pb});
                const lzma2_run theirs = run(data);
                EXPECT_EQ(theirs.result, XZ_RESULT_STREAM_END);
                EXPECT_EQ(theirs.output, text);
            }
        }
    }
}

}  // namespace
