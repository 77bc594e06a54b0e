// Stub options: token rules, the option table, the "efi" items, and the
// number readers and helpers of the same module.
#include <string.h>

#include <string>
#include <vector>

#include "options_internal.h"
#include "stub_test_support.h"
#include "uefi/efi.h"
#include "uefi/graphics_options.h"
#include "uefi/options.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;

class Options : public stub_test {
protected:
    Options() { fw.enable_all(); }

    void parse(const char* line) {
        ASSERT_EQ(parse_command_line_options(line), EFI_SUCCESS) << line;
        EXPECT_TRUE(fw.outstanding_pools().empty()) << line;
    }
};

struct flags {
    int32_t log_level = 7;
    uint8_t noinitrd = 0, novamap = 0, pci_dma = 0, nokaslr = 1, nochunk = 0;
};

flags current_flags() {
    return {stub_log_level, noinitrd_flag, novamap_flag, disable_early_pci_dma_flag, nokaslr_flag, nochunk_flag};
}

TEST_F(Options, OptionTable) {
    const struct {
        const char* line;
        flags expected;
    } cases[] = {
        {"", {}},
        {"quiet", {.log_level = 4}},
        {"quiet=1", {.log_level = 4}},
        {"Quiet", {}},
        {"QUIET noinitrd", {.noinitrd = 1}},
        {"-- quiet", {}},
        {"--=1 quiet", {.log_level = 4}},
        {"noinitrd=0", {.noinitrd = 1}},
        {"nokaslr", {}},
        {"quiet efi=debug", {.log_level = 10}},
        {"efi=debug quiet", {.log_level = 4}},
        {"efi=novamap,debug", {.log_level = 10, .novamap = 1}},
        {"efi=debug,novamap", {.log_level = 10, .novamap = 1}},
        {"efi=novamap2", {}},
        {"efi=Novamap", {}},
        {"efi=disable_early_pci_dma", {.pci_dma = 1}},
        {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
        {"efi=no_disable_early_pci_dma efi=disable_early_pci_dma", {.pci_dma = 1}},
        {"efi=disable_early_pci_dma efi=nochunk", {.pci_dma = 1, .nochunk = 1}},
        {"efi=nochunk efi=novamap", {.novamap = 1}},
        {"efi=nochunk efi=", {}},
        {"efi=novamap efi=", {.novamap = 1}},  // never cleared
        {"efi", {}},
        {"efi=,,novamap,", {.novamap = 1}},
        {"\"efi=novamap\"", {.novamap = 1}},
        {"efi=\"novamap,debug\"", {.log_level = 10, .novamap = 1}},
        {"console=ttyS0 root=/dev/vda quiet", {.log_level = 4}},
        {"\tquiet\r", {.log_level = 4}},
        {"x\xa0quiet", {.log_level = 4}},  // 0xa0 is a blank
        {"x\x1fquiet", {}},               // a control character is not
        {"\"quiet noinitrd\"", {}},        // one token, key "quiet noinitrd"
        {"a=quiet", {}},
    };
    for (const auto& c : cases) {
        reset_stub_globals();
        stub_system_table = fw.system_table();
        parse(c.line);
        flags got = current_flags();
        EXPECT_EQ(got.log_level, c.expected.log_level) << c.line;
        EXPECT_EQ(got.noinitrd, c.expected.noinitrd) << c.line;
        EXPECT_EQ(got.novamap, c.expected.novamap) << c.line;
        EXPECT_EQ(got.pci_dma, c.expected.pci_dma) << c.line;
        EXPECT_EQ(got.nokaslr, c.expected.nokaslr) << c.line;
        EXPECT_EQ(got.nochunk, c.expected.nochunk) << c.line;
    }
}

TEST_F(Options, NokaslrIsRecorded) {
    nokaslr_flag = 0;
    parse("nokaslr=no");
    EXPECT_EQ(nokaslr_flag, 1);
}

TEST_F(Options, EfiItemsResetTheResetFlag) {
    efi_option_reset_flag = 1;
    EXPECT_EQ(efi_option_reset_flag_is_clear(), 0);
    parse("efi");
    EXPECT_EQ(efi_option_reset_flag_is_clear(), 0);
    parse("efi=");
    EXPECT_EQ(efi_option_reset_flag_is_clear(), 1);
}

TEST_F(Options, VideoHandsTheEfifbValueOn) {
    const struct {
        const char* line;
        uint32_t type;
    } cases[] = {
        {"video=efifb:auto", GRAPHICS_REQUEST_AUTO},
        {"video=\"efifb:list\"", GRAPHICS_REQUEST_LIST},
        {"video=vesa:800x600", GRAPHICS_REQUEST_NONE},
        {"video", GRAPHICS_REQUEST_NONE},
        {"video=efifb", GRAPHICS_REQUEST_NONE},
        {"video=efifb:1024x768 video=efifb:auto", GRAPHICS_REQUEST_AUTO},
        {"Video=efifb:auto", GRAPHICS_REQUEST_NONE},
    };
    for (const auto& c : cases) {
        graphics_request = {};
        parse(c.line);
        EXPECT_EQ(graphics_request.type, c.type) << c.line;
    }
}

TEST_F(Options, LineIsNotChangedAndAtMost1023BytesAreRead) {
    char line[] = "efi=\"novamap\" a=b quiet";
    std::string before = line;
    parse(line);
    EXPECT_EQ(std::string(line), before);

    // An option past byte 1023 is not seen; the copy holds 1024 bytes.
    std::string long_line = std::string(1023, 'x') + " quiet";
    reset_stub_globals();
    stub_system_table = fw.system_table();
    parse(long_line.c_str());
    EXPECT_EQ(stub_log_level, 7);
    std::string edge = std::string(1017, 'x') + " quiet";  // exactly 1023 bytes
    parse(edge.c_str());
    EXPECT_EQ(stub_log_level, 4);
}

TEST_F(Options, NullLineAndAllocationFailure) {
    EXPECT_EQ(parse_command_line_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    fw.fail(service::AllocatePool, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(parse_command_line_options("quiet"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_log_level, 7);
}

struct token {
    std::string key;
    const char* value;  // nullptr: absent
    std::string rest;   // where the next token begins
};

TEST(Tokenizer, KeysValuesAndQuotes) {
    const struct {
        const char* text;
        token expected;
    } cases[] = {
        {"a=b=c", {"a", "b=c", ""}},
        {"=a", {"=a", nullptr, ""}},
        {"==a", {"=", "a", ""}},
        {"key=", {"key", "", ""}},
        {"key= next", {"key", "", "next"}},
        {"plain  next", {"plain", nullptr, "next"}},
        {"\"a b\" c", {"a b", nullptr, "c"}},
        {"k=\"v w\" x", {"k", "v w", "x"}},
        {"\"k=v w\"", {"k", "v w", ""}},
        {"a\"b c\"d e", {"a\"b c\"d", nullptr, "e"}},
        {"\"unterminated quote", {"unterminated quote", nullptr, ""}},
        {"k=\"unterminated value", {"k", "unterminated value", ""}},
        {"\"", {"", nullptr, ""}},
        {"\"\" x", {"", nullptr, "x"}},
        {"k=\"", {"k", "", ""}},
        {"k=\"\"", {"k", "", ""}},
        {"a\tb", {"a", nullptr, "b"}},
        {"a\xa0" "b", {"a", nullptr, "b"}},
    };
    for (const auto& c : cases) {
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        char* key;
        char* value;
        char* next = next_command_line_token(text.data(), &key, &value);
        EXPECT_EQ(std::string(key), c.expected.key) << c.text;
        if (c.expected.value == nullptr) {
            EXPECT_EQ(value, nullptr) << c.text;
        } else {
            ASSERT_NE(value, nullptr) << c.text;
            EXPECT_EQ(std::string(value), c.expected.value) << c.text;
        }
        EXPECT_EQ(std::string(next), c.expected.rest) << c.text;
        EXPECT_GE(next, text.data() + 1) << c.text;  // always moves on
    }
}

TEST(Tokenizer, ListsAndBlanks) {
    EXPECT_EQ(list_contains_option("novamap", "novamap"), 1);
    EXPECT_EQ(list_contains_option("a,novamap", "novamap"), 1);
    EXPECT_EQ(list_contains_option("a,novamap,b", "novamap"), 1);
    EXPECT_EQ(list_contains_option("novamap2", "novamap"), 0);
    EXPECT_EQ(list_contains_option("xnovamap", "novamap"), 0);
    EXPECT_EQ(list_contains_option("nova", "novamap"), 0);
    EXPECT_EQ(list_contains_option("", "novamap"), 0);
    EXPECT_EQ(list_contains_option(",,", "novamap"), 0);

    const char* text = " \t\r\n\v\f\xa0x";
    EXPECT_EQ(skip_whitespace(text), text + 7);
    EXPECT_EQ(*skip_whitespace(""), '\0');
}

TEST(CharClass, TableOfTheLatin1Set) {
    // The blank bit and the digit-or-hex-letter mask are what the stub uses;
    // spot-check every range of the table too.
    for (int c = 0; c < 256; ++c) {
        bool blank = (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0;
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        EXPECT_EQ((char_class_table[c] & CHAR_CLASS_BLANK) != 0, blank) << c;
        EXPECT_EQ((char_class_table[c] & CHAR_CLASS_HEX_DIGIT) != 0, hex) << c;
    }
    const struct {
        int first, last;
        uint8_t bits;
    } ranges[] = {
        {0x00, 0x08, 0x08}, {0x09, 0x0d, 0x28}, {0x0e, 0x1f, 0x08}, {0x20, 0x20, 0xa0}, {0x21, 0x2f, 0x10},
        {0x30, 0x39, 0x04}, {0x3a, 0x40, 0x10}, {0x41, 0x46, 0x41}, {0x47, 0x5a, 0x01}, {0x5b, 0x60, 0x10},
        {0x61, 0x66, 0x42}, {0x67, 0x7a, 0x02}, {0x7b, 0x7e, 0x10}, {0x7f, 0x7f, 0x08}, {0x80, 0x9f, 0x00},
        {0xa0, 0xa0, 0xa0}, {0xa1, 0xbf, 0x10}, {0xc0, 0xd6, 0x01}, {0xd7, 0xd7, 0x10}, {0xd8, 0xde, 0x01},
        {0xdf, 0xf6, 0x02}, {0xf7, 0xf7, 0x10}, {0xf8, 0xff, 0x02},
    };
    for (const auto& r : ranges) {
        for (int c = r.first; c <= r.last; ++c) EXPECT_EQ(char_class_table[c], r.bits) << c;
    }
}

TEST(Numbers, UnsignedWithBaseDetection) {
    const struct {
        const char* text;
        unsigned base;
        uint64_t value;
        size_t consumed;
    } cases[] = {
        {"017", 0, 15, 3},
        {"09", 0, 0, 1},
        {"0x", 0, 0, 1},
        {"0xg", 0, 0, 1},
        {"0x1f", 0, 31, 4},
        {"0X1F", 0, 31, 4},
        {"0x1G", 0, 1, 3},
        {"12abc", 10, 12, 2},
        {"12abc", 0, 12, 2},
        {"abc", 16, 0xabc, 3},
        {"", 0, 0, 0},
        {"-5", 0, 0, 0},
        {" 5", 0, 0, 0},
        {"18446744073709551615", 10, 18446744073709551615ull, 20},
        {"18446744073709551616", 10, 0, 20},  // wraps
        {"0xffffffffffffffffff", 0, 18446744073709551615ull, 20},
        {"777", 8, 511, 3},
        {"19", 8, 1, 1},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_unsigned_number(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
    EXPECT_EQ(parse_unsigned_number("42", nullptr, 0), 42u);
}

TEST(Numbers, SignedAndSizes) {
    const char* end;
    EXPECT_EQ(parse_signed_number("-5", &end, 0), -5);
    EXPECT_EQ(parse_signed_number("-0x10", nullptr, 0), -16);
    EXPECT_EQ(parse_signed_number("4294967295", nullptr, 10), -1);  // the low 32 bits
    EXPECT_EQ(parse_signed_number("-2147483648", nullptr, 10), INT32_MIN);
    EXPECT_EQ(parse_signed_number("-", &end, 10), 0);

    const struct {
        const char* text;
        uint64_t value;
        size_t consumed;
    } sizes[] = {
        {"0x1G", 1ull << 30, 4}, {"4k", 4096, 2}, {"3Q", 3, 1}, {"2M", 2ull << 20, 2},
        {"1t", 1ull << 40, 2},   {"1P", 1ull << 50, 2}, {"1e", 1ull << 60, 2}, {"16E", 0, 3},  // wraps
        {"K", 0, 1},
    };
    for (const auto& s : sizes) {
        EXPECT_EQ(parse_size_with_suffix(s.text, &end), s.value) << s.text;
        EXPECT_EQ(static_cast<size_t>(end - s.text), s.consumed) << s.text;
    }
}

TEST(Numbers, ListIntegersAndRanges) {
    const struct {
        const char* text;
        int32_t capacity;
        std::vector<int32_t> values;  // count first
        size_t stopped_at;
    } cases[] = {
        {"1-3,7", 8, {4, 1, 2, 3, 7}, 5},
        {"5-3", 8, {0}, 2},
        {"1,2,3", 3, {2, 1, 2}, 4},
        {"-2,0x10,010", 8, {3, -2, 16, 8}, 11},
        {"", 8, {0}, 0},
        {"x", 8, {0}, 0},
        {"1,x", 8, {1, 1}, 2},
        {"4-4", 8, {1, 4}, 3},
        {"-3--1", 8, {3, -3, -2, -1}, 5},
        // A range that does not fit fills what remains, but is counted whole.
        {"1-10", 4, {9, 1, 2, 3}, 2},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> array(c.capacity, 0x5a5a5a5a);
        const char* stop = read_integer_list(c.text, c.capacity, array.data());
        EXPECT_EQ(static_cast<size_t>(stop - c.text), c.stopped_at) << c.text;
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(array[i], c.values[i]) << c.text << " slot " << i;
    }
    // Capacity 0: nothing is stored but the count in slot 0, however long.
    int32_t count = 0;
    read_integer_list("1,2,-5-2000000000", 0, &count);
    EXPECT_EQ(count, 2000000008);
    read_integer_list("-2147483648-2147483647,1-2147483647", 0, &count);
    EXPECT_EQ(count, INT32_MAX);  // saturated

    const char* cursor = "7-9";
    int32_t out;
    EXPECT_EQ(read_list_integer(&cursor, &out), 3);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(*cursor, '-');
    const char* none = nullptr;
    EXPECT_EQ(read_list_integer(&none, &out), 0);
}

}  // namespace
