// Byte order and bounded reads (lib/bytes.h): every width in both orders at
// every alignment, stores that write their own bytes and no others, and the
// span's edges: the last whole value, one byte past it, an empty span, and
// offsets and lengths whose sum would overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each load and store widened to 64 bits, so that one table holds them all.
uint64_t load_u8(const void* p) { return *static_cast<const uint8_t*>(p); }
template <typename T, T (*load)(const void*)>
uint64_t load_as_u64(const void* p) {
    return load(p);
}
template <typename T, void (*store)(void*, T)>
void store_from_u64(void* p, uint64_t v) {
    store(p, static_cast<T>(v));
}
template <typename T, bool (byte_span::*read)(size_t, T*) const>
bool read_as_u64(const byte_span& s, size_t offset, uint64_t* value) {
    T v = 0;
    if (!(s.*read)(offset, &v)) return false;
    *value = v;
    return true;
}

struct width_case {
    const char* name;
    size_t width;
    uint64_t (*load)(const void*);
    void (*store)(void*, uint64_t);
    bool (*read)(const byte_span&, size_t, uint64_t*);
    uint64_t value;  // of the bytes 0x11, 0x22, ... 0x88
};

const width_case kWidths[] = {
    {"le16", 2, load_as_u64<uint16_t, load_le16>, store_from_u64<uint16_t, store_le16>,
     read_as_u64<uint16_t, &byte_span::read_le16>, 0x2211},
    {"le32", 4, load_as_u64<uint32_t, load_le32>, store_from_u64<uint32_t, store_le32>,
     read_as_u64<uint32_t, &byte_span::read_le32>, 0x44332211},
    {"le64", 8, load_as_u64<uint64_t, load_le64>, store_from_u64<uint64_t, store_le64>,
     read_as_u64<uint64_t, &byte_span::read_le64>, 0x8877665544332211},
    {"be16", 2, load_as_u64<uint16_t, load_be16>, store_from_u64<uint16_t, store_be16>,
     read_as_u64<uint16_t, &byte_span::read_be16>, 0x1122},
    {"be32", 4, load_as_u64<uint32_t, load_be32>, store_from_u64<uint32_t, store_be32>,
     read_as_u64<uint32_t, &byte_span::read_be32>, 0x11223344},
    {"be64", 8, load_as_u64<uint64_t, load_be64>, store_from_u64<uint64_t, store_be64>,
     read_as_u64<uint64_t, &byte_span::read_be64>, 0x1122334455667788},
    {"u8", 1, load_u8, nullptr, read_as_u64<uint8_t, &byte_span::read_u8>, 0x11},
};

const uint8_t kPattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TEST(LibBytes, LoadsAndStoresInBothOrdersAtEveryAlignment) {
    for (const width_case& c : kWidths) {
        for (size_t at = 0; at < 8; ++at) {
            bytes buffer(24, 0xee);
            std::copy(kPattern, kPattern + c.width, buffer.begin() + at);
            EXPECT_EQ(c.load(buffer.data() + at), c.value) << c.name << " at " << at;
            if (c.store == nullptr) continue;
            bytes stored(24, 0xee);
            c.store(stored.data() + at, c.value);
            EXPECT_EQ(stored, buffer) << c.name << " at " << at;
        }
    }
}

// The span's reads agree with the loads wherever they succeed, and write
// nothing when they fail.
TEST(LibBytes, SpanReadsStopAtTheEnd) {
    const bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b};
    // A span that ends before the buffer does: the byte after it exists but
    // is not the span's.
    const byte_span span(data.data(), 10);
    for (const width_case& c : kWidths) {
        const size_t last = span.size() - c.width;
        uint64_t v = 0;
        ASSERT_TRUE(c.read(span, 0, &v)) << c.name;
        EXPECT_EQ(v, c.load(data.data())) << c.name;
        ASSERT_TRUE(c.read(span, last, &v)) << c.name << ": the last whole value";
        EXPECT_EQ(v, c.load(data.data() + last)) << c.name;

        // SIZE_MAX - width + 1: offset + width wraps to 0.
        v = 0x5a5a;
        for (size_t offset : {last + 1, span.size(), span.size() + 1, SIZE_MAX - c.width + 1, SIZE_MAX}) {
            EXPECT_FALSE(c.read(span, offset, &v)) << c.name << " at " << offset;
        }
        EXPECT_EQ(v, 0x5a5au) << c.name << ": a refused read writes nothing";

        EXPECT_FALSE(c.read(byte_span(data.data(), 0), 0, &v)) << c.name << " of an empty span";
        EXPECT_FALSE(c.read(byte_span(), 0, &v)) << c.name << " of a default span";
    }
}

TEST(LibBytes, ContainsAndSubAtTheEdges) {
    const bytes data(16, 0);
    const byte_span span(data.data(), data.size());
    struct edge {
        size_t offset, length;
        bool inside;
    };
    const edge edges[] = {
        {0, 0, true},          {0, 16, true},          {16, 0, true},   {15, 1, true},
        {15, 2, false},        {16, 1, false},         {17, 0, false},  {0, 17, false},
        {1, SIZE_MAX, false},  {SIZE_MAX, 2, false},   {SIZE_MAX, 0, false},
    };
    for (const edge& e : edges) {
        EXPECT_EQ(span.contains(e.offset, e.length), e.inside) << e.offset << "+" << e.length;
        byte_span part(data.data(), 3);
        EXPECT_EQ(span.sub(e.offset, e.length, &part), e.inside) << e.offset << "+" << e.length;
        if (e.inside) {
            EXPECT_EQ(part.data(), data.data() + e.offset);
            EXPECT_EQ(part.size(), e.length);
        } else {
            EXPECT_EQ(part.data(), data.data()) << "a refused sub leaves its result alone";
            EXPECT_EQ(part.size(), 3u);
        }
    }
    EXPECT_TRUE(byte_span().contains(0, 0));
    EXPECT_FALSE(byte_span().contains(0, 1));

    // Reads of a part are bounded by the part, not by what lies beyond it.
    byte_span part;
    ASSERT_TRUE(span.sub(4, 4, &part));
    uint32_t word = 0;
    EXPECT_TRUE(part.read_le32(0, &word));
    uint16_t half = 0;
    EXPECT_FALSE(part.read_le16(3, &half));
}

TEST(LibBytes, AppendersAddLittleEndianBytes) {
    bytes out = {0xaa};
    append_le16(out, 0x0102);
    append_le32(out, 0x03040506);
    EXPECT_EQ(out, (bytes{0xaa, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03}));
}

}  // namespace
