// The UEFI road: /chosen names the firmware's system table, which stays
// readable after ExitBootServices (it lies in runtime memory). From it the
// kernel reports the configuration tables and reads the records that the
// boot image published for it: the memory-reservation head, the boot memory
// map and the processor state. The memory map that /chosen describes tells
// which addresses hold memory and turns back into physical addresses the
// pointers that SetVirtualAddressMap made virtual.
#include <libfdt.h>

#include "demo/demo.h"
#include "demo/memory_map.h"
#include "demo/records.h"
#include "lib/bytes.h"

namespace {

// Compared with a little-endian 64-bit load, so the lowest byte, 0x49 or "I", is the first one in
// memory.
constexpr uint64_t kSystemTableSignature = 0x5453595320494249ull;    // "IBI SYST"
constexpr uint64_t kRuntimeServicesSignature = 0x56524553544e5552ull;  // "RUNTSERV"
// EFI_SYSTEM_TABLE on 32-bit UEFI: the 24-byte header, then 32-bit fields.
constexpr uint32_t kSystemTableSize = 72;
constexpr uint32_t kHeaderCrcOffset = 16;
constexpr uint32_t kVendorOffset = 24;
constexpr uint32_t kFirmwareRevisionOffset = 28;
constexpr uint32_t kConOutOffset = 44;
constexpr uint32_t kRuntimeServicesOffset = 56;
constexpr uint32_t kBootServicesOffset = 60;
constexpr uint32_t kEntriesOffset = 64;
constexpr uint32_t kTablesOffset = 68;
constexpr uint32_t kConfigEntrySize = 20;  // VendorGuid, 32-bit VendorTable
// Caps the entry count before it is multiplied by the entry size, so the array is at most 64 * 20
// = 1280 bytes and the product cannot overflow.
constexpr uint32_t kMaxEntries = 64;
constexpr uint32_t kMaxVendorUnits = 64;
constexpr uint32_t kMaxDescriptors = 512;
constexpr uint32_t kPlaceholder = 0xffffffff;

// GUIDs from their registry form, turned into the stored byte order (the
// first three fields little-endian) when the kernel is compiled.
struct guid_bytes {
    // Held in the order the bytes have in memory, so that same_guid can compare them directly with
    // a configuration table entry.
    uint8_t b[16];
};

// Takes only 0-9 and lower-case a-f, without checking: 'c' gives 99 - 97 + 10 = 12, while an
// upper-case letter would give a wrong value. The GUID texts below must therefore stay in lower
// case.
constexpr uint8_t hex_digit(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

// The array length 37 is 32 digits, 4 dashes and the terminating zero, so a text of another length
// does not compile.
constexpr guid_bytes guid(const char (&text)[37]) {
    guid_bytes g{};
    // Entry i is where the i-th digit pair of the text is stored. "888eb0c6" puts 88 in b[3], 8e
    // in b[2], b0 in b[1] and c6 in b[0], so memory holds c6 b0 8e 88; the last eight bytes keep
    // their text order.
    constexpr uint8_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        if (text[at] == '-') ++at;
        g.b[kOrder[i]] = static_cast<uint8_t>(hex_digit(text[at]) << 4 | hex_digit(text[at + 1]));
        at += 2;
    }
    return g;
}

// Each of these GUIDs has its branch in the second loop of report_config_tables; a new one needs a
// branch there to have its contents reported.
constexpr guid_bytes kMemreserveGuid = guid("888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2");
constexpr guid_bytes kBootMemmapGuid = guid("800f683f-d08b-423a-a293-965c3c6fe2b4");
constexpr guid_bytes kCpuStateGuid = guid("ef79e4aa-3c3d-4989-b902-07a943e550d2");
constexpr guid_bytes kDtbGuid = guid("b1b621d5-f19c-41a5-830b-d9152c69aae0");
constexpr guid_bytes kRtPropertiesGuid = guid("eb66918a-7eef-402a-842e-931d21c38ae9");
constexpr guid_bytes kInitrdGuid = guid("5568e427-68fc-4f3d-ac74-ca555231cc68");
constexpr guid_bytes kDisplayGuid = guid("e03fc20a-85dc-406e-b90e-4ab502371d95");
constexpr guid_bytes kSeedGuid = guid("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b");
constexpr guid_bytes kTpmLogGuid = guid("b7799cb0-eca2-4943-9667-1fae07b747fa");
constexpr guid_bytes kTcg2FinalEventsGuid = guid("1e2ed096-30e2-4254-bd89-863bbef82325");

// Reads 16 bytes at `a`, which the caller must already have found readable.
bool same_guid(const uint8_t* a, const guid_bytes& b) {
    for (int i = 0; i < 16; ++i)
        if (a[i] != b.b[i]) return false;
    return true;
}

// A /chosen property of exactly `width` bytes (4 or 8), big-endian.
bool chosen_value(const void* tree, int chosen, const char* name, int width, uint64_t& value) {
    int length = 0;
    const void* p = fdt_getprop(tree, chosen, name, &length);
    // A missing property and one of the wrong width fail alike, and `value` is left as it was, so
    // the caller's initial value stands. The length test must come before the load, which reads
    // `width` bytes.
    if (p == nullptr || length != width) return false;
    value = width == 8 ? load_be64(p) : load_be32(p);
    return true;
}

void report_unreadable(const char* key) { demo_report_text(key, "unreadable"); }

// The low five bits of the CPSR are the processor mode, 0x1a for Hyp and 0x13 for Supervisor; bit
// 0 of the control register is the MMU enable. A CPSR of 0x1da with a control value of 0 prints
// "hyp,mmu-off".
void report_state(const char* key, uint32_t cpsr, uint32_t control) {
    demo_report_key(key);
    demo_puts((cpsr & 0x1f) == 0x1a ? "hyp" : (cpsr & 0x1f) == 0x13 ? "svc" : "other");
    demo_puts((control & 1) != 0 ? ",mmu-on" : ",mmu-off");
    demo_report_end();
}

// Prints the 16-byte head only: two 32-bit words and the 64-bit value at offset 8, which is shown
// but not followed.
void report_memreserve(const demo_memory_map& map, uint32_t table) {
    const uint8_t* r = demo_readable(map, table, 16);
    if (r == nullptr) return report_unreadable("memreserve");
    demo_report_key("memreserve");
    demo_put_hex(load_le32(r));
    demo_putc(' ');
    demo_put_hex(load_le32(r + 4));
    demo_putc(' ');
    demo_put_hex64(load_le64(r + 8));
    demo_report_end();
}

void report_cpu_state(const demo_memory_map& map, uint32_t table) {
    const uint8_t* r = demo_readable(map, table, 16);
    if (r == nullptr) return report_unreadable("cpu_state");
    // Two pairs of CPSR and control register: words 0 and 1 for the entry state, words 2 and 3 for
    // the handover. The raw words are printed first, then each pair decoded by report_state.
    const uint32_t w[4] = {load_le32(r), load_le32(r + 4), load_le32(r + 8), load_le32(r + 12)};
    demo_report_key("cpu_state");
    for (int i = 0; i < 4; ++i) {
        if (i != 0) demo_putc(' ');
        demo_put_hex(w[i]);
    }
    demo_report_end();
    report_state("cpu_state.entry", w[0], w[1]);
    report_state("cpu_state.handover", w[2], w[3]);
}

// The boot memory map record: a 24-byte header (map size, descriptor size,
// descriptor version, map key, buffer size, reserved) and the descriptors.
void report_boot_memmap(const demo_memory_map& map, uint32_t table) {
    const uint8_t* r = demo_readable(map, table, 24);
    if (r == nullptr) return report_unreadable("memmap");
    demo_report_hex("memmap.table", table);
    // A view of the record's own descriptors, not a copy. It is the map being reported, while
    // `map` remains the one that decides what may be read; its sizes come straight from the record
    // and are unchecked until the test below.
    const demo_memory_map published = {r + 24, load_le32(r), load_le32(r + 4)};
    demo_report_dec("memmap.map_size", published.map_size);
    demo_report_dec("memmap.desc_size", published.descriptor_size);
    demo_report_dec("memmap.desc_ver", load_le32(r + 8));
    demo_report_hex("memmap.map_key", load_le32(r + 12));
    demo_report_dec("memmap.buffer_size", load_le32(r + 16));
    // Both tests must pass before a descriptor is read: the first judges the map's own figures,
    // the second that the bytes they claim lie in readable memory. The header lines are already
    // out, so a rejected map still shows the sizes it claimed.
    if (!demo_memory_map_usable(published) || demo_readable(map, table + 24, published.map_size) == nullptr) {
        demo_report_text("memmap.descriptors", "unusable");
        return;
    }
    const uint32_t count = demo_memory_map_count(published);
    // Prints at most 512 descriptors. A longer map is cut without a notice, so compare the number
    // of lines with map_size / desc_size.
    for (uint32_t i = 0; i < count && i < kMaxDescriptors; ++i) {
        const demo_memory_descriptor d = demo_memory_map_at(published, i);
        demo_report_key("memmap.desc");
        demo_put_dec(d.type);
        demo_putc(' ');
        demo_put_hex64(d.physical_start);
        demo_putc(' ');
        demo_put_hex64(d.virtual_start);
        demo_putc(' ');
        demo_put_dec(d.pages);
        demo_putc(' ');
        demo_put_hex64(d.attribute);
        demo_report_end();
    }
}

void report_firmware_tree(const demo_memory_map& map, uint32_t table) {
    demo_report_hex("fw_dtb", table);
    const uint8_t* t = demo_readable(map, table, 8);
    // A flattened device tree is big-endian, unlike the other records here: its magic is at offset
    // 0 and its total size at 4. Nothing beyond these eight bytes is examined.
    if (t == nullptr || load_be32(t) != FDT_MAGIC) return demo_report_text("fw_dtb.header", "bad");
    demo_report_dec("fw_dtb.size", load_be32(t + 4));
}

void report_rt_properties(const demo_memory_map& map, uint32_t table) {
    const uint8_t* t = demo_readable(map, table, 8);
    if (t == nullptr) return report_unreadable("rt_properties");
    // The first four bytes hold the table's 16-bit version and length; the mask of supported
    // runtime services follows them.
    demo_report_hex("rt_properties", load_le32(t + 4));
}

void report_vendor(const demo_memory_map& map, uint32_t pointer) {
    // The pointer may have been made virtual, so it is translated before use. Two bytes, one
    // UTF-16 unit, are enough to tell whether the string can be started.
    const uint8_t* text = demo_readable(map, demo_to_physical(map, pointer), 2);
    if (text == nullptr) return report_unreadable("systab.vendor");
    demo_report_key("systab.vendor");
    demo_putc('"');
    for (uint32_t i = 0; i < kMaxVendorUnits; ++i) {
        // The string's length is unknown, so each unit is checked before it is read. A string that
        // runs out of readable memory ends here, and the closing quote is still printed.
        const uint8_t* unit = demo_readable(map, reinterpret_cast<uintptr_t>(text) + 2 * i, 2);
        if (unit == nullptr) break;
        const uint32_t c = load_le16(unit);
        if (c == 0) break;
        // Keeps the output line plain ASCII. Quotes and backslashes also become '?', so the only
        // quotes in the value are the two that enclose it.
        demo_putc(c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '?');
    }
    demo_putc('"');
    demo_report_end();
}

void report_runtime_services(const demo_memory_map& map, uint32_t pointer) {
    // Prints the pointer as the system table holds it; only the signature read below goes through
    // the translation.
    demo_report_hex("systab.runtime_services", pointer);
    const uint8_t* rt = demo_readable(map, demo_to_physical(map, pointer), 8);
    demo_report_text("systab.runtime_services.signature",
                     rt == nullptr ? "unreadable" : load_le64(rt) == kRuntimeServicesSignature ? "ok" : "bad");
}

void report_config_tables(const demo_memory_map& map, uint32_t pointer, uint32_t entries) {
    // The array's address is translated, but the table addresses inside the entries are handed to
    // the report functions as they stand.
    const uint64_t physical = demo_to_physical(map, pointer);
    demo_report_hex("systab.tables", pointer);
    demo_report_hex("systab.tables_phys", static_cast<uint32_t>(physical));
    demo_report_dec("systab.entries", entries);
    const uint8_t* array = entries > kMaxEntries ? nullptr : demo_readable(map, physical, entries * kConfigEntrySize);
    if (array == nullptr) return report_unreadable("config_tables");
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = array + i * kConfigEntrySize;
        // An entry is a 16-byte GUID followed by the 32-bit table address, hence offset 16.
        const uint32_t table = load_le32(entry + 16);
        demo_report_key("config_table");
        demo_put_guid(entry);
        demo_putc(' ');
        demo_put_hex(table);
        demo_report_end();
    }
    // Contents after the list, so that the list reads as one block. The
    // event-log copy comes before the firmware's final-events table, whose
    // entries are read by the copy's algorithm list, whatever their order in
    // the array.
    uint32_t tpm_log = 0, tpm_final = 0;
    // A repeated GUID is reported each time it occurs, except for the two TPM tables, where the
    // first nonzero address is kept.
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = array + i * kConfigEntrySize;
        const uint32_t table = load_le32(entry + 16);
        if (same_guid(entry, kMemreserveGuid)) report_memreserve(map, table);
        else if (same_guid(entry, kBootMemmapGuid)) report_boot_memmap(map, table);
        else if (same_guid(entry, kCpuStateGuid)) report_cpu_state(map, table);
        else if (same_guid(entry, kDtbGuid)) report_firmware_tree(map, table);
        else if (same_guid(entry, kRtPropertiesGuid)) report_rt_properties(map, table);
        else if (same_guid(entry, kInitrdGuid)) demo_report_initrd(map, table);
        else if (same_guid(entry, kDisplayGuid)) demo_report_display(map, table);
        else if (same_guid(entry, kSeedGuid)) demo_report_seed(map, table);
        else if (same_guid(entry, kTpmLogGuid) && tpm_log == 0) tpm_log = table;
        else if (same_guid(entry, kTcg2FinalEventsGuid) && tpm_final == 0) tpm_final = table;
    }
    // An address still 0 means that table was not found, and the callee skips it. Both go in one
    // call because the algorithm list read from the copy is needed for the final events.
    demo_report_tpm_logs(map, tpm_log, tpm_final);
}

}  // namespace

