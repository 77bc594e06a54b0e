// The demo kernel: a small program that the boot image decompresses and
// enters. It reports over the PL011 UART of QEMU's virt machine what it was
// handed (registers, processor state, its own CRC-32, the device tree and,
// on the UEFI road, the firmware's system table with the configuration
// tables the boot image published and the records in them) and what it
// reads from the devices the tree names (PCR 9 of a TPM, the command
// registers of the PCI functions), as lines "KELVO-DEMO key=value", and ends
// QEMU through ARM semihosting with exit code 0 when the entry contract held
// and 1 when it did not.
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
    uint32_t spsr_svc;     // read in Supervisor and HYP mode only, else 0
};

extern "C" [[noreturn]] void demo_main(const demo_entry_state* state);

// Output.
void demo_putc(char c);
void demo_puts(const char* text);
void demo_put_hex(uint32_t value);     // 0x%08x
void demo_put_hex64(uint64_t value);   // 0x%016llx
void demo_put_dec(uint64_t value);
// One report line: "KELVO-DEMO " key "=" 0x%08x.
void demo_report_hex(const char* key, uint32_t value);
void demo_report_dec(const char* key, uint64_t value);
void demo_report_text(const char* key, const char* value);
// A line in pieces: demo_report_key("a") then any demo_put* then
// demo_report_end() prints "KELVO-DEMO a=...\n". The key may come in two
// parts (prefix and name), for keys such as "chosen.bootargs".
void demo_report_key(const char* key, const char* name = nullptr);
void demo_report_end();
// A GUID in its registry form, 8-4-4-4-12 hex digits (the first three
// fields stored little-endian).
void demo_put_guid(const uint8_t* guid);
// A property value in device-tree source notation: "text" (strings, with
// '"' and '\' escaped), <0x00000001 0x00000002> (big-endian cells) or
// [01 02 03] (bytes); nothing for an empty value.
void demo_put_dt_value(const uint8_t* value, size_t length);

// CRC-32 as in zlib and XZ (reflected, polynomial 0xEDB88320).
uint32_t demo_crc32(const void* data, size_t length, uint32_t crc);

// Little- and big-endian loads a byte at a time: the MMU is off, so
// unaligned words in records we did not write must not fault.
uint32_t demo_load_le32(const void* p);
uint64_t demo_load_le64(const void* p);
uint32_t demo_load_be32(const void* p);
uint64_t demo_load_be64(const void* p);

// Ends QEMU through semihosting (SYS_EXIT_EXTENDED) with `code`.
[[noreturn]] void demo_exit(uint32_t code);

// The report's sections. Each returns false when something it checks is
// wrong; the result line and the exit code follow from all of them.
bool demo_report_entry(const demo_entry_state& state);

// The device tree in r2, when there is one: header, root cell counts,
// memory-reservation entries and every /chosen property. Gives the tree
// when it is valid (for the UEFI section), else nullptr.
const void* demo_report_device_tree(uint32_t r2);

// The UEFI road: when /chosen names a system table, that table, the memory
// map /chosen describes, and every configuration table with the contents
// of the records the boot image publishes.
void demo_report_uefi(const void* tree);
