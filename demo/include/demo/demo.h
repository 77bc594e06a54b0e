// The demo kernel: a small program that the boot image decompresses and
// enters. It reports over the PL011 UART of QEMU's virt machine what it was
// handed (registers, processor state, its own CRC-32) as lines
// "KELVO-DEMO key=value", and ends QEMU through ARM semihosting with exit
// code 0 when the entry contract held and 1 when it did not.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What demo_entry recorded before touching anything.
struct demo_entry_state {
    uint32_t r0;
    uint32_t r1;
    uint32_t r2;
    uint32_t cpsr;
    uint32_t run_address;
    uint32_t cntvct_low;   // 0 when the core has no generic timer
    uint32_t cntvct_high;
};

extern "C" [[noreturn]] void demo_main(const demo_entry_state* state);

// Output.
void demo_putc(char c);
void demo_puts(const char* text);
void demo_put_hex(uint32_t value);     // 0x%08x
void demo_put_dec(uint64_t value);
// One report line: "KELVO-DEMO " key "=" 0x%08x.
void demo_report_hex(const char* key, uint32_t value);
void demo_report_dec(const char* key, uint64_t value);
void demo_report_text(const char* key, const char* value);

// CRC-32 as in zlib and XZ (reflected, polynomial 0xEDB88320).
uint32_t demo_crc32(const void* data, size_t length, uint32_t crc);

// Ends QEMU through semihosting (SYS_EXIT_EXTENDED) with `code`.
[[noreturn]] void demo_exit(uint32_t code);

// The report's sections. Each returns false when something it checks is
// wrong; the result line and the exit code follow from all of them.
bool demo_report_entry(const demo_entry_state& state);