// Finds the system table through /chosen, settles which memory map to read by, then checks the
// table and follows its pointers. Without a tree, a /chosen node or a system table property it
// prints nothing.
void demo_report_uefi(const void* tree) {
    if (tree == nullptr) return;
    const int chosen = fdt_path_offset(tree, "/chosen");
    uint64_t systab = 0;
    if (chosen < 0 || !chosen_value(tree, chosen, "kelvo,uefi-system-table", 8, systab)) return;

    // The memory map /chosen describes: placeholders left in place, or a map
    // that does not hold together, leave no map to read by.
    uint64_t start = 0, size = kPlaceholder, desc_size = kPlaceholder, desc_ver = kPlaceholder;
    const bool complete = chosen_value(tree, chosen, "kelvo,uefi-mmap-start", 8, start) &&
                          chosen_value(tree, chosen, "kelvo,uefi-mmap-size", 4, size) &&
                          chosen_value(tree, chosen, "kelvo,uefi-mmap-desc-size", 4, desc_size) &&
                          chosen_value(tree, chosen, "kelvo,uefi-mmap-desc-ver", 4, desc_ver);
    demo_memory_map map = {nullptr, 0, 0};
    // The kernel's pointers are 32 bits wide, so a map starting at or above 4 GiB cannot be
    // addressed and is left out. The two sizes come from 4-byte properties, so their casts lose
    // nothing.
    if (complete && start < 0x100000000ull) {
        map = {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(start)), static_cast<uint32_t>(size),
               static_cast<uint32_t>(desc_size)};
    }
    const bool usable = demo_memory_map_usable(map);
    demo_report_text("uefi.mmap", usable ? "usable" : "unusable");
    if (usable) demo_report_dec("uefi.mmap.descriptors", demo_memory_map_count(map));
    // From here on null descriptors mark the absence of a map; the size fields may still hold the
    // rejected values.
    if (!usable) map.descriptors = nullptr;

    demo_report_key("systab");
    demo_put_hex64(systab);
    demo_report_end();
    // The 72 bytes reach to the end of the last field, at 68 + 4, so the fixed offsets used below
    // are covered by this check.
    const uint8_t* st = demo_readable(map, systab, kSystemTableSize);
    if (st == nullptr) return report_unreadable("systab.signature");
    // A bad signature is reported but does not stop the walk; the remaining fields are still
    // printed.
    demo_report_text("systab.signature", load_le64(st) == kSystemTableSignature ? "ok" : "bad");
    demo_report_hex("systab.revision", load_le32(st + 8));
    // The header's CRC-32 is taken with its own field as zero; the firmware
    // recomputes it after ExitBootServices and SetVirtualAddressMap.
    const uint32_t header_size = load_le32(st + 12);
    // The size comes from the table itself, so its range is checked again. The lower bound also
    // keeps the subtraction below from wrapping: for 72 it leaves 72 - 16 - 4 = 52 bytes.
    if (header_size >= kSystemTableSize && demo_readable(map, systab, header_size) != nullptr) {
        const uint32_t zero = 0;
        // Runs the checksum in three chained pieces, bytes 0-15, four zero bytes in place of the
        // stored CRC, then byte 20 onwards, so the firmware's table need not be altered.
        uint32_t crc = demo_crc32(st, kHeaderCrcOffset, 0);
        crc = demo_crc32(&zero, 4, crc);
        crc = demo_crc32(st + kHeaderCrcOffset + 4, header_size - kHeaderCrcOffset - 4, crc);
        demo_report_text("systab.crc32", crc == load_le32(st + kHeaderCrcOffset) ? "ok" : "bad");
    } else {
        demo_report_text("systab.crc32", "bad header size");
    }
    report_vendor(map, load_le32(st + kVendorOffset));
    demo_report_hex("systab.fw_revision", load_le32(st + kFirmwareRevisionOffset));
    demo_report_hex("systab.con_out", load_le32(st + kConOutOffset));
    demo_report_hex("systab.boot_services", load_le32(st + kBootServicesOffset));
    report_runtime_services(map, load_le32(st + kRuntimeServicesOffset));
    report_config_tables(map, load_le32(st + kTablesOffset), load_le32(st + kEntriesOffset));
}
