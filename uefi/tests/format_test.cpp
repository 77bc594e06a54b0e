// The bounded formatter: conversions, flags, sizes, UTF-16 input and the
// termination rules.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "format_internal.h"
#include "uefi/format.h"

namespace {

struct formatted {
    std::string text;  // the buffer up to its NUL
    int result;
};

template <class... A>
formatted fmt(const char* format, A... args) {
    char buffer[512];
    memset(buffer, 0x55, sizeof buffer);
    int r = format_into_buffer_varargs(buffer, sizeof buffer, format, args...);
    return {std::string(buffer), r};
}

// The whole buffer, to see what lies past the first NUL.
template <class... A>
std::string raw(size_t size, int* result, const char* format, A... args) {
    char buffer[64];
    memset(buffer, 0x55, sizeof buffer);
    *result = format_into_buffer_varargs(buffer, size, format, args...);
    return std::string(buffer, sizeof buffer);
}

struct int_case {
    const char* format;
    long long value;  // passed as int unless the format has ll
    const char* expected;
};

TEST(FormatInteger, FlagsWidthPrecisionAndSizes) {
    const int_case cases[] = {
        {"%d", 0, "0"},
        {"%.0d", 0, ""},
        {"%.3d", 7, "007"},
        {"%05d", -42, "-0042"},
        {"%5d", -42, "  -42"},
        {"%-5d", -42, "-42  "},
        {"%+d", 5, "+5"},
        {"% d", 5, " 5"},
        {"%+ d", 5, "+5"},
        {"%+u", 5, "5"},
        {"%i", -7, "-7"},
        {"%hhd", 200, "-56"},
        {"%hhu", 0x1ff, "255"},
        {"%hd", 0x18000, "-32768"},
        {"%hu", 0x12345, "9029"},
        {"%ld", -1, "-1"},
        {"%lu", 0xffffffff, "4294967295"},
        {"%d", INT_MIN, "-2147483648"},
        {"%#x", 255, "0xff"},
        {"%#X", 255, "0XFF"},
        {"%#06x", 255, "0x00ff"},
        {"%#5x", 255, " 0xff"},
        {"%#x", 0, "0x0"},
        {"%#.0x", 0, ""},
        {"%#o", 8, "010"},
        {"%#o", 0, "0"},
        {"%#.3o", 8, "010"},
        {"%o", 8, "10"},
        {"%x", 0xdeadbeef, "deadbeef"},
        {"%-#8x|", 255, "0xff    |"},
        {"%08.3d", 5, "     005"},  // a precision drops the 0 flag
        {"%-05d|", 5, "5    |"},    // and so does "-"
        {"%+05d", 5, "+0005"},
    };
    for (const auto& c : cases) {
        auto r = fmt(c.format, static_cast<int>(c.value));
        EXPECT_EQ(r.text, c.expected) << c.format;
        EXPECT_EQ(r.result, static_cast<int>(strlen(c.expected))) << c.format;
    }
}

TEST(FormatInteger, SixtyFourBitWithoutDivision) {
    const struct {
        const char* format;
        unsigned long long value;
        const char* expected;
    } cases[] = {
        {"%llu", 18446744073709551615ull, "18446744073709551615"},
        {"%lld", 0x8000000000000000ull, "-9223372036854775808"},
        {"%lld", 9223372036854775807ull, "9223372036854775807"},
        {"%llu", 10000000000000000000ull, "10000000000000000000"},
        {"%llu", 4294967296ull, "4294967296"},
        {"%llu", 281474976710656ull, "281474976710656"},  // 2^48: every limb factor at work
        {"%llu", 99999999999999999ull, "99999999999999999"},
        {"%llu", 0, "0"},
        {"%llx", 0x0123456789abcdefull, "123456789abcdef"},
        {"%llo", 18446744073709551615ull, "1777777777777777777777"},  // 22 digits
        {"%#llo", 18446744073709551615ull, "01777777777777777777777"},
        {"%25llu", 1, "                        1"},
    };
    for (const auto& c : cases) {
        auto r = fmt(c.format, c.value);
        EXPECT_EQ(r.text, c.expected) << c.format;
    }
    // Every power of ten and its neighbours, against the host's own division.
    for (unsigned long long v = 1, i = 0; i < 20; ++i, v *= 10) {
        for (unsigned long long w : {v - 1, v, v + 1}) {
            EXPECT_EQ(fmt("%llu", w).text, std::to_string(w));
        }
    }
}

TEST(FormatPointer, AtLeastEightDigits) {
    EXPECT_EQ(fmt("%p", reinterpret_cast<void*>(0x1234)).text, "00001234");
    EXPECT_EQ(fmt("%#p", reinterpret_cast<void*>(0x1234)).text, "0x00001234");
    EXPECT_EQ(fmt("%lp", reinterpret_cast<void*>(0xabcdef12)).text, "abcdef12");
    EXPECT_EQ(fmt("%.2p", reinterpret_cast<void*>(0x5)).text, "05");
    EXPECT_EQ(fmt("%10p|", reinterpret_cast<void*>(0x1)).text, "  00000001|");
}

TEST(FormatString, WidthPrecisionAndNull) {
    const char* null_text = nullptr;
    const struct {
        const char* format;
        const char* value;
        const char* expected;
    } cases[] = {
        {"%5s", "ab", "   ab"},
        {"%-5s|", "ab", "ab   |"},
        {"%.3s", "abcdef", "abc"},
        {"%s", null_text, "(null)"},
        {"%.5s", null_text, ""},
        {"%.6s", null_text, "(null)"},
        {"%8s", null_text, "  (null)"},
        {"%05s", "ab", "   ab"},  // "0" means nothing to strings
        {"%hhs", "ab", "ab"},
        {"%lls", "ab", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt(c.format, c.value).text, c.expected) << c.format;
    EXPECT_EQ(fmt("%.*s", -1, "abc").text, "abc");  // a negative precision is none
    EXPECT_EQ(fmt("%*s", -4, "a").text, "a   ");
}

TEST(FormatString, PrecisionReadsNoFurtherThanItAllows) {
    // Four bytes and no terminator: %.4s must stop at them.
    char* block = static_cast<char*>(malloc(4));
    memcpy(block, "wxyz", 4);
    EXPECT_EQ(fmt("%.4s|", block).text, "wxyz|");
    free(block);
}

TEST(FormatCharacter, BytesAndUtf16Units) {
    EXPECT_EQ(fmt("%c%c", 'a', 0x162).text, "ab");  // low 8 bits
    EXPECT_EQ(fmt("%3c|%-3c|", 'x', 'y').text, "  x|y  |");
    EXPECT_EQ(fmt("%lc", 0xe9).text, "\xc3\xa9");
    EXPECT_EQ(fmt("%lc", 0x20ac).text, "\xe2\x82\xac");
    EXPECT_EQ(fmt("%lc", 0xd800).text, "\xef\xbf\xbd");
    EXPECT_EQ(fmt("%lc", 0xdc00).text, "\xef\xbf\xbd");
    EXPECT_EQ(fmt("%lc", 0x10041).text, "A");  // low 16 bits

    // %c with 0 writes a NUL and counts it; %lc with 0 writes nothing.
    int r;
    std::string b = raw(64, &r, "a%cb", 0);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(b.substr(0, 4), std::string("a\0b\0", 4));
    b = raw(64, &r, "a%lcb", 0);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(b.substr(0, 3), std::string("ab\0", 3));
}

TEST(FormatWide, Utf16ToUtf8WholeCharactersOnly) {
    const struct {
        const char* format;
        std::u16string text;
        const char* expected;
    } cases[] = {
        {"%ls", u"\u00e9", "\xc3\xa9"},
        {"%.1ls", u"\u00e9", ""},
        {"%.2ls", u"\u00e9", "\xc3\xa9"},
        {"%ls", u"\xd83d\xde00", "\xf0\x9f\x98\x80"},
        {"%.3ls", u"\xd83d\xde00", ""},
        {"%ls", u"\xd800" u"a", "\xef\xbf\xbd" "a"},
        {"%ls", u"\xdc00" u"a", "\xef\xbf\xbd" "a"},
        {"%ls", u"\xd800\xd800\xdc00", "\xef\xbf\xbd\xf0\x90\x80\x80"},
        {"%.4ls", u"a\u20acb", "a\xe2\x82\xac"},
        {"%.3ls", u"a\u20acb", "a"},  // the euro sign does not fit: stop there
        {"%6ls|", u"\u00e9", "    \xc3\xa9|"},  // width counts bytes
        {"%-4ls|", u"\u20ac", "\xe2\x82\xac |"},
        {"%ls", u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
    };
    for (const auto& c : cases) {
        auto r = fmt(c.format, c.text.c_str());
        EXPECT_EQ(r.text, c.expected) << c.format;
        EXPECT_EQ(r.result, static_cast<int>(strlen(c.expected))) << c.format;
    }
    const char16_t* null_text = nullptr;
    EXPECT_EQ(fmt("%ls", null_text).text, "(null)");
    EXPECT_EQ(fmt("%.5ls", null_text).text, "");
}

TEST(FormatWide, LimitStopsBeforeReadingPastTheText) {
    // Units without a terminator at the end of a heap block: with the limit at
    // the text's length the formatter must not read the unit after them.
    auto* two = static_cast<char16_t*>(malloc(4));
    two[0] = u'a';
    two[1] = u'b';
    EXPECT_EQ(fmt("%.*ls", 2, two).text, "ab");
    free(two);
    // A high surrogate as the very last unit: with fewer than four bytes of
    // room it is not taken, and its partner is not looked for.
    auto* three = static_cast<char16_t*>(malloc(6));
    three[0] = u'a';
    three[1] = u'b';
    three[2] = 0xd83d;
    EXPECT_EQ(fmt("%.*ls", 3, three).text, "ab");
    EXPECT_EQ(fmt("%.*ls", 5, three).text, "ab");
    free(three);
}

TEST(FormatWide, UnalignedText) {
    // Load options need not be aligned: units are read a byte pair at a time.
    alignas(4) unsigned char bytes[8] = {0, 'h', 0, 'i', 0, 0, 0, 0};
    EXPECT_EQ(fmt("%ls", static_cast<const void*>(bytes + 1)).text, "hi");
}

TEST(FormatTermination, SmallBuffers) {
    int r;
    std::string b = raw(0, &r, "hello");
    EXPECT_EQ(r, 5);
    EXPECT_EQ(b[0], 0x55);  // nothing written at all

    b = raw(1, &r, "hello");
    EXPECT_EQ(r, 5);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0x55);

    b = raw(3, &r, "hello");
    EXPECT_EQ(b.substr(0, 4), std::string("he\0\x55", 4));

    // A UTF-8 character from UTF-16 never ends the buffer half-written...
    b = raw(3, &r, "%ls", u"a\u00e9");
    EXPECT_EQ(r, 3);
    EXPECT_EQ(b.substr(0, 4), std::string("a\0\0\x55", 4));
    // ...while "%s" copies bytes and may cut anywhere.
    b = raw(3, &r, "%s", "a\xc3\xa9");
    EXPECT_EQ(r, 3);
    EXPECT_EQ(b.substr(0, 4), std::string("a\xc3\0\x55", 4));

    // Exactly full: the last byte holds the NUL.
    b = raw(4, &r, "%ls", u"a\u00e9");
    EXPECT_EQ(r, 3);
    EXPECT_EQ(b.substr(0, 5), std::string("a\xc3\xa9\0\x55", 5));

    // A later one-byte character may not follow a suppressed multi-byte one.
    b = raw(4, &r, "%lsz", u"ab\u00e9");
    EXPECT_EQ(r, 5);
    EXPECT_EQ(b.substr(0, 5), std::string("ab\0\0\x55", 5));
}

TEST(FormatTermination, DirectivesThatEndTheOutput) {
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"a%fb", "a"},
        {"a%5%b", "a"},
        {"a%", "a"},
        {"a%-", "a"},
        {"a%lll", "a"},
        {"a%hhh", "a"},
        {"a%%b", "a%b"},
        {"100%%", "100%"},
    };
    for (const auto& c : cases) {
        auto r = fmt(c.format, 1);
        EXPECT_EQ(r.text, c.expected) << c.format;
        EXPECT_EQ(r.result, static_cast<int>(strlen(c.expected))) << c.format;
    }
}

