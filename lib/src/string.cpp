// Byte-at-a-time memory and string routines (see lib/string.h for why).
//
// This file is compiled with -fno-tree-loop-distribute-patterns so that the
// compiler does not turn these loops back into calls of themselves.
#include "lib/string.h"

#include <stdint.h>

extern "C" {

// Copies upwards without regard to overlap; callers whose areas may overlap need memmove.
void* KELVO_STRING_NAME(memcpy)(void* dest, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    return dest;
}

// Copies in the direction that reads each source byte before it is overwritten. Moving 4 bytes
// from offset 0 to offset 2 must start at the top: going upwards, byte 0 would land on byte 2
// before that was read.
void* KELVO_STRING_NAME(memmove)(void* dest, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    // Compare as integers: the two areas may belong to different objects.
    if (reinterpret_cast<uintptr_t>(d) <= reinterpret_cast<uintptr_t>(s)) {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
        // i stays one above the index because size_t is unsigned: a test of i >= 0 would never
        // fail.
        for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
    }
    return dest;
}

void* KELVO_STRING_NAME(memset)(void* dest, int c, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    // Only the low byte of c is stored, so 0x1ff fills with 0xff.
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(c);
    return dest;
}

int KELVO_STRING_NAME(memcmp)(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        // Bytes compare as unsigned, so 0x80 ranks above 0x7f even where plain char is signed.
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

void* KELVO_STRING_NAME(memchr)(const void* s, int c, size_t n) {
    const auto* p = static_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + i);
    }
    return nullptr;
}

size_t KELVO_STRING_NAME(strlen)(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// The limit is tested before the byte is read, so s[max] is never touched; without a terminator in
// range the result is max.
size_t KELVO_STRING_NAME(strnlen)(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

int KELVO_STRING_NAME(strcmp)(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    // Testing one string for its end is enough, as a shorter b differs there. For "ab" and "abc"
    // the loop stops at 0 against 'c' and gives -1.
    while (*x != '\0' && *x == *y) {
        ++x;
        ++y;
    }
    return *x == *y ? 0 : (*x < *y ? -1 : 1);
}

int KELVO_STRING_NAME(strncmp)(const char* a, const char* b, size_t n) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
        // The bytes are equal here, so both strings end together and nothing after the terminators
        // is read.
        if (x[i] == '\0') return 0;
    }
    return 0;
}

char* KELVO_STRING_NAME(strchr)(const char* s, int c) {
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        // The match is tested before the end, so searching for 0 finds the terminator.
        if (*s == ch) return const_cast<char*>(s);
        if (*s == '\0') return nullptr;
    }
}

char* KELVO_STRING_NAME(strrchr)(const char* s, int c) {
    const char ch = static_cast<char>(c);
    const char* last = nullptr;
    for (;; ++s) {
        // Here too the match comes first, so a search for 0 returns the terminator.
        if (*s == ch) last = s;
        if (*s == '\0') return const_cast<char*>(last);
    }
}

char* KELVO_STRING_NAME(strstr)(const char* haystack, const char* needle) {
    if (*needle == '\0') return const_cast<char*>(haystack);
    for (; *haystack != '\0'; ++haystack) {
        // Each start compares afresh: "aab" in "aaab" fails at start 0 after two matches and
        // succeeds at start 1. The haystack's terminator matches no remaining needle byte, so the
        // comparison cannot run past it.
        size_t i = 0;
        while (needle[i] != '\0' && haystack[i] == needle[i]) ++i;
        if (needle[i] == '\0') return const_cast<char*>(haystack);
    }
    return nullptr;
}

}  // extern "C"
