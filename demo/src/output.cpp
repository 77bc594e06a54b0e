#include "demo/demo.h"

namespace {

// PL011 of QEMU's virt machine; writing the data register needs no set-up.
constexpr uintptr_t kUartBase = 0x09000000;
constexpr uintptr_t kUartFlag = kUartBase + 0x18;
constexpr uint32_t kTxFull = 1u << 5;

}  // namespace

void demo_putc(char c) {
    auto* flag = reinterpret_cast<volatile uint32_t*>(kUartFlag);
    auto* data = reinterpret_cast<volatile uint32_t*>(kUartBase);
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
    char digits[21];
    int n = 0;
    do {
        // Repeated subtraction keeps 64-bit division out of the kernel.
        uint64_t q = 0, r = value;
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

static void key_prefix(const char* key) {
    demo_puts("KELVO-DEMO ");
    demo_puts(key);
    demo_putc('=');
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

uint32_t demo_crc32(const void* data, size_t length, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

[[noreturn]] void demo_exit(uint32_t code) {
    // SYS_EXIT_EXTENDED: r0 = 0x20, r1 -> {ADP_Stopped_ApplicationExit, code}.
    volatile uint32_t block[2] = {0x20026, code};
    register uint32_t r0 asm("r0") = 0x20;
    register volatile uint32_t* r1 asm("r1") = block;
    asm volatile("svc #0x123456" : "+r"(r0) : "r"(r1) : "memory");
    for (;;) {
    }
}