TEST(FormatWidth, StarAndHugeValues) {
    EXPECT_EQ(fmt("%*d|", -5, 1).text, "1    |");
    EXPECT_EQ(fmt("%*d|", 5, 1).text, "    1|");
    EXPECT_EQ(fmt("%-*d|", -3, 1).text, "1  |");
    EXPECT_EQ(fmt("%.*d", 3, 1).text, "001");
    EXPECT_EQ(fmt("%0*d", 4, 1).text, "0001");

    // Widths and precisions beyond the buffer are counted, not written, and
    // cost no time; the count stops at INT_MAX.
    char buffer[16];
    EXPECT_EQ(format_into_buffer_varargs(buffer, sizeof buffer, "%1000000000d", 1), 1000000000);
    EXPECT_EQ(std::string(buffer), std::string(15, ' '));
    EXPECT_EQ(format_into_buffer_varargs(buffer, sizeof buffer, "%.2000000000d", 1), 2000000000);
    EXPECT_EQ(std::string(buffer), std::string(15, '0'));
    EXPECT_EQ(format_into_buffer_varargs(buffer, sizeof buffer, "%2000000000d%2000000000d", 1, 2), INT_MAX);
    EXPECT_EQ(format_into_buffer_varargs(buffer, sizeof buffer, "%*d", INT_MIN, 7), INT_MAX);
    EXPECT_EQ(buffer[0], '7');
    // Digits past 32 bits wrap rather than overflow: 4294967297 is 1.
    EXPECT_EQ(fmt("%4294967297d|", 5).text, "5|");
}

TEST(FormatHelpers, FourDigitGroups) {
    char digits[8] = "xxxxxxx";
    emit_four_digits(digits + 4, 42);
    EXPECT_EQ(std::string(digits, 4), "0042");
    EXPECT_EQ(emit_four_digits_divmod(digits + 4, 123456789), 12345u);
    EXPECT_EQ(std::string(digits, 4), "6789");
}

}  // namespace
