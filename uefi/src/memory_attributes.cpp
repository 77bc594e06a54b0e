// The image's code read-only and executable, its data non-executable,
// through the firmware's memory-attribute protocol.
#include "uefi/memory_attributes.h"

#include "uefi/efi_guids.h"
#include "uefi/efi_memory_attribute.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

void remap_image_attributes(uint32_t image_base, uint32_t image_size, uint32_t code_size) {
    void* interface = nullptr;
    if (stub_system_table->BootServices->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr, &interface) !=
            EFI_SUCCESS ||
        interface == nullptr) {
        return;
    }
    auto* protocol = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL*>(interface);
    EFI_PHYSICAL_ADDRESS base = image_base;

    UINT64 attributes = 0;
    EFI_STATUS status = protocol->GetMemoryAttributes(protocol, base, image_size, &attributes);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                 status);
        return;
    }
    if (protocol->SetMemoryAttributes(protocol, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_WARNING "WARNING: Failed to remap code region read-only\n");
        return;
    }
    if ((attributes & EFI_MEMORY_XP) != 0) {
        // The whole region was non-executable: only the code changes.
        if (protocol->ClearMemoryAttributes(protocol, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS) {
            stub_log(STUB_LOG_MARK_WARNING "WARNING: Failed to remap code region executable\n");
        }
        return;
    }
    if (protocol->SetMemoryAttributes(protocol, base + code_size, image_size - code_size, EFI_MEMORY_XP) !=
        EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_WARNING "WARNING: Failed to remap data region non-executable\n");
    }
}
