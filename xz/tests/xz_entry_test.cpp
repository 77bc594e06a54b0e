// The decompression entry: its five messages, the callback's timing, the
// boot heap around the call, and the output bound of the bounded entry.
#include <gtest/gtest.h>

#include "image/host_globals.h"
#include "xz/bcj_arm.h"
#include "xz/lzma2.h"
#include "xz/xz.h"
#include "xz/xz_stream.h"
#include "xz_test_support.h"

using namespace xzt;

namespace {

struct message_case {
    const char* name;
    bytes input;
    const char* message;  // nullptr: success
};

bytes valid_stream() { return stored_stream({'k', 'e', 'l', 'v', 'o'}); }

TEST(XzEntry, MessagesByInput) {
    const bytes valid = valid_stream();
    bytes wrong_magic = valid;
    wrong_magic[0] = 0xFE;
    bytes crc64 = stream_header({0, 4});
    const message_case cases[] = {
        {"empty input", {}, MSG_CORRUPT},
        // Fewer than 12 bytes cannot complete the Stream Header: corrupt,
        // even when what there is does not look like XZ at all.
        {"11 bytes of garbage", bytes(11, 'x'), MSG_CORRUPT},
        {"header cut at 11", bytes(valid.begin(), valid.begin() + 11), MSG_CORRUPT},
        {"wrong magic", wrong_magic, MSG_BAD_FORMAT},
        {"12 bytes of garbage", bytes(12, 'x'), MSG_BAD_FORMAT},
        {"CRC64 check", cat({crc64, bytes(40, 0)}), MSG_BAD_OPTIONS},
        {"valid", valid_stream(), nullptr},
        // The boot passes a length reaching past the size word after the
        // footer: those bytes are never read.
        {"valid then the size word", cat({valid_stream(), {5, 0, 0, 0}}), nullptr},
    };
    for (const message_case& c : cases) {
        SCOPED_TRACE(c.name);
        const decode_outcome o = decode(c.input);
        if (c.message == nullptr) {
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.callbacks, 0);
            EXPECT_EQ(o.output, bytes({'k', 'e', 'l', 'v', 'o'}));
        } else {
            EXPECT_EQ(o.result, -1);
            EXPECT_EQ(o.callbacks, 1);
            EXPECT_EQ(o.message, c.message);
        }
    }
}

TEST(XzEntry, CallbackRunsOnceAfterEveryBlockIsReleased) {
    bytes broken = valid_stream();
    broken[broken.size() - 3] ^= 1;  // the footer's Backward Size
    const decode_outcome o = decode(broken);
    EXPECT_EQ(o.callbacks, 1);
    EXPECT_EQ(o.message, MSG_CORRUPT);
    EXPECT_EQ(o.heap_live_at_callback, 0u);
}

TEST(XzEntry, HeapIsEmptyAndRewoundAfterEveryCall) {
    for (const bytes& input : {valid_stream(), bytes(3, 0)}) {
        reset_heap();
        std::vector<uint8_t> out(64);
        (void)xz_decompress_bounded(input.data(), static_cast<uint32_t>(input.size()), out.data(), 64, nullptr,
                                    [](const char*) {});
        EXPECT_EQ(boot_heap_live_count, 0u);
        EXPECT_EQ(boot_heap_next, boot_heap_start);
    }
}

// The three records in their order, each 8-byte aligned, and the smallest
// heap that holds them: one byte less and creation fails cleanly.
TEST(XzEntry, ThreeRecordsFromTheHeapAndOutOfMemory) {
    auto align8 = [](size_t n) { return (n + 7) & ~size_t{7}; };
    const size_t needed =
        align8(sizeof(xz_stream_decoder)) + align8(sizeof(bcj_decoder)) + sizeof(lzma2_decoder);
    // One byte of the heap always stays free.
    for (size_t heap : {needed + 1, needed}) {
        SCOPED_TRACE(heap);
        reset_heap(heap);
        static std::string last;
        std::vector<uint8_t> out(64, 0xAA);
        const bytes input = valid_stream();
        auto cb = [](const char* m) { last = m; };
        const int rc = xz_decompress_bounded(input.data(), static_cast<uint32_t>(input.size()), out.data(), 64,
                                             nullptr, cb);
        EXPECT_EQ(boot_heap_live_count, 0u);
        if (heap == needed + 1) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(last, MSG_NO_MEMORY);
            // No decoding happened.
            EXPECT_EQ(out[0], 0xAA);
        }
    }
    // The image's 64 KiB heap holds them with room to spare.
    EXPECT_LT(needed, static_cast<size_t>(0x10000));
}

TEST(XzEntry, CreationOrderAndSizesOfTheRecords) {
    reset_heap();
    crc32_table[0] = 1;  // the entry must rebuild the table
    xz_stream_decoder* s = xz_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(boot_heap_live_count, 3u);
    const auto base = reinterpret_cast<uintptr_t>(s);
    EXPECT_EQ(base, boot_heap_start);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->bcj), base + ((sizeof(xz_stream_decoder) + 7) & ~size_t{7}));
    EXPECT_GT(reinterpret_cast<uintptr_t>(s->lzma2), reinterpret_cast<uintptr_t>(s->bcj));
    xz_decoder_destroy(s);
    EXPECT_EQ(boot_heap_live_count, 0u);
    EXPECT_EQ(boot_heap_next, boot_heap_start);
    // The other modes are not built.
    EXPECT_EQ(xz_decoder_create(XZ_MODE_DYNAMIC, 1u << 20), nullptr);
    EXPECT_EQ(boot_heap_live_count, 0u);
}

TEST(XzEntry, TableIsRebuiltAtEveryCall) {
    reset_heap();
    for (uint32_t& entry : crc32_table) entry = 0;
    const decode_outcome o = decode(valid_stream());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
}

// A callback that returns: the entry returns -1 to its caller.
TEST(XzEntry, ReturningCallbackGivesMinusOne) {
    reset_heap();
    const bytes input = bytes(20, 0);
    std::vector<uint8_t> out(16);
    EXPECT_EQ(xz_decompress_buffer(input.data(), static_cast<uint32_t>(input.size()), out.data(),
                                   [](const char*) {}),
              -1);
}

// The bounded entry never writes at or past the bound; a stream that does
// not fit fails as corrupt data.
TEST(XzEntry, OutputBound) {
    const bytes payload = text_like(5000);
    const bytes stream = xz_encode(payload);
    for (uint32_t room : {4999u, 4000u, 1u, 0u}) {
        SCOPED_TRACE(room);
        reset_heap();
        std::vector<uint8_t> out(room + 64, 0xEE);
        std::string msg;
        static std::string* sink;
        sink = &msg;
        const int r = xz_decompress_bounded(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), room,
                                            nullptr, [](const char* m) { *sink = m; });
        EXPECT_EQ(r, -1);
        EXPECT_EQ(msg, MSG_CORRUPT);
        for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "written at " << i;
    }
    const decode_outcome exact = decode(stream, 5000);
    EXPECT_EQ(exact.result, 0);
    EXPECT_EQ(exact.output, payload);
}

}  // namespace
