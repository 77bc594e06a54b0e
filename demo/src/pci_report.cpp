// The PCI functions as the firmware left them, read through the ECAM window
// of the tree's generic PCIe host: for each function its identity, class
// and command register (bit 2, Bus Master Enable, tells whether it may still
// reach memory on its own), and for bridges the buses behind them. A test
// compares the command registers with and without "efi=disable_early_pci_dma".
//
//   pci.dev=BB:DD.F VVVV:DDDD CLASS COMMAND [SECONDARY-SUBORDINATE]
#include <libfdt.h>

#include "demo/demo.h"
#include "demo/fdt_address.h"
#include "demo/records.h"
#include "lib/bytes.h"

namespace {

constexpr uint32_t kBusShift = 20;  // ECAM: 1 MiB per bus, 32 KiB per device, 4 KiB per function
constexpr uint32_t kDeviceShift = 15;
constexpr uint32_t kFunctionShift = 12;
constexpr uint32_t kBuses = 256;

uint32_t config_read(uint32_t ecam, uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
    const uint32_t at = ecam + (bus << kBusShift) + (device << kDeviceShift) + (function << kFunctionShift) + reg;
    return *reinterpret_cast<volatile uint32_t*>(at);
}

void put_hex_digits(uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        demo_putc("0123456789abcdef"[(value >> shift) & 0xf]);
}

// One function, when present; gives its header type (0xff when absent).
uint32_t report_function(uint32_t ecam, uint32_t first_bus, uint32_t bus, uint32_t device, uint32_t function) {
    const uint32_t id = config_read(ecam, bus - first_bus, device, function, 0x00);
    if ((id & 0xffff) == 0xffff) return 0xff;
    const uint32_t command = config_read(ecam, bus - first_bus, device, function, 0x04) & 0xffff;
    const uint32_t class_code = config_read(ecam, bus - first_bus, device, function, 0x08) >> 8;
    const uint32_t header = (config_read(ecam, bus - first_bus, device, function, 0x0c) >> 16) & 0xff;
    demo_report_key("pci.dev");
    put_hex_digits(bus, 2);
    demo_putc(':');
    put_hex_digits(device, 2);
    demo_putc('.');
    put_hex_digits(function, 1);
    demo_putc(' ');
    put_hex_digits(id & 0xffff, 4);
    demo_putc(':');
    put_hex_digits(id >> 16, 4);
    demo_putc(' ');
    put_hex_digits(class_code, 6);
    demo_putc(' ');
    put_hex_digits(command, 4);
    if ((header & 0x7f) == 1) {
        const uint32_t buses = config_read(ecam, bus - first_bus, device, function, 0x18);
        demo_putc(' ');
        put_hex_digits((buses >> 8) & 0xff, 2);
        demo_putc('-');
        put_hex_digits((buses >> 16) & 0xff, 2);
    }
    demo_report_end();
    return header;
}

}  // namespace

void demo_report_pci(const void* tree) {
    if (tree == nullptr) return;
    const int node = fdt_node_offset_by_compatible(tree, -1, "pci-host-ecam-generic");
    if (node < 0) return;
    uint64_t base = 0, size = 0;
    if (!demo_fdt_reg_address(tree, node, base, size)) return demo_report_text("pci.ecam", "no reg");
    int length = 0;
    demo_report_key("pci.ecam");
    demo_put_hex64(base);
    demo_putc(' ');
    demo_put_hex64(size);
    demo_report_end();
    // With the MMU off only the low 4 GiB can be reached.
    if (base + size > 0x100000000ull || size < (uint64_t{1} << kBusShift) || (base & 0xfffff) != 0)
        return demo_report_text("pci", "window unreachable");

    // The buses the window covers, from the first of "bus-range".
    uint32_t first = 0, last = static_cast<uint32_t>(size >> kBusShift) - 1;
    const auto* range = static_cast<const uint8_t*>(fdt_getprop(tree, node, "bus-range", &length));
    if (range != nullptr && length == 8) {
        first = load_be32(range);
        const uint32_t end = load_be32(range + 4);
        if (end >= first && end - first < last + 1) last = end - first;
    }
    last += first;
    if (last >= kBuses) last = kBuses - 1;
    const auto ecam = static_cast<uint32_t>(base);
    uint32_t functions = 0;
    for (uint32_t bus = first; bus <= last; ++bus) {
        for (uint32_t device = 0; device < 32; ++device) {
            const uint32_t header = report_function(ecam, first, bus, device, 0);
            if (header == 0xff) continue;
            ++functions;
            if ((header & 0x80) == 0) continue;
            for (uint32_t function = 1; function < 8; ++function)
                if (report_function(ecam, first, bus, device, function) != 0xff) ++functions;
        }
    }
    demo_report_dec("pci.functions", functions);
}
