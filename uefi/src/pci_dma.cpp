// Stopping PCI devices from reaching memory on their own before boot
// services end ("efi=disable_early_pci_dma"). Two passes over the PCI I/O
// handles: the firmware drivers of every device off bus 0 are disconnected
// (VGA-compatible displays excepted, so that the console keeps working),
// then every PCI-to-PCI bridge loses its Bus Master Enable bit, which stops
// it forwarding the memory requests of the devices behind it.
#include "uefi/pci_dma.h"

#include "uefi/efi_guids.h"
#include "uefi/efi_pci_io.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_BOOT_SERVICES* bs, EFI_HANDLE handle) {
    void* interface = nullptr;
    if (bs->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config16(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t* value) {
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

void disconnect_devices_off_bus_0(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handles, UINTN count) {
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL* pci = pci_io_of(bs, handles[i]);
        if (pci == nullptr) continue;
        UINTN segment, bus, device, function;
        if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) continue;
        uint16_t class_code;
        if (!read_config16(pci, PCI_CLASS_DEVICE_OFFSET, &class_code) || class_code == PCI_CLASS_DISPLAY_VGA) {
            continue;
        }
        (void)bs->DisconnectController(handles[i], nullptr, nullptr);
    }
}

void stop_bridge_bus_mastering(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handles, UINTN count) {
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL* pci = pci_io_of(bs, handles[i]);
        if (pci == nullptr) continue;
        uint16_t class_code, command;
        if (!read_config16(pci, PCI_CLASS_DEVICE_OFFSET, &class_code) || class_code != PCI_CLASS_BRIDGE_P2P) continue;
        if (!read_config16(pci, PCI_COMMAND_OFFSET, &command) || (command & PCI_COMMAND_BUS_MASTER) == 0) continue;
        command = static_cast<uint16_t>(command & ~PCI_COMMAND_BUS_MASTER);
        if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command) != EFI_SUCCESS) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to disable PCI busmastering\n");
        }
    }
}

}  // namespace

void disable_pci_bus_mastering() {
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    UINTN size = 0;
    EFI_STATUS status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
    if (status != EFI_BUFFER_TOO_SMALL) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    void* buffer = nullptr;
    if (bs->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    UINTN allocated = size;
    status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, static_cast<EFI_HANDLE*>(buffer));
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        (void)bs->FreePool(buffer);
        return;
    }
    // Only the handles the firmware says it wrote, and never past the buffer.
    UINTN count = (size < allocated ? size : allocated) / sizeof(EFI_HANDLE);
    auto* handles = static_cast<EFI_HANDLE*>(buffer);
    disconnect_devices_off_bus_0(bs, handles, count);
    stop_bridge_bus_mastering(bs, handles, count);
    (void)bs->FreePool(buffer);
}
