// stub_log and the console: level filter, prefix, the 256-byte line, and the
// exact pieces handed to OutputString.
#include <string>
#include <vector>

#include "console_out_internal.h"
#include "stub_test_support.h"
#include "uefi/efi.h"
#include "uefi/options.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

using fake_efi::service;

class StubLog : public stub_test {};

TEST_F(StubLog, LevelFilterAndPrefix) {
    const struct {
        int32_t log_level;
        const char* format;
        const char* shown;  // nullptr: dropped
    } cases[] = {
        {7, STUB_LOG_MARK_ERROR "ERROR: e\n", "EFI stub: ERROR: e\r\n"},
        {7, STUB_LOG_MARK_WARNING "WARNING: w\n", "EFI stub: WARNING: w\r\n"},
        {7, STUB_LOG_MARK_INFO "i\n", "EFI stub: i\r\n"},
        {7, STUB_LOG_MARK_DEBUG "DEBUG: d\n", nullptr},
        {7, "plain\n", "plain\r\n"},
        {4, STUB_LOG_MARK_ERROR "ERROR: e\n", "EFI stub: ERROR: e\r\n"},
        {4, STUB_LOG_MARK_WARNING "WARNING: w\n", nullptr},
        {4, STUB_LOG_MARK_INFO "i\n", nullptr},
        {4, "plain\n", "plain\r\n"},
        {10, STUB_LOG_MARK_DEBUG "DEBUG: d\n", "EFI stub: DEBUG: d\r\n"},
        {1, STUB_LOG_MARK "0zero", "EFI stub: zero"},
        {0, STUB_LOG_MARK "0zero", nullptr},
        {0, STUB_LOG_MARK_CONTINUE "cont", "cont"},  // no level: shown at every level, no prefix
        {0, STUB_LOG_MARK "9x", "\x01" "9x"},        // not a marker: both bytes are text
        {0, STUB_LOG_MARK, "\x01"},
    };
    for (const auto& c : cases) {
        stub_log_level = c.log_level;
        fw.clear_console();
        int r = stub_log(c.format);
        if (c.shown == nullptr) {
            EXPECT_EQ(r, 0) << c.format;
            EXPECT_TRUE(fw.console_calls().empty()) << c.format;
        } else {
            EXPECT_EQ(fw.console_text(), c.shown) << c.format;
        }
    }
}

TEST_F(StubLog, OptionsDecideWhatIsShown) {
    // After "quiet" only errors and lines without level remain; after
    // efi=debug the debug line appears with its prefix.
    fw.enable_all();
    ASSERT_EQ(EFI_SUCCESS, parse_command_line_options("quiet"));
    stub_log(STUB_LOG_MARK_INFO "Booting Kelvo Kernel...\n");
    stub_log(STUB_LOG_MARK_ERROR "ERROR: bad\n");
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: bad\r\n");
    fw.clear_console();
    ASSERT_EQ(EFI_SUCCESS, parse_command_line_options("efi=debug"));
    stub_log(STUB_LOG_MARK_DEBUG "DEBUG: x=%d\n", 5);
    EXPECT_EQ(fw.console_text(), "EFI stub: DEBUG: x=5\r\n");
}

