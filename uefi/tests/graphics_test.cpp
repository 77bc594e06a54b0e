// Graphics output selection: which output is chosen, how each request kind
// is applied, the mode list with its key wait, the display record's bytes,
// and a failure of every firmware call along the way.
#include "uefi/graphics.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display_record_internal.h"
#include "fault_sweep.h"
#include "stub_test_support.h"
#include "uefi/display_record.h"
#include "uefi/efi.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::graphics_mode;
using fake_efi::service;

// Pixels per line is set equal to the width, so lines carry no padding: 1024 pixels of 4 bytes
// give the 4096-byte line that the record test expects. A padded mode has to be spelled out as a
// braced list instead.
graphics_mode rgb(uint32_t w, uint32_t h) { return {w, h, PixelRedGreenBlueReserved8BitPerColor, {}, w}; }
graphics_mode bgr(uint32_t w, uint32_t h) { return {w, h, PixelBlueGreenRedReserved8BitPerColor, {}, w}; }
graphics_mode blt(uint32_t w, uint32_t h) { return {w, h, PixelBltOnly, {}, w}; }
// A ppl of 0 stands for the width, which gives unpadded lines.
graphics_mode bitmask(uint32_t w, uint32_t h, uint32_t r, uint32_t g, uint32_t b, uint32_t x, uint32_t ppl = 0) {
    return {w, h, PixelBitMask, {r, g, b, x}, ppl != 0 ? ppl : w};
}
// The mode is taken by value, so marking it leaves the caller's copy usable. A marked mode still
// holds its number in the list; only the query for it fails.
graphics_mode failing(graphics_mode m) {
    m.query_fails = true;
    return m;
}

// The graphics part of boot_main_sequence, as it runs there: the record
// that stays installed, or NULL.
display_record* graphics_step() {
    // With a size of 0 and no buffer, LocateHandle can only report how many bytes the handles
    // need. EFI_BUFFER_TOO_SMALL therefore means that at least one output exists, and any other
    // status ends the step before a record is allocated.
    UINTN size = 0;
    if (stub_system_table->BootServices->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                                      nullptr) != EFI_BUFFER_TOO_SMALL) {
        return nullptr;
    }
    display_record* record = display_record_alloc_jump();
    if (record == nullptr) return nullptr;
    // The byte count from the probe is passed on for the handle list. On failure the record has to
    // be freed here, because nothing else holds it; expect_clean(nullptr) would then find the
    // leaked pool.
    if (select_and_setup_graphics(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
        display_record_free(record);
        return nullptr;
    }
    return record;
}

graphics_request_record mode_request(uint32_t mode) {
    graphics_request_record r{};
    r.type = GRAPHICS_REQUEST_MODE;
    r.mode = mode;
    return r;
}
// A pixel_format of -1 and a depth of 0 place no constraint. For 1024x768 the "resolution" case
// then takes the bgr mode 3 ahead of the rgb mode 4, while a pixel_format of 1 skips rgb and
// accepts bgr.
graphics_request_record resolution_request(uint32_t width, uint32_t height, int32_t pixel_format, uint8_t depth) {
    graphics_request_record r{};
    r.type = GRAPHICS_REQUEST_RESOLUTION;
    r.width = width;
    r.height = height;
    r.pixel_format = pixel_format;
    r.depth = depth;
    return r;
}
graphics_request_record kind_request(uint32_t type) {
    graphics_request_record r{};
    r.type = type;
    return r;
}

std::string error_line(const char* text) { return std::string("EFI stub: ERROR: ") + text + "\r\n"; }

// Only one fake firmware may exist at a time, so tests that build one per table row use plain
// TEST, and those that need a single firmware use this fixture and its fw.
class Graphics : public stub_test {
protected:
    Graphics() { fw.enable_all(); }

