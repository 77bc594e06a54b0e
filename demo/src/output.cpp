/*
 * Formats the report and sends it to the UART one character at a time: the text and number
 * printers all end in demo_putc, which waits for room in the transmitter. A report line is a key
 * prefix, a value and a newline, written whole by the demo_report_* helpers or in pieces by the
 * caller. Nothing is buffered between calls, so pieces appear in call order. The CRC and the
 * semihosting exit stand apart from this path.
 */
#include "demo/demo.h"
#include "lib/bytes.h"

namespace {

// PL011 of QEMU's virt machine; writing the data register needs no set-up.
constexpr uintptr_t kUartBase = 0x09000000;
constexpr uintptr_t kUartFlag = kUartBase + 0x18;
constexpr uint32_t kTxFull = 1u << 5;

}  // namespace

void demo_putc(char c) {
    auto* flag = reinterpret_cast<volatile uint32_t*>(kUartFlag);
    auto* data = reinterpret_cast<volatile uint32_t*>(kUartBase);
    // Writing while the transmit FIFO is full would lose the character, so this spins until the
    // flag clears. The flag is volatile, which makes each turn read the device again.
    while ((*flag & kTxFull) != 0) {
    }
    *data = static_cast<uint8_t>(c);
}

void demo_puts(const char* text) {
    while (*text != '\0') demo_putc(*text++);
}

void demo_put_hex(uint32_t value) {
    demo_puts("0x");
    for (int shift = 28; shift >= 0; shift -= 4) demo_putc("0123456789abcdef"[(value >> shift) & 0xf]);
}

void demo_put_dec(uint64_t value) {
    // The largest 64-bit value has 20 decimal digits. They come out lowest first and are printed
    // backwards; the do loop still gives one digit for 0.
    char digits[21];
    int n = 0;
    do {
        // Repeated subtraction keeps 64-bit division out of the kernel.
        uint64_t q = 0, r = value;
        // Binary long division by 10. For 57, bit 2 takes off 40 and bit 0 takes off 10, leaving
        // quotient 5 and digit 7. Testing r >> bit rather than 10 << bit means the shift of 10 is
        // done only when it fits in 64 bits.
        for (int bit = 63; bit >= 0; --bit) {
            if ((r >> bit) >= 10) {
                r -= uint64_t{10} << bit;
                q |= uint64_t{1} << bit;
            }
        }
        digits[n++] = static_cast<char>('0' + r);
        value = q;
    } while (value != 0);
    while (n > 0) demo_putc(digits[--n]);
}

void demo_put_hex64(uint64_t value) {
    demo_puts("0x");
    for (int shift = 60; shift >= 0; shift -= 4) demo_putc("0123456789abcdef"[(value >> shift) & 0xf]);
}

static void put_hex_byte(uint8_t b) {
    demo_putc("0123456789abcdef"[b >> 4]);
    demo_putc("0123456789abcdef"[b & 0xf]);
}

void demo_report_key(const char* key, const char* name) {
    demo_puts("KELVO-DEMO ");
    demo_puts(key);
    if (name != nullptr) demo_puts(name);
    demo_putc('=');
}

void demo_report_end() { demo_putc('\n'); }

static void key_prefix(const char* key) { demo_report_key(key); }

void demo_put_guid(const uint8_t* g) {
    // Data1 (4 bytes), Data2, Data3 (2 each) little-endian; Data4 as stored.
    static constexpr uint8_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // Stored bytes 78 56 34 12 print as 12345678, while the last eight bytes keep their order.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) demo_putc('-');
        put_hex_byte(g[kOrder[i]]);
    }
}

// Strings as dtc shows them: printable bytes, each string NUL-terminated and
// none empty.
static bool is_string_list(const uint8_t* v, size_t n) {
    // A leading NUL or two NULs in a row would mean an empty string, so such values are shown as
    // cells or bytes instead.
    if (n == 0 || v[n - 1] != 0 || v[0] == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] == 0) {
            if (i + 1 < n && v[i + 1] == 0) return false;
        } else if (v[i] < 0x20 || v[i] > 0x7e) {
            return false;
        }
    }
    return true;
}

void demo_put_dt_value(const uint8_t* v, size_t n) {
    if (n == 0) return;
    // Strings are tried first, since the value carries no type: bytes 61 62 63 00 print as "abc",
    // not as <0x61626300>.
    if (is_string_list(v, n)) {
        demo_putc('"');
        // The bound leaves out the final NUL; a NUL before it closes one quoted string and opens
        // the next.
        for (size_t i = 0; i + 1 < n; ++i) {
            if (v[i] == 0) {
                demo_puts("\", \"");
                continue;
            }
            if (v[i] == '"' || v[i] == '\\') demo_putc('\\');
            demo_putc(static_cast<char>(v[i]));
        }
        demo_putc('"');
    } else if (n % 4 == 0) {
        demo_putc('<');
        for (size_t i = 0; i < n; i += 4) {
            if (i != 0) demo_putc(' ');
            demo_put_hex(load_be32(v + i));
        }
        demo_putc('>');
    } else {
        demo_putc('[');
        for (size_t i = 0; i < n; ++i) {
            if (i != 0) demo_putc(' ');
            put_hex_byte(v[i]);
        }
        demo_putc(']');
    }
}

void demo_report_hex(const char* key, uint32_t value) {
    key_prefix(key);
    demo_put_hex(value);
    demo_putc('\n');
}

void demo_report_dec(const char* key, uint64_t value) {
    key_prefix(key);
    demo_put_dec(value);
    demo_putc('\n');
}

void demo_report_text(const char* key, const char* value) {
    key_prefix(key);
    demo_puts(value);
    demo_putc('\n');
}

// Inverting on entry and exit lets calls be chained: pass 0 to start, then the previous result to
// continue with the next bytes. The ASCII text 123456789 gives 0xcbf43926.
uint32_t demo_crc32(const void* data, size_t length, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= p[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

[[noreturn]] void demo_exit(uint32_t code) {
    // SYS_EXIT_EXTENDED: r0 = 0x20, r1 -> {ADP_Stopped_ApplicationExit, code}.
    volatile uint32_t block[2] = {0x20026, code};
    register uint32_t r0 asm("r0") = 0x20;
    register volatile uint32_t* r1 asm("r1") = block;
    // The host reads the block through r1, so the memory clobber tells the compiler that the call
    // depends on memory. r0 is an in-out operand because the call may overwrite it.
    asm volatile("svc #0x123456" : "+r"(r0) : "r"(r1) : "memory");
    // Keeps the noreturn promise if the semihosting call comes back.
    for (;;) {
    }
}
