// A firmware for runs of the whole stub, from pe_image_entry to the
// hand-over: 256 MiB of RAM at 0x40000000, two runtime regions (16 pages at
// a 64 KiB boundary, then 4 MiB at a 2 MiB boundary), the firmware's own
// device tree, a volume on the image's device, and the load options the test
// gives. run_road() runs the stub and tells whether it handed over (the host
// stand-in of uefi_reentry records the hand-over and unwinds to here).
#pragma once

#include <libfdt.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "reentry_host.h"
#include "uefi/efi.h"
#include "uefi/memory_map.h"
#include "uefi/stub_entry.h"

#define ROAD_RAM_START 0x40000000u
#define ROAD_RAM_PAGES 0x10000u
#define ROAD_RUNTIME_CODE 0x3f010000u  // 16 pages
#define ROAD_RUNTIME_DATA 0x3f800000u  // 4 MiB

// A small device tree: root cells 1/1, a /chosen with "bootargs" and a stale
// "kelvo,uefi-system-table", a node "marker" named after `tag`, and three
// memory reservations.
inline std::vector<uint8_t> sample_tree(const char* tag, size_t room = 4096) {
    std::vector<uint8_t> t(room);
    fdt_create_empty_tree(t.data(), static_cast<int>(t.size()));
    const uint32_t one = cpu_to_fdt32(1);
    fdt_setprop(t.data(), 0, "#address-cells", &one, 4);
    fdt_setprop(t.data(), 0, "#size-cells", &one, 4);
    fdt_setprop_string(t.data(), 0, "marker", tag);
    const int chosen = fdt_add_subnode(t.data(), 0, "chosen");
    fdt_setprop_string(t.data(), chosen, "bootargs", "from the tree");
    const uint64_t stale = cpu_to_fdt64(0x1234);
    fdt_setprop(t.data(), chosen, "kelvo,uefi-system-table", &stale, 8);
    for (uint64_t i = 0; i < 3; ++i) fdt_add_mem_rsv(t.data(), 0x48000000 + i * 0x1000, 0x1000);
    fdt_pack(t.data());
    t.resize(fdt_totalsize(t.data()));
    return t;
}

struct road_world {
    std::vector<uint8_t> firmware_tree = sample_tree("firmware");
    fake_efi::fake_volume* volume = nullptr;

    void build(fake_efi::fake_firmware& fw, const std::u16string& options = u"console=ttyAMA0") {
        fw.add_memory(ROAD_RAM_START, ROAD_RAM_PAGES);
        fw.add_memory(ROAD_RUNTIME_CODE, 16, EfiRuntimeServicesCode, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB, false);
        fw.add_memory(ROAD_RUNTIME_DATA, 1024, EfiRuntimeServicesData, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB, false);
        fw.add_memory(0x09000000, 1, EfiMemoryMappedIO, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC, false);
        fw.install_config_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
        EFI_HANDLE device = fw.create_handle();
        volume = &fw.add_volume(device);
        fw.loaded_image().DeviceHandle = device;
        fw.set_load_options(options);
    }
};

struct road_outcome {
    bool handed_over;
    EFI_STATUS status;  // when not handed over
};

inline road_outcome run_road(fake_efi::fake_firmware& fw) {
    try {
        return {false, pe_image_entry(fw.image_handle(), fw.system_table())};
    } catch (const host_handover_taken&) {
        return {true, 0};
    }
}

// The published final memory map, or NULL.
inline memmap_snapshot* published_map(fake_efi::fake_firmware& fw) {
    return static_cast<memmap_snapshot*>(fw.config_table(boot_memmap_table_guid));
}

// Runtime descriptors of a map: (physical start, virtual start).
inline std::vector<std::pair<uint64_t, uint64_t>> runtime_descriptors(const unsigned char* d, uint32_t size,
                                                                       uint32_t stride) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (uint32_t at = 0; at + stride <= size; at += stride) {
        if ((descriptor_u64(d + at, MEMORY_DESCRIPTOR_ATTRIBUTE) & EFI_MEMORY_RUNTIME) == 0) continue;
        out.push_back({descriptor_u64(d + at, MEMORY_DESCRIPTOR_PHYSICAL_START),
                       descriptor_u64(d + at, MEMORY_DESCRIPTOR_VIRTUAL_START)});
    }
    return out;
}

// The console as lines, prefixes kept, CR/LF removed.
inline std::vector<std::string> console_lines(const fake_efi::fake_firmware& fw) {
    std::vector<std::string> lines;
    std::string text = fw.console_text();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// A /chosen property of the tree handed over, as bytes (empty when absent).
inline std::vector<uint8_t> chosen_property(const void* tree, const char* name) {
    const int chosen = fdt_path_offset(tree, "/chosen");
    int length = 0;
    const auto* p = static_cast<const uint8_t*>(fdt_getprop(tree, chosen, name, &length));
    if (p == nullptr) return {};
    return std::vector<uint8_t>(p, p + length);
}

inline std::vector<uint8_t> be64(uint64_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return b;
}

inline std::vector<uint8_t> be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
