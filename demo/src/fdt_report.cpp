// The device tree the kernel was handed: its header, the root node's cell
// counts and compatible string, the memory-reservation entries and every
// property of /chosen, so that a test can compare the tree line by line with
// what the boot image was asked to put there.
#include <libfdt.h>

#include "demo/demo.h"
#include "lib/bytes.h"

namespace {

// Only a tree in RAM is looked at (from 0x40000000, as on QEMU's virt
// machine); anything else in r2 is reported as no tree without being read.
constexpr uint32_t kRamLow = 0x40000000;
// A tree handed over by the boot image is at most the 2 MiB block it was
// built in; QEMU's own is 1 MiB.
constexpr uint32_t kMaxTreeSize = 0x200000;

void report_cells(const void* tree, const char* key, const char* property) {
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(tree, 0, property, &length));
    if (value == nullptr) {
        demo_report_text(key, "absent");
    } else if (length != 4) {
        demo_report_key(key);
        demo_put_dt_value(value, static_cast<size_t>(length));
        demo_report_end();
    } else {
        demo_report_dec(key, load_be32(value));
    }
}

void report_property(const char* prefix, const void* tree, int offset) {
    const char* name = nullptr;
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop_by_offset(tree, offset, &name, &length));
    if (value == nullptr || name == nullptr) return;
    demo_report_key(prefix, name);
    demo_put_dt_value(value, static_cast<size_t>(length));
    demo_report_end();
}

// The end of the blob's last block (reservation list, structure or
// strings): totalsize equals it in a packed tree.
uint32_t used_bytes(const void* tree) {
    const int reservations = fdt_num_mem_rsv(tree);
    uint32_t used = fdt_off_mem_rsvmap(tree) + 16 * static_cast<uint32_t>((reservations < 0 ? 0 : reservations) + 1);
    const uint32_t structure_end = fdt_off_dt_struct(tree) + fdt_size_dt_struct(tree);
    const uint32_t strings_end = fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree);
    if (structure_end > used) used = structure_end;
    if (strings_end > used) used = strings_end;
    return used;
}

}  // namespace

const void* demo_report_device_tree(uint32_t r2) {
    const bool inside_ram = r2 >= kRamLow && (r2 & 3) == 0;
    const void* tree = reinterpret_cast<const void*>(r2);
    if (!inside_ram || load_be32(tree) != FDT_MAGIC) {
        demo_report_text("dtb", "none");
        return nullptr;
    }
    demo_report_text("dtb", "valid");
    const uint32_t size = load_be32(static_cast<const uint8_t*>(tree) + 4);
    demo_report_dec("dtb_size", size);
    const int check = fdt_check_header(tree);
    if (check != 0 || size > kMaxTreeSize) {
        demo_report_dec("dtb.error", check != 0 ? static_cast<uint64_t>(-check) : size);
        return nullptr;
    }
    demo_report_dec("dtb.version", fdt_version(tree));
    demo_report_dec("dtb.slack", size - used_bytes(tree));

    report_cells(tree, "root.address_cells", "#address-cells");
    report_cells(tree, "root.size_cells", "#size-cells");
    int length = 0;
    const auto* compatible = static_cast<const uint8_t*>(fdt_getprop(tree, 0, "compatible", &length));
    demo_report_key("root.compatible");
    if (compatible != nullptr) demo_put_dt_value(compatible, static_cast<size_t>(length));
    demo_report_end();

    int nodes = 0;
    for (int offset = 0, depth = 0; offset >= 0; offset = fdt_next_node(tree, offset, &depth)) ++nodes;
    demo_report_dec("dtb.nodes", static_cast<uint64_t>(nodes));

    const int reservations = fdt_num_mem_rsv(tree);
    demo_report_dec("memrsv.count", reservations < 0 ? 0 : static_cast<uint64_t>(reservations));
    for (int i = 0; i < reservations; ++i) {
        uint64_t address = 0, bytes = 0;
        if (fdt_get_mem_rsv(tree, i, &address, &bytes) != 0) break;
        demo_report_key("memrsv");
        demo_put_hex64(address);
        demo_putc(' ');
        demo_put_hex64(bytes);
        demo_report_end();
    }

    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) {
        demo_report_text("chosen", "absent");
        return tree;
    }
    int properties = 0;
    for (int p = fdt_first_property_offset(tree, chosen); p >= 0; p = fdt_next_property_offset(tree, p)) {
        report_property("chosen.", tree, p);
        ++properties;
    }
    demo_report_dec("chosen.count", static_cast<uint64_t>(properties));
    return tree;
}
