// The command line from the load options: measurement first, the walk that
// sizes the line, the 1023-byte limit and its cut, UTF-16 to UTF-8.
#include <string.h>

#include <string>

#include "stub_test_support.h"
#include "uefi/command_line.h"
#include "uefi/efi.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;

class CommandLine : public stub_test {
protected:
    CommandLine() { fw.enable_all(); }

    // Converts, checks the block, frees it; returns the line.
    std::string convert(int32_t* length_out = nullptr) {
        int32_t length = -1;
        char* line = load_options_to_command_line(&fw.loaded_image(), &length);
        EXPECT_NE(line, nullptr);
        if (line == nullptr) return "<null>";
        std::string text(line);
        // The block is exactly the length handed back, NUL included.
        auto pools = fw.outstanding_pools();
        EXPECT_EQ(pools.size(), 1u);
        if (!pools.empty()) {
            EXPECT_EQ(pools[0].size, static_cast<size_t>(length));
            EXPECT_EQ(pools[0].type, EfiLoaderData);
        }
        if (length_out != nullptr) *length_out = length;
        fw.boot_services().FreePool(line);
        return text;
    }
};

TEST_F(CommandLine, NoOptionsGiveAnEmptyLineAndNoMeasurement) {
    auto& tcg2 = fw.add_tcg2();
    int32_t length;
    EXPECT_EQ(convert(&length), "");  // LoadOptions NULL
    EXPECT_EQ(length, 1);

    uint16_t unit = 'a';
    fw.loaded_image().LoadOptions = &unit;
    fw.loaded_image().LoadOptionsSize = 0;
    EXPECT_EQ(convert(&length), "");
    EXPECT_EQ(length, 1);
    EXPECT_TRUE(tcg2.events.empty());
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(CommandLine, WalkEndsAtNulOrLineFeedButMeasurementCoversAll) {
    auto& tcg2 = fw.add_tcg2();
    fw.set_load_options(u"a b\nc");
    int32_t length;
    EXPECT_EQ(convert(&length), "a b");
    EXPECT_EQ(length, 4);
    ASSERT_EQ(tcg2.events.size(), 1u);
    EXPECT_EQ(tcg2.events[0].data, utf16_bytes(u"a b\nc"));

    fw.set_load_options(std::u16string(u"x y\0z", 5));
    EXPECT_EQ(convert(), "x y");
    ASSERT_EQ(tcg2.events.size(), 2u);
    EXPECT_EQ(tcg2.events[1].data_length, 10u);
}

TEST_F(CommandLine, Utf16ToUtf8) {
    const struct {
        std::u16string options;
        const char* line;
    } cases[] = {
        {u"\u00e9", "\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\xd83d\xde00", "\xf0\x9f\x98\x80"},
        {u"\xdc00x", "\xef\xbf\xbdx"},
        {u"\xd800x", "\xef\xbf\xbdx"},
        {u"ab\xd800", "ab"},  // a high surrogate as the last unit counts nothing
        {u"root=/dev/vda console=ttyAMA0", "root=/dev/vda console=ttyAMA0"},
    };
    for (const auto& c : cases) {
        fw.set_load_options(c.options);
        int32_t length;
        EXPECT_EQ(convert(&length), c.line);
        EXPECT_EQ(length, static_cast<int32_t>(strlen(c.line) + 1));
    }
}

TEST_F(CommandLine, LoneHighSurrogateBeforeTheEndLeavesTheLineShort) {
    // Counted as 3 bytes, but the formatter takes a high surrogate only with
    // four bytes of room: the line ends 3 bytes early, its NUL right after.
    fw.set_load_options(u"ab\xd800\n");
    int32_t length = -1;
    char* line = load_options_to_command_line(&fw.loaded_image(), &length);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(line), "ab");
    fw.boot_services().FreePool(line);
}

TEST_F(CommandLine, OddSizeIgnoresTheLastByteForTheText) {
    auto& tcg2 = fw.add_tcg2();
    auto bytes = utf16_bytes(u"ab");
    bytes.push_back('c');
    fw.set_load_options_bytes(bytes);
    EXPECT_EQ(convert(), "ab");
    ASSERT_EQ(tcg2.events.size(), 1u);
    EXPECT_EQ(tcg2.events[0].data_length, 5u);
}

TEST_F(CommandLine, UnalignedOptionsAreReadBytewise) {
    std::vector<uint8_t> bytes = {0xee};
    auto text = utf16_bytes(u"k=v \u00e9");
    bytes.insert(bytes.end(), text.begin(), text.end());
    fw.set_load_options_bytes(bytes);
    fw.loaded_image().LoadOptions = static_cast<uint8_t*>(fw.loaded_image().LoadOptions) + 1;
    fw.loaded_image().LoadOptionsSize -= 1;
    EXPECT_EQ(convert(), "k=v \xc3\xa9");
}

TEST_F(CommandLine, LimitOf1023Bytes) {
    // Exactly 1023 bytes, no terminator in the options: all kept.
    std::u16string text(1023, u'a');
    text[500] = u' ';
    fw.set_load_options(text);
    int32_t length;
    EXPECT_EQ(convert(&length), std::string(500, 'a') + " " + std::string(522, 'a'));
    EXPECT_EQ(length, 1024);
    EXPECT_TRUE(fw.console_calls().empty());

    // One more: cut before the last blank outside quotes, and said so.
    text += u'a';
    fw.set_load_options(text);
    EXPECT_EQ(convert(&length), std::string(500, 'a'));
    EXPECT_EQ(length, 501);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Command line is too long: truncated to 500 bytes\r\n");
}

TEST_F(CommandLine, CutIgnoresBlanksInsideQuotesAndCountsMultiByteCharacters) {
    // 1100 characters whose only blanks lie inside one pair of quotes.
    std::u16string text = u"a=\"x y z\"" + std::u16string(1091, u'b');
    fw.set_load_options(text);
    int32_t length;
    EXPECT_EQ(convert(&length), "");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n");

    // Two-byte characters reach the limit after 512 of them; the cut lies
    // before the last blank (a tab, here).
    fw.clear_console();
    std::u16string wide = std::u16string(10, u'\u00e9') + u"\t" + std::u16string(600, u'\u00e9');
    fw.set_load_options(wide);
    std::string line = convert(&length);
    EXPECT_EQ(line.size(), 20u);
    EXPECT_EQ(length, 21);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Command line is too long: truncated to 20 bytes\r\n");
}

TEST_F(CommandLine, PoolFailureGivesNullAndLeavesTheLength) {
    fw.set_load_options(u"quiet");
    fw.fail(service::AllocatePool, EFI_OUT_OF_RESOURCES);
    int32_t length = 77;
    EXPECT_EQ(load_options_to_command_line(&fw.loaded_image(), &length), nullptr);
    EXPECT_EQ(length, 77);
    EXPECT_TRUE(fw.outstanding_pools().empty());
}

TEST_F(CommandLine, FailedMeasurementDoesNotStopTheConversion) {
    auto& tcg2 = fw.add_tcg2();
    tcg2.hash_status = EFI_DEVICE_ERROR;
    fw.set_load_options(u"abc");
    EXPECT_EQ(convert(), "abc");
    EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\r\n");
}

TEST_F(CommandLine, AdjustLoadOptionsChangesNothing) {
    uint16_t units[2] = {'a', 0};
    const void* options = units;
    uint32_t size = 4;
    adjust_load_options(&options, &size);
    EXPECT_EQ(options, units);
    EXPECT_EQ(size, 4u);
}

}  // namespace