    // After graphics_step: exactly the record's pool is left, and it is the
    // installed table (or neither), and the firmware saw no misuse.
    void expect_clean(const display_record* record) {
        // With a null record this demands that no table is installed, so a freed record that is
        // still published fails here.
        EXPECT_EQ(fw.config_table(display_record_table_guid), record);
        auto pools = fw.outstanding_pools();
        if (record == nullptr) {
            EXPECT_TRUE(pools.empty());
        } else {
            // The assertion guards pools[0]. If it fails it leaves only this helper, so the
            // calling test carries on without the event and misuse checks below.
            ASSERT_EQ(pools.size(), 1u);
            EXPECT_EQ(pools[0].address, record);
            // ACPI reclaim memory outlives ExitBootServices until the operating system chooses to
            // reuse it, so the kernel can still read the record.
            EXPECT_EQ(pools[0].type, EfiACPIReclaimMemory);
            EXPECT_EQ(pools[0].size, DISPLAY_RECORD_SIZE);
        }
        EXPECT_EQ(fw.open_events(), 0u);
        EXPECT_TRUE(fw.errors().empty());
    }
};

TEST_F(Graphics, NoOutputMeansNoRecordAndNoMessage) {
    EXPECT_EQ(graphics_step(), nullptr);
    // The size probe fails first, so not even the record is allocated.
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    EXPECT_TRUE(fw.console_calls().empty());
    expect_clean(nullptr);
}

// The two outputs have different frame buffer bases, so the base in the record tells which one was
// chosen. Being the console outranks coming first, but only among outputs whose current mode is
// usable.
TEST(GraphicsChoice, ConsoleOutputPreferredThenFirstUsable) {
    const struct {
        const char* name;
        bool blt_first;  // the first output's current mode is PixelBltOnly
        bool console_first, console_second;
        uint32_t chosen_base;  // 0: none
    } cases[] = {
        {"second is the console", false, false, true, 0x90000000},
        {"neither is the console", false, false, false, 0x80000000},
        {"both are", false, true, true, 0x80000000},
        {"an unusable console loses", true, true, false, 0x90000000},
    };
    for (const auto& c : cases) {
        // The fake lives for one pass of the loop. The global pointer is set after the reset, so
        // the reset cannot undo it, and is cleared at the end of the pass so that it does not
        // point at a destroyed fake.
        fake_efi::fake_firmware f;
        f.enable_all();
        reset_stub_globals();
        stub_system_table = f.system_table();
        f.add_graphics_output({c.blt_first ? blt(800, 600) : rgb(800, 600)}, 0, 0x80000000, c.console_first);
        f.add_graphics_output({bgr(640, 480)}, 0, 0x90000000, c.console_second);
        display_record* r = graphics_step();
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->frame_buffer_base, c.chosen_base) << c.name;
        EXPECT_EQ(f.config_table(display_record_table_guid), r) << c.name;
        EXPECT_TRUE(f.console_calls().empty()) << c.name;
        stub_system_table = nullptr;
    }
}

// An output is judged by its current mode alone: mode 1 here is a usable rgb mode, yet no SetMode
// is tried to reach it.
TEST_F(Graphics, OnlyUnusableOutputsLeaveNoRecord) {
    auto& gop = fw.add_graphics_output({blt(800, 600), rgb(800, 600)}, 0, 0x80000000, true);
    display_record record{};
    // Calling the selection directly, with room for one handle, shows the status that
    // graphics_step reduces to NULL. The later graphics_step call covers the freeing of the record
    // on the same path.
    EXPECT_EQ(select_and_setup_graphics(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(EFI_HANDLE)),
              EFI_NOT_FOUND);
    EXPECT_TRUE(gop.set_mode_calls.empty());
    EXPECT_EQ(graphics_step(), nullptr);
    EXPECT_TRUE(fw.console_calls().empty());
    expect_clean(nullptr);
}

