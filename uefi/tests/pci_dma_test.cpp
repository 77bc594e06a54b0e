// PCI bus-master disabling: which devices lose their drivers, which bridges
// lose bus mastering, and what a failure of each firmware call leaves.
#include <algorithm>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "stub_test_support.h"
#include "uefi/efi.h"
#include "uefi/pci_dma.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::fake_pci;
using fake_efi::service;

const std::string locate_line = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
const std::string allocate_line = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
const std::string bus_master_line = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

// A machine with one device of each kind that matters.
struct machine {
    fake_pci* network_bus2;
    fake_pci* network_bus0;
    fake_pci* vga_bus1;
    fake_pci* other_display_bus1;
    fake_pci* bridge_bus0;
    fake_pci* idle_bridge_bus1;
    fake_pci* bridge_bus3;

    explicit machine(fake_efi::fake_firmware& fw) {
        network_bus2 = &fw.add_pci_device(2, 0, 0, 0x0200, 0x0107);
        network_bus0 = &fw.add_pci_device(0, 1, 0, 0x0200, 0x0107);
        vga_bus1 = &fw.add_pci_device(1, 0, 0, 0x0300, 0x0107);
        other_display_bus1 = &fw.add_pci_device(1, 1, 0, 0x0380, 0x0107);
        bridge_bus0 = &fw.add_pci_device(0, 2, 0, 0x0604, 0x0107);
        idle_bridge_bus1 = &fw.add_pci_device(1, 2, 0, 0x0604, 0x0003);
        bridge_bus3 = &fw.add_pci_device(3, 0, 0, 0x0604, 0x0006);
        // A handle that claims the protocol without an interface is passed over.
        fw.install_protocol(fw.create_handle(), EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    }
};

std::vector<EFI_HANDLE> disconnected_without_faults(const machine& m) {
    return {m.network_bus2->handle, m.other_display_bus1->handle, m.idle_bridge_bus1->handle, m.bridge_bus3->handle};
}

class PciDma : public stub_test {
protected:
    PciDma() { fw.enable_all(); }
};

TEST_F(PciDma, NoDevicesNoMessageNoAllocation) {
    disable_pci_bus_mastering();
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(PciDma, DisconnectsOffBus0AndStopsBridges) {
    machine m(fw);
    disable_pci_bus_mastering();
    EXPECT_EQ(fw.disconnected(), disconnected_without_faults(m));
    // Bridges with bus mastering on are written back with only bit 2 cleared.
    ASSERT_EQ(m.bridge_bus0->writes.size(), 1u);
    EXPECT_EQ(m.bridge_bus0->writes[0].offset, PCI_COMMAND_OFFSET);
    EXPECT_EQ(m.bridge_bus0->writes[0].value & 0xffff, 0x0103u);
    ASSERT_EQ(m.bridge_bus3->writes.size(), 1u);
    EXPECT_EQ(m.bridge_bus3->writes[0].value & 0xffff, 0x0002u);
    EXPECT_TRUE(m.idle_bridge_bus1->writes.empty());
    // Other devices keep their command registers, bus master bit included.
    for (const fake_pci* p : {m.network_bus2, m.network_bus0, m.vga_bus1, m.other_display_bus1}) {
        EXPECT_TRUE(p->writes.empty());
    }
    EXPECT_TRUE(fw.console_calls().empty());
    EXPECT_TRUE(fw.outstanding_pools().empty());
    EXPECT_TRUE(fw.errors().empty());
}

TEST_F(PciDma, AFailedBridgeWriteIsReportedAndTheNextBridgeStillStopped) {
    machine m(fw);
    m.bridge_bus0->write_fails = true;
    disable_pci_bus_mastering();
    EXPECT_EQ(fw.console_text(), bus_master_line);
    EXPECT_EQ(m.bridge_bus3->writes.size(), 1u);
}

TEST(PciDmaFaults, HandleListFailures) {
    const struct {
        const char* name;
        service which;
        unsigned nth;
        EFI_STATUS status;
        std::string lines;
    } cases[] = {
        {"probe finds nothing", service::LocateHandle, 1, EFI_SUCCESS, ""},
        {"probe fails", service::LocateHandle, 1, EFI_DEVICE_ERROR, locate_line},
        {"no pool", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, allocate_line},
        {"list fails", service::LocateHandle, 2, EFI_BUFFER_TOO_SMALL, locate_line},
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware fw;
        fw.enable_all();
        reset_stub_globals();
        stub_system_table = fw.system_table();
        fw.add_pci_device(2, 0, 0, 0x0604, 0x0007);
        fw.fail_once(c.which, c.status, c.nth);
        disable_pci_bus_mastering();
        EXPECT_EQ(fw.console_text(), c.lines) << c.name;
        EXPECT_TRUE(fw.disconnected().empty()) << c.name;
        EXPECT_TRUE(fw.pcis()[0]->writes.empty()) << c.name;
        EXPECT_TRUE(fw.outstanding_pools().empty()) << c.name;
        stub_system_table = nullptr;
    }
}

// Any one call failing: the routine only ever does less, never touches a
// device it would have left alone, leaks nothing and says only its lines.
// Devices are named by their place among the fake's PCI devices, which is
// the same in every run.
TEST(PciDmaFaults, EveryCallFailing) {
    std::vector<size_t> disconnected_full, written_full;
    sweep_faults(
        [&](fake_efi::fake_firmware& fw) { machine m(fw); },
        [&](fake_efi::fake_firmware&) { disable_pci_bus_mastering(); },
        [&](fake_efi::fake_firmware& fw, const std::optional<fault_point>& fault) {
            std::vector<size_t> disconnected, written;
            for (size_t i = 0; i < fw.pcis().size(); ++i) {
                const auto& d = fw.disconnected();
                if (std::find(d.begin(), d.end(), fw.pcis()[i]->handle) != d.end()) disconnected.push_back(i);
                if (!fw.pcis()[i]->writes.empty()) written.push_back(i);
            }
            if (!fault) {
                disconnected_full = disconnected;
                written_full = written;
                EXPECT_EQ(written.size(), 2u);
            }
            EXPECT_TRUE(std::includes(disconnected_full.begin(), disconnected_full.end(), disconnected.begin(),
                                      disconnected.end()));
            EXPECT_TRUE(std::includes(written_full.begin(), written_full.end(), written.begin(), written.end()));
            bool free_failed = fault && fault->which == service::FreePool;
            EXPECT_EQ(fw.outstanding_pools().size(), free_failed ? 1u : 0u);
            EXPECT_TRUE(fw.errors().empty());
            std::string text = fw.console_text();
            EXPECT_TRUE(text.empty() || text == locate_line || text == allocate_line || text == bus_master_line)
                << text;
        });
}

}  // namespace
