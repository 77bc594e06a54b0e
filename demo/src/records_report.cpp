// The initial RAM disk's location, the display record and the seed record,
// read in place and printed field by field.
#include "demo/demo.h"
#include "demo/records.h"
#include "lib/bytes.h"

namespace {

// Display record: the offsets of its fields; every other byte must be 0.
constexpr uint32_t kDisplaySize = 64;
// Byte offsets from the start of the record. The 32-bit fields at 0x36 and 0x3a are not on 4-byte
// boundaries, so a plain struct with uint32_t members would not match this layout.
constexpr uint32_t kVideoType = 0x0f;
constexpr uint32_t kWidth = 0x12;
constexpr uint32_t kHeight = 0x14;
constexpr uint32_t kDepth = 0x16;
constexpr uint32_t kFrameBufferBase = 0x18;
constexpr uint32_t kFrameBufferSize = 0x1c;
constexpr uint32_t kLineLength = 0x24;
constexpr uint32_t kColours = 0x26;  // size, position for red, green, blue, reserved
constexpr uint32_t kCapabilities = 0x32;
constexpr uint32_t kFlags = 0x36;
constexpr uint32_t kFrameBufferBaseHigh = 0x3a;

// A seed larger than this is not read: no stage hands over more.
constexpr uint32_t kMaxSeed = 0x10000;

// Tells whether an offset belongs to a field that demo_report_display prints. The ranges are 0x0f,
// 0x12-0x1f, 0x24-0x2d, 0x32-0x33 and 0x36-0x3d. A field added to the report must be added here
// too, or a nonzero value in it turns display.other_bytes to "nonzero".
bool display_field_byte(uint32_t at) {
    return at == kVideoType || (at >= kWidth && at < kFrameBufferSize + 4) ||
           (at >= kLineLength && at < kColours + 8) || (at >= kCapabilities && at < kCapabilities + 2) ||
           (at >= kFlags && at < kFrameBufferBaseHigh + 4);
}

// The two adjacent bytes are size, then position: 8 and 16 print as 8/16.
void report_colour(const char* name, const uint8_t* pair) {
    demo_report_key("display.", name);
    demo_put_dec(pair[0]);
    demo_putc('/');
    demo_put_dec(pair[1]);
    demo_report_end();
}

}  // namespace

void demo_report_initrd(const demo_memory_map& map, uint32_t table) {
    // Two little-endian words, base then size. The range they name gets its own check before the
    // checksum reads it.
    const uint8_t* t = demo_readable(map, table, 8);
    if (t == nullptr) return demo_report_text("initrd", "unreadable");
    const uint32_t base = load_le32(t), size = load_le32(t + 4);
    demo_report_key("initrd");
    demo_put_hex(base);
    demo_putc(' ');
    demo_put_hex(size);
    demo_report_end();
    // A disk of size 0 has CRC 0, like any empty range.
    const uint8_t* bytes = size == 0 ? t : demo_readable(map, base, size);
    if (bytes == nullptr) return demo_report_text("initrd.crc32", "unreadable");
    demo_report_hex("initrd.crc32", demo_crc32(bytes, size, 0));
}

void demo_report_display(const demo_memory_map& map, uint32_t table) {
    // One check covers the 64 bytes, so the fixed offsets below, whose last field ends at 0x3d,
    // need none of their own.
    const uint8_t* r = demo_readable(map, table, kDisplaySize);
    if (r == nullptr) return demo_report_text("display", "unreadable");
    demo_report_hex("display", table);
    demo_report_hex("display.video_type", r[kVideoType]);
    demo_report_dec("display.width", load_le16(r + kWidth));
    demo_report_dec("display.height", load_le16(r + kHeight));
    demo_report_dec("display.depth", load_le16(r + kDepth));
    demo_report_hex("display.fb_base", load_le32(r + kFrameBufferBase));
    demo_report_hex("display.fb_base_high", load_le32(r + kFrameBufferBaseHigh));
    demo_report_dec("display.fb_size", load_le32(r + kFrameBufferSize));
    demo_report_dec("display.line_length", load_le16(r + kLineLength));
    report_colour("red", r + kColours);
    report_colour("green", r + kColours + 2);
    report_colour("blue", r + kColours + 4);
    report_colour("reserved", r + kColours + 6);
    demo_report_dec("display.capabilities", load_le16(r + kCapabilities));
    demo_report_hex("display.flags", load_le32(r + kFlags));
    bool clean = true;
    // Looks at the gaps between fields: a nonzero byte at 0x10, between video type and width, is
    // enough to change the result.
    for (uint32_t at = 0; at < kDisplaySize; ++at)
        if (!display_field_byte(at) && r[at] != 0) clean = false;
    demo_report_text("display.other_bytes", clean ? "zero" : "nonzero");
}

void demo_report_seed(const demo_memory_map& map, uint32_t table) {
    // Only the length word is checked here, because the extent of the rest is unknown until it has
    // been read.
    const uint8_t* r = demo_readable(map, table, 4);
    if (r == nullptr) return demo_report_text("seed", "unreadable");
    const uint32_t size = load_le32(r);
    demo_report_dec("seed.size", size);
    // The sum is formed in 64 bits: a table at 0xfffffffe gives 0x100000002 instead of wrapping to
    // 2. An oversized length is refused before the range is looked up.
    const uint8_t* bytes = size > kMaxSeed ? nullptr : demo_readable(map, table + 4ull, size);
    if (bytes == nullptr) return demo_report_text("seed.bytes", "unreadable");
    bool zero = true;
    for (uint32_t i = 0; i < size; ++i)
        if (bytes[i] != 0) zero = false;
    demo_report_text("seed.bytes", zero ? "zero" : "nonzero");
}