// The record's bytes, field by field, for each pixel format.
TEST(GraphicsRecord, DescribesTheFinalMode) {
    struct expected {
        // The depth is the sum of the four channel sizes, and line is in bytes: pixels per line
        // times depth over 8. The padded mode gives 832 * 32 / 8 = 3328, and 5-6-5 gives 1024 * 16
        // / 8 = 2048.
        uint16_t width, height, depth, line;
        uint8_t channels[8];  // red size, position, green, blue, reserved
        uint32_t flags;
    };
    const struct {
        const char* name;
        graphics_mode mode;
        uint64_t frame_buffer;
        expected e;
    } cases[] = {
        {"rgb", rgb(1024, 768), 0x80000000, {1024, 768, 32, 4096, {8, 0, 8, 8, 8, 16, 8, 24}, 1}},
        {"bgr, padded lines", {800, 600, 1, {}, 832}, 0x80000000, {800, 600, 32, 3328, {8, 16, 8, 8, 8, 0, 8, 24}, 1}},
        {"565",
         bitmask(1024, 768, 0xf800, 0x07e0, 0x001f, 0),
         0x80000000,
         {1024, 768, 16, 2048, {5, 11, 6, 5, 5, 0, 0, 0}, 1}},
        {"24 bits in a 32-bit span",
         bitmask(640, 480, 0xff000000, 0xff00, 0xff, 0),
         0x80000000,
         {640, 480, 24, 1920, {8, 24, 8, 8, 8, 0, 0, 0}, 1}},
        {"above 4 GiB", rgb(640, 480), 0x1'2345'6000ull, {640, 480, 32, 2560, {8, 0, 8, 8, 8, 16, 8, 24}, 3}},
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware f;
        f.enable_all();
        reset_stub_globals();
        stub_system_table = f.system_table();
        f.add_graphics_output({c.mode}, 0, c.frame_buffer, true);
        display_record* r = graphics_step();
        ASSERT_NE(r, nullptr) << c.name;

        // Bytes not set below must be zero in the record too, so a stray write to another field
        // also fails the comparison.
        uint8_t want[DISPLAY_RECORD_SIZE] = {};
        // This is the value that the fault sweep reads back as video_type.
        want[0x0f] = 0x70;
        // Values are stored byte by byte, low byte first, so the expectation depends neither on
        // the record's struct layout nor on alignment: 0x36 and 0x3a are not multiples of four.
        auto put16 = [&](unsigned at, uint32_t v) { want[at] = uint8_t(v), want[at + 1] = uint8_t(v >> 8); };
        auto put32 = [&](unsigned at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
        put16(0x12, c.e.width);
        put16(0x14, c.e.height);
        put16(0x16, c.e.depth);
        // The base is split into a low half here and a high half at 0x3a. For 0x123456000 they are
        // 0x23456000 and 1, and that is the row whose flags are 3 instead of 1.
        put32(0x18, static_cast<uint32_t>(c.frame_buffer));
        // The frame buffer size is line bytes times height, 4096 * 768 = 3145728 in the first row.
        // Widening the line first keeps the product unsigned and 32 bits wide.
        put32(0x1c, uint32_t{c.e.line} * c.e.height);
        put16(0x24, c.e.line);
        memcpy(&want[0x26], c.e.channels, 8);
        put16(0x32, 1);
        put32(0x36, c.e.flags);
        put32(0x3a, static_cast<uint32_t>(c.frame_buffer >> 32));
        EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + 64),
                  std::vector<uint8_t>(want, want + 64))
            << c.name;
        stub_system_table = nullptr;
    }
}

