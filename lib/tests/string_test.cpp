// The image's string routines against the host C library, over buffers at
// every alignment and with overlapping moves in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/string.h"

namespace {

// The C library fixes only the sign of a comparison's result, not its size, so both sides are
// reduced to -1, 0 or 1 before they are compared.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(LibString, CopyAndSetAtEveryAlignment) {
    std::vector<unsigned char> src(64), dst(64), ref(64);
    // 7 is odd, so the 64 values stay distinct modulo 256 and none equals the 0xAA fill: a copy
    // from a wrong offset shows up.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
    for (size_t off_s = 0; off_s < 4; ++off_s)
        for (size_t off_d = 0; off_d < 4; ++off_d)
            for (size_t n = 0; n < 40; n += 3) {
                std::fill(dst.begin(), dst.end(), 0xAA);
                ref = dst;
                kelvo_memcpy(dst.data() + off_d, src.data() + off_s, n);
                std::memcpy(ref.data() + off_d, src.data() + off_s, n);
                // Comparing the whole vectors also catches a write before off_d or past off_d + n.
                // The furthest byte written is index 41 (3 + 39 - 1).
                ASSERT_EQ(dst, ref);
                kelvo_memset(dst.data() + off_d, 0x5C, n);
                std::memset(ref.data() + off_d, 0x5C, n);
                ASSERT_EQ(dst, ref);
            }
}

TEST(LibString, MoveOverlapsBothWays) {
    for (int shift : {-9, -1, 1, 9}) {
        std::vector<unsigned char> a(64), b(64);
        for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<unsigned char>(i);
        // With shift 9, bytes 20..49 go to 29..58, so a plain forward copy would overwrite source
        // bytes before reading them; with -9 a backward copy would.
        kelvo_memmove(a.data() + 20 + shift, a.data() + 20, 30);
        std::memmove(b.data() + 20 + shift, b.data() + 20, 30);
        EXPECT_EQ(a, b) << "shift " << shift;
    }
}

TEST(LibString, Comparisons) {
    const char* cases[][2] = {{"", ""}, {"a", ""}, {"", "a"}, {"abc", "abd"},
                              {"abc", "ab"}, {"memory", "memory"}, {"\xff", "a"}};
    for (auto& c : cases) {
        EXPECT_EQ(sign(kelvo_strcmp(c[0], c[1])), sign(std::strcmp(c[0], c[1]))) << c[0] << "/" << c[1];
        for (size_t n = 0; n < 5; ++n)
            EXPECT_EQ(sign(kelvo_strncmp(c[0], c[1], n)), sign(std::strncmp(c[0], c[1], n)));
        // The shorter string's terminator is included, and neither array is overrun: "abc" against
        // "ab" gives n = 3 and compares 'c' with 0.
        size_t n = std::min(std::strlen(c[0]), std::strlen(c[1])) + 1;
        EXPECT_EQ(sign(kelvo_memcmp(c[0], c[1], n)), sign(std::memcmp(c[0], c[1], n)));
    }
}

TEST(LibString, SearchesAndLengths) {
    const char* s = "initrd=a initrd=b";
    EXPECT_EQ(kelvo_strlen(s), std::strlen(s));
    EXPECT_EQ(kelvo_strnlen(s, 4), 4u);
    EXPECT_EQ(kelvo_strnlen(s, 100), std::strlen(s));
    EXPECT_EQ(kelvo_strchr(s, '='), std::strchr(s, '='));
    EXPECT_EQ(kelvo_strchr(s, '\0'), s + std::strlen(s));
    EXPECT_EQ(kelvo_strchr(s, 'z'), nullptr);
    EXPECT_EQ(kelvo_strrchr(s, '='), std::strrchr(s, '='));
    EXPECT_EQ(kelvo_strstr(s, "initrd="), s);
    // The search has to give up the partial match "d=a" at index 5 and go on to index 14.
    EXPECT_EQ(kelvo_strstr(s, "d=b"), s + 14);
    EXPECT_EQ(kelvo_strstr(s, ""), s);
    EXPECT_EQ(kelvo_strstr(s, "dtb="), nullptr);
    // The only 'b' is at index 16, so a length of 17 just reaches it and 16 just misses it.
    EXPECT_EQ(kelvo_memchr(s, 'b', 17), s + 16);
    EXPECT_EQ(kelvo_memchr(s, 'b', 16), nullptr);
}

}  // namespace
