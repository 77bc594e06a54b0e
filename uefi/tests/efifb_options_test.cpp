// "video=efifb:" items into graphics_request.
#include <string>

#include "stub_test_support.h"
#include "uefi/graphics_options.h"
#include "uefi/stub_globals.h"

namespace {

// Feeds option strings to parse_efifb_options and compares the global graphics_request with the
// expected fields, copied out by current() into this plain struct. The parser writes only the
// fields an item sets and keeps the rest, so start_marked gives the global known values before
// each case. Tests reset the globals when they finish, because the state would otherwise carry
// over.
struct request {
    uint32_t type;
    uint32_t mode_or_width;
    uint32_t height;
    int32_t pixel_format;
    uint8_t depth;
};

// The mode number is read through width, since both are expected in the same place:
// "800x600,mode=2" ends with 2 there and height still 600.
request current() {
    return {graphics_request.type, graphics_request.width, graphics_request.height, graphics_request.pixel_format,
            graphics_request.depth};
}

// Every record starts from a marked state, so fields an item must not write
// are seen to keep what was there.
constexpr request marked = {GRAPHICS_REQUEST_NONE, 0x111, 0x222, 0x33, 0x44};

// The reset comes first, as it would otherwise wipe the marks.
void start_marked() {
    reset_stub_globals();
    graphics_request.type = marked.type;
    graphics_request.width = marked.mode_or_width;
    graphics_request.height = marked.height;
    graphics_request.pixel_format = marked.pixel_format;
    graphics_request.depth = marked.depth;
}

// Numbers take their base from the prefix, so 010 is 8. Values wrap to the field's size:
// 4294967297 is 2^32 + 1 and gives mode 1, and depth 280 becomes 280 - 256 = 24. A resolution
// without a format stores -1 and depth 0. A malformed item changes nothing, and neighbouring items
// still count.
TEST(EfifbOptions, Items) {
    const struct {
        const char* text;
        request expected;
    } cases[] = {
        {"", marked},
        {",,,", marked},
        {"mode=0x10", {GRAPHICS_REQUEST_MODE, 16, 0x222, 0x33, 0x44}},
        {"mode=010", {GRAPHICS_REQUEST_MODE, 8, 0x222, 0x33, 0x44}},
        {"mode=12", {GRAPHICS_REQUEST_MODE, 12, 0x222, 0x33, 0x44}},
        {"mode=", {GRAPHICS_REQUEST_MODE, 0, 0x222, 0x33, 0x44}},
        {"mode=,", {GRAPHICS_REQUEST_MODE, 0, 0x222, 0x33, 0x44}},
        {"mode=3,", {GRAPHICS_REQUEST_MODE, 3, 0x222, 0x33, 0x44}},
        {"mode=4294967297", {GRAPHICS_REQUEST_MODE, 1, 0x222, 0x33, 0x44}},
        {"mode=5x", marked},
        {"mode=abc", marked},
        {"Mode=5", marked},
        {"1024x768", {GRAPHICS_REQUEST_RESOLUTION, 1024, 768, -1, 0}},
        {"1024x768-rgb", {GRAPHICS_REQUEST_RESOLUTION, 1024, 768, 0, 0}},
        {"1024x768-bgr", {GRAPHICS_REQUEST_RESOLUTION, 1024, 768, 1, 0}},
        {"1024x768-24", {GRAPHICS_REQUEST_RESOLUTION, 1024, 768, -1, 24}},
        {"1024x768-280", {GRAPHICS_REQUEST_RESOLUTION, 1024, 768, -1, 24}},
        {"1024X768", marked},
        {"1024x", marked},
        {"1024x768-", marked},
        {"1024x768-RGB", marked},
        {"1024x768-rgbx", marked},
        {"1024x768 ", marked},
        {"x768", marked},
        {"1024x-768", marked},
        {"auto", {GRAPHICS_REQUEST_AUTO, 0x111, 0x222, 0x33, 0x44}},
        {"list", {GRAPHICS_REQUEST_LIST, 0x111, 0x222, 0x33, 0x44}},
        {"autox", marked},
        {"lists", marked},
        {" auto", marked},
        {"auto,list", {GRAPHICS_REQUEST_LIST, 0x111, 0x222, 0x33, 0x44}},
        {"list,auto", {GRAPHICS_REQUEST_AUTO, 0x111, 0x222, 0x33, 0x44}},
        {"foo,auto", {GRAPHICS_REQUEST_AUTO, 0x111, 0x222, 0x33, 0x44}},
        {"1024x768-24,auto", {GRAPHICS_REQUEST_AUTO, 1024, 768, -1, 24}},
        {"mode=7,1024x", {GRAPHICS_REQUEST_MODE, 7, 0x222, 0x33, 0x44}},
        {"800x600,mode=2", {GRAPHICS_REQUEST_MODE, 2, 600, -1, 0}},
    };
    for (const auto& c : cases) {
        start_marked();
        parse_efifb_options(c.text);
        request got = current();
        EXPECT_EQ(got.type, c.expected.type) << c.text;
        EXPECT_EQ(got.mode_or_width, c.expected.mode_or_width) << c.text;
        EXPECT_EQ(got.height, c.expected.height) << c.text;
        EXPECT_EQ(got.pixel_format, c.expected.pixel_format) << c.text;
        EXPECT_EQ(got.depth, c.expected.depth) << c.text;
    }
    reset_stub_globals();
}

// "auto" writes only the type, so the width and height from the first call must survive the
// second.
TEST(EfifbOptions, LaterCallsContinueFromEarlierOnes) {
    reset_stub_globals();
    parse_efifb_options("1024x768");
    parse_efifb_options("auto");
    request got = current();
    EXPECT_EQ(got.type, GRAPHICS_REQUEST_AUTO);
    EXPECT_EQ(got.mode_or_width, 1024u);
    EXPECT_EQ(got.height, 768u);
    reset_stub_globals();
}

// The match is case-sensitive, a text shorter than the prefix fails, and an empty prefix matches.
TEST(EfifbOptions, HasPrefix) {
    EXPECT_EQ(has_prefix("efifb:auto", "efifb:"), 1);
    EXPECT_EQ(has_prefix("efifb", "efifb:"), 0);
    EXPECT_EQ(has_prefix("EFIFB:", "efifb:"), 0);
    EXPECT_EQ(has_prefix("anything", ""), 1);
}

}  // namespace