TEST(GraphicsMasks, BitsAndPositions) {
    // The fixed 8-bit-per-colour formats are 32 bits whatever the masks say; these are all zero.
    EXPECT_EQ(mask_bits_per_pixel(PixelRedGreenBlueReserved8BitPerColor, {}), 32);
    EXPECT_EQ(mask_bits_per_pixel(PixelBitMask, {0, 0, 0, 0}), 0);
    EXPECT_EQ(mask_bits_per_pixel(PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}), 16);
    EXPECT_EQ(mask_bits_per_pixel(PixelBitMask, {0xff000000, 0xff00, 0xff, 0}), 32);  // the span, holes counted
    // Only bits 31 and 0 are set, yet the result runs from the lowest to the highest set bit
    // across all four masks.
    EXPECT_EQ(mask_bits_per_pixel(PixelBitMask, {0x80000000, 0, 0, 0x1}), 32);
    // Starting both at 9 proves that a zero mask still writes its zero results.
    uint8_t position = 9, width = 9;
    mask_position_and_width(0, &position, &width);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(width, 0);
    // The lowest set bit is 12 and the highest is 27, so the width is 27 - 12 + 1 = 16, although
    // bits 16 to 19 are clear and only 12 bits are set.
    mask_position_and_width(0x0ff0f000, &position, &width);
    EXPECT_EQ(position, 12);
    EXPECT_EQ(width, 16);
}

// Each request kind on one output: the mode set (if any) and the lines.
TEST(GraphicsRequest, AppliedToTheChosenOutput) {
    // No mode list here is long enough to reach this number, so it cannot be mistaken for a real
    // mode.
    const uint32_t none = ~0u;
    // This has the same area as rgb(1280, 1024), 1310720 pixels, but 16 bits against 32, so it
    // loses to that mode in the automatic choice. Against rgb(1024, 768), with 786432 pixels, it
    // wins despite the lower depth.
    graphics_mode mask16 = bitmask(1280, 1024, 0xf800, 0x07e0, 0x001f, 0);
    // Its masks cover 24 bits, so a request for depth 24 passes over the 32-bit rgb mode to reach
    // it, and one for depth 32 passes over it.
    graphics_mode mask24 = bitmask(1024, 768, 0xff0000, 0xff00, 0xff, 0);
    const struct {
        const char* name;
        graphics_request_record request;
        std::vector<graphics_mode> modes;
        uint32_t current;
        uint32_t set_mode;  // none: SetMode not called
        std::string lines;
        // Set where the answer must come without a single QueryMode call: no request, or a mode
        // number that is already current. Rows that leave it false do not check the queries.
        bool no_query = false;
    } cases[] = {
        // clang-format off
        {"no request", kind_request(GRAPHICS_REQUEST_NONE), {rgb(640, 480), rgb(1024, 768)}, 0, none, "", true},
        {"mode number", mode_request(1), {rgb(640, 480), bgr(1024, 768)}, 0, 1, ""},
        {"the current mode", mode_request(1), {rgb(640, 480), bgr(1024, 768)}, 1, none, "", true},
        {"MaxMode", mode_request(2), {rgb(640, 480), bgr(1024, 768)}, 0, none, error_line("Requested mode is invalid")},
        {"query fails", mode_request(1), {rgb(640, 480), failing(bgr(1024, 768))}, 0, none,
         error_line("Couldn't get mode information")},
        {"blt only", mode_request(1), {rgb(640, 480), blt(1024, 768)}, 0, none, error_line("Invalid PixelFormat")},
        {"resolution", resolution_request(1024, 768, -1, 0),
         {rgb(640, 480), failing(rgb(1024, 768)), blt(1024, 768), bgr(1024, 768), rgb(1024, 768)}, 0, 3, ""},
        {"resolution already current", resolution_request(1024, 768, -1, 0),
         {rgb(640, 480), rgb(1024, 768), rgb(1024, 768)}, 2, none, ""},
        {"resolution with format", resolution_request(1024, 768, 1, 0),
         {rgb(640, 480), rgb(1024, 768), bgr(1024, 768)}, 0, 2, ""},
        {"depth 24 only matches a 24-bit mask", resolution_request(1024, 768, -1, 24),
         {rgb(640, 480), rgb(1024, 768), mask24}, 0, 2, ""},
        {"depth 32 matches 8-bit channels", resolution_request(1024, 768, -1, 32),
         {rgb(640, 480), mask24, bgr(1024, 768)}, 0, 2, ""},
        {"no such resolution", resolution_request(1920, 1080, -1, 0), {rgb(640, 480), rgb(1024, 768)}, 0, none,
         error_line("Couldn't find requested mode")},
        {"auto: area, then bits", kind_request(GRAPHICS_REQUEST_AUTO), {rgb(1024, 768), mask16, rgb(1280, 1024)}, 0, 2,
         ""},
        {"auto: a tie keeps the first", kind_request(GRAPHICS_REQUEST_AUTO),
         {rgb(1024, 768), rgb(1280, 1024), bgr(1280, 1024)}, 0, 1, ""},
        {"auto: larger area wins over bits", kind_request(GRAPHICS_REQUEST_AUTO), {rgb(1024, 768), mask16}, 0, 1, ""},
        {"auto: nothing larger", kind_request(GRAPHICS_REQUEST_AUTO),
         {rgb(640, 480), rgb(1024, 768), failing(rgb(1920, 1080)), blt(1920, 1080)}, 1, none, ""},
        // clang-format on
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware f;
        f.enable_all();
        reset_stub_globals();
        stub_system_table = f.system_table();
        graphics_request = c.request;
        auto& gop = f.add_graphics_output(c.modes, c.current, 0x80000000, true);
        display_record* r = graphics_step();
        // Even a request that cannot be met yields a record: the error line is printed and the
        // current mode stays.
        ASSERT_NE(r, nullptr) << c.name;
        uint32_t final_mode = c.set_mode == none ? c.current : c.set_mode;
        EXPECT_EQ(gop.set_mode_calls, c.set_mode == none ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.set_mode})
            << c.name;
        EXPECT_EQ(gop.mode.Mode, final_mode) << c.name;
        // The width must be that of the final mode, so a record filled in before SetMode would
        // show the old one, such as 640 instead of 1024 for "mode number".
        EXPECT_EQ(r->display_width, c.modes[final_mode].width) << c.name;
        EXPECT_EQ(f.console_text(), c.lines) << c.name;
        if (c.no_query) EXPECT_TRUE(gop.query_mode_calls.empty()) << c.name;
        EXPECT_EQ(f.outstanding_pools().size(), 1u) << c.name;  // every QueryMode block was freed
        stub_system_table = nullptr;
    }
}