TEST_F(StubLog, DroppedLineReadsNoArgument) {
    // If the arguments were read, "%s" would dereference this address.
    const char* poison = reinterpret_cast<const char*>(0x10);
    EXPECT_EQ(stub_log(STUB_LOG_MARK_DEBUG "DEBUG: %s %s %s\n", poison, poison, poison), 0);
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(StubLog, LineOf255BytesIsWholeAndLongerIsTruncated) {
    std::string exact(255, 'x');
    EXPECT_EQ(stub_log("%s", exact.c_str()), 255);
    EXPECT_EQ(fw.console_text(), exact);

    fw.clear_console();
    std::string longer = std::string(255, 'y') + "z";
    EXPECT_EQ(stub_log(STUB_LOG_MARK_ERROR "%s", longer.c_str()), -1);
    // The notice follows the cut text at once.
    EXPECT_EQ(fw.console_text(), "EFI stub: " + std::string(255, 'y') + "[Message truncated]\r\n");

    fw.clear_console();
    EXPECT_EQ(stub_log("%s=%d\n", "count", 12), 9);  // the marker and the prefix are not counted
}

TEST_F(StubLog, Utf8ToUtf16Conversion) {
    const struct {
        const char* text;
        std::u16string units;
    } cases[] = {
        {"a\nb", u"a\r\nb"},
        {"\xc3\xa9", u"\u00e9"},
        {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"\xc0\x80", u"\u00c0\u0080"},              // over-long
        {"\xe0\x80\xaf", u"\u00e0\u0080\u00af"},    // over-long three-byte "/"
        {"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},    // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},  // above U+10FFFF
        {"\xc3", u"\u00c3"},                        // the text ends inside the sequence
        {"\xc3z", u"\u00c3z"},
        {"\x80\xbf", u"\u0080\u00bf"},              // continuation bytes without a lead
        {"\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},  // five-byte form
        {"\xff", u"\u00ff"},
        {"\xe2\x82\xac\n", u"\u20ac\r\n"},
    };
    for (const auto& c : cases) {
        fw.clear_console();
        console_out_utf8(c.text);
        ASSERT_EQ(fw.console_calls().size(), 1u) << c.text;
        EXPECT_EQ(fw.console_calls()[0], c.units) << c.text;
    }
}

TEST_F(StubLog, PiecesOfAtMost128UnitsNeverSplitPairs) {
    console_out_utf8(std::string(300, 'a').c_str());
    ASSERT_EQ(fw.console_calls().size(), 3u);
    EXPECT_EQ(fw.console_calls()[0].size(), 126u);
    EXPECT_EQ(fw.console_calls()[1].size(), 126u);
    EXPECT_EQ(fw.console_calls()[2].size(), 48u);

    // A line feed or a surrogate pair at the boundary stays in one piece.
    for (const char* tail : {"\n", "\xf0\x9f\x98\x80"}) {
        fw.clear_console();
        std::string text = std::string(125, 'a') + tail + "b";
        console_out_utf8(text.c_str());
        ASSERT_EQ(fw.console_calls().size(), 2u);
        EXPECT_EQ(fw.console_calls()[0].size(), 127u);
        EXPECT_EQ(fw.console_calls()[1], u"b");
    }

    // Only line feeds: each takes two units, so pieces of 126.
    fw.clear_console();
    console_out_utf8(std::string(100, '\n').c_str());
    ASSERT_EQ(fw.console_calls().size(), 2u);
    EXPECT_EQ(fw.console_calls()[0].size(), 126u);
    EXPECT_EQ(fw.console_calls()[1].size(), 74u);
    for (const auto& piece : fw.console_calls()) EXPECT_LE(piece.size(), 128u);
}

TEST_F(StubLog, EmptyTextMakesNoCall) {
    console_out_utf8("");
    EXPECT_EQ(fw.calls(service::con_out_output_string), 0u);
    stub_log("");
    EXPECT_EQ(fw.calls(service::con_out_output_string), 0u);
}

TEST_F(StubLog, FailingOrMissingConsoleLosesTheTextQuietly) {
    fw.fail(service::con_out_output_string, EFI_DEVICE_ERROR);
    EXPECT_EQ(stub_log(STUB_LOG_MARK_ERROR "ERROR: %d\n", 1), 9);
    EXPECT_EQ(console_out_utf16(u"x"), EFI_DEVICE_ERROR);
    fw.remove_console_out();
    EXPECT_EQ(console_out_utf16(u"x"), EFI_UNSUPPORTED);
    EXPECT_EQ(stub_log("still fine\n"), 11);
}

}  // namespace
