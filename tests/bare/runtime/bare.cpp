// Run-time of every bare-metal test program: semihosting output, the
// command line, failure bookkeeping and exit.
#include "bare.h"

namespace {

constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_GET_CMDLINE = 0x15;
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

uint32_t semihost(uint32_t op, const void* arg) {
    register uint32_t r0 asm("r0") = op;
    register const void* r1 asm("r1") = arg;
    // The operation goes in and the result comes back in r0. An svc taken in supervisor mode
    // overwrites lr, and the host reads or writes memory behind arg, hence both clobbers.
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
    return r0;
}

char line[160];
size_t line_len;

void flush_line() {
    line[line_len] = 0;
    semihost(SYS_WRITE0, line);
    line_len = 0;
}

char cmdline[1024];

}  // namespace

uint32_t bare_failures;

void out(const char* s) {
    for (; *s; s++) {
        // Flushing at 158 characters keeps room for the terminator that flush_line adds; a longer
        // line goes out in pieces.
        if (line_len == sizeof line - 2) flush_line();
        line[line_len++] = *s;
        if (*s == '\n') flush_line();
    }
}

void out_hex(uint32_t v) {
    char buf[9];
    // The top nibble comes first, always eight digits: 0x1f gives "0000001f".
    for (int i = 0; i < 8; i++) buf[i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xf];
    buf[8] = 0;
    out(buf);
}

void out_line() { out("\n"); }

void check_failed(const char* what, uint32_t got, uint32_t want) {
    bare_failures++;
    out("FAIL ");
    out(what);
    out(": got ");
    out_hex(got);
    out(", want ");
    out_hex(want);
    out_line();
}

extern "C" [[noreturn]] void bare_exit(int code) {
    // Text not yet ended by a newline would otherwise be lost.
    if (line_len) flush_line();
    const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, static_cast<uint32_t>(code)};
    semihost(SYS_EXIT_EXTENDED, block);
    for (;;) {
    }
}

extern "C" void bare_exception(uint32_t kind, uint32_t lr, uint32_t spsr) {
    static const char* const names[] = {"?", "undefined instruction", "svc", "prefetch abort",
                                        "data abort", "reserved", "irq", "fiq"};
    out("FAIL unexpected exception: ");
    // The mask keeps the index inside the eight names, and the exit code below within 100 to 107.
    out(names[kind & 7]);
    out(" lr=");
    out_hex(lr);
    out(" spsr=");
    out_hex(spsr);
    out_line();
    bare_exit(100 + static_cast<int>(kind & 7));
}

int bare_args(const char* words[], int max) {
    struct {
        // One byte is held back for the terminator.
        char* buf;
        uint32_t len;
    } block = {cmdline, sizeof cmdline - 1};
    if (semihost(SYS_GET_CMDLINE, &block) != 0) return 0;
    // The host has replaced len with the length it wrote; the clamp keeps the terminator inside
    // the buffer.
    cmdline[block.len < sizeof cmdline ? block.len : sizeof cmdline - 1] = 0;
    int n = 0;
    char* p = cmdline;
    while (*p && n < max) {
        while (*p == ' ') *p++ = 0;
        if (!*p) break;
        // Words point into cmdline, not at copies, so another call overwrites them.
        words[n++] = p;
        while (*p && *p != ' ') p++;
    }
    return n;
}

bool parse_hex(const char* s, uint32_t* value) {
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    // Refuses an empty string and a bare "0x"; *value is written only on success.
    if (!*s) return false;
    uint32_t v = 0;
    for (; *s; s++) {
        uint32_t d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (*s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
        else return false;
        // "1F" gives 1, then 1 * 16 + 15 = 31.
        v = (v << 4) | d;
    }
    *value = v;
    return true;
}

bool str_eq(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    // Equal only if both stopped at their terminators: "ab" against "abc" compares 0 with 'c'.
    return *a == *b;
}

bool starts_with(const char* s, const char* prefix) {
    // If s is shorter, its terminator differs from the prefix's next character, which ends the
    // loop before s is overrun.
    while (*prefix)
        if (*s++ != *prefix++) return false;
    return true;
}