// When SetMode fails, the record has to describe the mode still on screen, 640 wide, and not the
// 1024 that was asked for.
TEST_F(Graphics, FailedSetModeKeepsTheRecordTrue) {
    graphics_request = mode_request(1);
    auto& gop = fw.add_graphics_output({rgb(640, 480), rgb(1024, 768)}, 0, 0x80000000, true);
    fw.fail(service::gop_set_mode, EFI_DEVICE_ERROR);
    display_record* r = graphics_step();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(gop.mode.Mode, 0u);
    EXPECT_EQ(r->display_width, 640);
    EXPECT_EQ(fw.console_text(), error_line("Failed to set requested mode"));
    expect_clean(r);
}

// The list, with each kind of mode, then the wait.
const std::vector<graphics_mode> listed_modes = {
    rgb(1024, 768),
    bgr(800, 600),
    bitmask(640, 480, 0xf800, 0x07e0, 0x001f, 0),
    blt(640, 480),
    failing(rgb(320, 200)),
    {320, 200, 7, {}, 320},
    bitmask(320, 240, 0, 0, 0, 0),
};
// The header counts 0-6, but mode 4 has no line because its query fails. Mode 5 has an unknown
// pixel format, shown as xxx and unusable. Mode 6 has empty masks, so nothing follows its dash,
// yet it is not marked unusable. Mode 2 shows its mask depth, 16.
const char* const list_text =
    "Available graphics modes are 0-6\r\n"
    "  * = current mode\r\n"
    "  - = unusable mode\r\n"
    "Mode   0 * : Resolution 1024x768-rgb\r\n"
    "Mode   1   : Resolution 800x600-bgr\r\n"
    "Mode   2   : Resolution 640x480-16\r\n"
    "Mode   3  -: Resolution 640x480-blt\r\n"
    "Mode   5  -: Resolution 320x200-xxx\r\n"
    "Mode   6   : Resolution 320x240-\r\n"
    "\r\n"
    "Press any key to continue (or wait 10 seconds)\r\n";

TEST_F(Graphics, ListThenKeyEndsTheWait) {
    graphics_request.type = GRAPHICS_REQUEST_LIST;
    stub_log_level = 4;  // "quiet" hides nothing of the list
    auto& gop = fw.add_graphics_output(listed_modes, 0, 0x80000000, true);
    fw.queue_key({0, u'x'}, 30'000'000);  // three seconds in
    display_record* r = graphics_step();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fw.console_text(), list_text);
    // The clock stops at the key's arrival and not at 100'000'000, so it was the key that ended
    // the wait. Listing also leaves the mode alone, as the two checks below show.
    EXPECT_EQ(fw.now_100ns(), 30'000'000u);
    EXPECT_TRUE(gop.set_mode_calls.empty());
    EXPECT_EQ(r->display_width, 1024);
    expect_clean(r);
}

TEST_F(Graphics, ListWaitsTenSecondsWithoutAKey) {
    graphics_request.type = GRAPHICS_REQUEST_LIST;
    fw.add_graphics_output(listed_modes, 0, 0x80000000, true);
    display_record* r = graphics_step();
    EXPECT_EQ(fw.console_text(), list_text);
    // The fake clock counts 100 ns units, so 100'000'000 of them are the ten seconds promised in
    // the list.
    EXPECT_EQ(fw.now_100ns(), 100'000'000u);
    expect_clean(r);
}

// With no console input there is nothing to wait on, so one Stall call takes the same ten seconds.
// The error line comes after the complete list, including its prompt.
TEST_F(Graphics, ListWithoutConsoleInputStallsInstead) {
    graphics_request.type = GRAPHICS_REQUEST_LIST;
    fw.add_graphics_output(listed_modes, 0, 0x80000000, true);
    fw.remove_console_in();
    display_record* r = graphics_step();
    EXPECT_EQ(fw.console_text(), list_text + error_line("Unable to read key, continuing in 10 seconds"));
    EXPECT_EQ(fw.calls(service::Stall), 1u);
    EXPECT_EQ(fw.now_100ns(), 100'000'000u);
    expect_clean(r);
}

TEST_F(Graphics, KeyWaitResults) {
    EFI_INPUT_KEY key{};
    fw.queue_key({0, u'q'}, 5);
    // The timeout is in microseconds: 10 is 100 clock units, so the key queued for time 5 arrives
    // well before it.
    EXPECT_EQ(wait_for_key_or_timeout(10, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'q');
    // 4'000'000'000 microseconds still fit in 32 bits, but ten times that, the count in 100 ns
    // units, does not. A product cut to 32 bits would end the wait early and fail the clock check
    // below.
    EXPECT_EQ(wait_for_key_or_timeout(4'000'000'000u, &key), EFI_TIMEOUT);  // no overflow in 100 ns units
    EXPECT_EQ(fw.now_100ns(), 5u + 40'000'000'000ull);

    const service faulted[] = {service::CreateEvent, service::SetTimer, service::WaitForEvent,
                               service::con_in_read_key_stroke};
    for (service s : faulted) {
        // A key that is ready at once lets the wait get as far as reading it, so the ReadKeyStroke
        // fault is reached as well.
        fw.queue_key({0, u'k'});
        // The last argument is the number of the call to fail, counted since the fake was made;
        // one more than the calls so far picks the next one.
        fw.fail_once(s, EFI_DEVICE_ERROR, fw.calls(s) + 1);
        EXPECT_EQ(wait_for_key_or_timeout(10, &key), EFI_DEVICE_ERROR) << fake_efi::service_name(s);
        // Faults after CreateEvent leave an open timer event behind, which the error path must
        // still close.
        EXPECT_EQ(fw.open_events(), 0u) << fake_efi::service_name(s);
        // A wait that failed early leaves its key queued. Reading it here keeps it from piling up
        // for the next service, and the status does not matter because the queue may already be
        // empty.
        EFI_INPUT_KEY drain;
        (void)fw.system_table()->ConIn->ReadKeyStroke(fw.system_table()->ConIn, &drain);
    }
    EXPECT_TRUE(fw.errors().empty());
}

// Every firmware call of graphics_step failing in turn, on a list request
// (the path with the most calls) and on a mode change: no leak, a record
// either installed and filled or gone, and no console line but those that
// the selection and the mode list print.
TEST(GraphicsFaults, EveryCallFailing) {
    const std::vector<std::string> allowed = {
        "Available graphics modes are 0-1",
        "Available graphics modes are 0-0",  // the fallback output, when the console's cannot be had
        "Mode   0 * : Resolution 640x480-rgb",
        "  * = current mode",
        "  - = unusable mode",
        "Mode   0 * : Resolution 800x600-bgr",
        "Mode   1   : Resolution 1024x768-rgb",
        "",
        "Press any key to continue (or wait 10 seconds)",
        "EFI stub: ERROR: Failed to set requested mode",
        "EFI stub: ERROR: Unable to read key, continuing in 10 seconds",
    };
    for (uint32_t kind : {GRAPHICS_REQUEST_LIST, GRAPHICS_REQUEST_AUTO}) {
        // The run step stores its result here for the check step, and overwrites it on each run,
        // so no record from an earlier firmware is examined.
        display_record* record = nullptr;
        sweep_faults(
            [&](fake_efi::fake_firmware& f) {
                graphics_request.type = kind;
                // This output is a console but its current mode is blt only, so its base must
                // never appear in a record. The second output is the fallback, and the third, a
                // usable console, wins when nothing fails.
                f.add_graphics_output({blt(320, 200)}, 0, 0x70000000, true);
                f.add_graphics_output({rgb(640, 480)}, 0, 0x80000000, false);
                f.add_graphics_output({bgr(800, 600), rgb(1024, 768)}, 0, 0x90000000, true);
            },
            [&](fake_efi::fake_firmware&) { record = graphics_step(); },
            [&](fake_efi::fake_firmware& f, const std::optional<fault_point>& fault) {
                EXPECT_EQ(f.config_table(display_record_table_guid), record);
                // A FreePool or CloseEvent that fails leaves its block or event.
                bool free_failed = fault && fault->which == service::FreePool;
                bool close_failed = fault && fault->which == service::CloseEvent;
                // One pool for the record if there is one, plus one if FreePool itself was the
                // call that failed. Anything more is a leak on an error path.
                EXPECT_EQ(f.outstanding_pools().size(), (record != nullptr ? 1u : 0u) + (free_failed ? 1u : 0u));
                EXPECT_EQ(f.open_events(), close_failed ? 1u : 0u);
                EXPECT_TRUE(f.errors().empty());
                if (record != nullptr) {
                    EXPECT_EQ(record->video_type, 0x70);
                    EXPECT_NE(record->frame_buffer_base, 0x70000000u);
                }
                if (!fault) {
                    ASSERT_NE(record, nullptr);
                    EXPECT_EQ(record->frame_buffer_base, 0x90000000u);
                    // The automatic choice moves from 800x600 to 1024x768, 480000 against 786432
                    // pixels; the list request stays in the current mode.
                    EXPECT_EQ(record->display_width, kind == GRAPHICS_REQUEST_AUTO ? 1024 : 800);
                }
                std::string text = f.console_text();
                for (size_t at = 0; at < text.size();) {
                    size_t end = text.find("\r\n", at);
                    // Text without a closing CR LF fails here, so a line cut short by a fault does
                    // not go unnoticed.
                    ASSERT_NE(end, std::string::npos) << text;
                    std::string line = text.substr(at, end - at);
                    // Whole lines are compared, so an unexpected message fails even when it
                    // contains an allowed one. The empty entry in the list admits the blank line
                    // before the prompt.
                    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), line) != allowed.end()) << line;
                    at = end + 2;
                }
            });
    }
}

}  // namespace
