// The stub's entry (reached from pe_image_entry, src/pe_entry.S, once
// libfdt's stack-guard slot is right) and its main boot sequence. Every
// return from the sequence is a failure: on success build_fdt_and_exit_firmware
// hands the processor to the start code and never comes back.
#include "uefi/stub_entry.h"

#include "lib/string.h"
#include "uefi/command_line.h"
#include "uefi/config_table.h"
#include "uefi/cpu_state.h"
#include "uefi/device_tree.h"
#include "uefi/display_record.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/graphics.h"
#include "uefi/initrd.h"
#include "uefi/kernel_placement.h"
#include "uefi/memory_map.h"
#include "uefi/options.h"
#include "uefi/random_seed.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"
#include "uefi/tpm_event_log.h"

#include "stub_entry_internal.h"

namespace {

// The command line built into the image, parsed only when the load options
// give an empty line: empty in this system.
const char builtin_command_line[] = "";

// Without SetVirtualAddressMap among the runtime services the firmware
// supports, the boot goes on as with "efi=novamap". Never cleared.
void apply_runtime_properties() {
    const auto* table = static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
    const uint32_t supported = table != nullptr ? (table->RuntimeServicesSupported & 0x3fffu) : 0x3fffu;
    if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) novamap_flag = 1;
}

// An empty memory-reservation list head for the kernel; neither failure
// stops the boot.
void publish_memreserve_head() {
    void* head = nullptr;
    if (boot_services()->AllocatePool(EfiLoaderData, MEMRESERVE_HEAD_SIZE, &head) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    KELVO_STRING_NAME(memset)(head, 0, MEMRESERVE_HEAD_SIZE);
    if (boot_services()->InstallConfigurationTable(&memreserve_table_guid, head) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to install memreserve config table!\n");
    }
}

}  // namespace

uint32_t initrd_hard_limit(uint32_t kernel_address) {
    const uint32_t floor = kernel_address & ~0x3fffffu;
    const uint32_t limit = floor + 0x20000000u;
    // A sum past 4 GiB would wrap to a limit far below the kernel.
    return limit < floor ? 0xffffffffu : limit;
}

EFI_STATUS fetch_and_parse_command_line(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, char** command_line) {
    int32_t length = 0;
    char* line = load_options_to_command_line(loaded_image, &length);
    if (line == nullptr) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS status = EFI_SUCCESS;
    if (line[0] == 0) status = parse_command_line_options(builtin_command_line);
    if (status == EFI_SUCCESS && length > 0) status = parse_command_line_options(line);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to parse options\n");
        (void)boot_services()->FreePool(line);
        return status;
    }
    *command_line = line;
    return EFI_SUCCESS;
}

EFI_STATUS boot_main_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                              uint32_t kernel_address, char* command_line) {
    EFI_STATUS status = check_cpu_and_record_state();
    if (status != EFI_SUCCESS) return status;

    // A handle list that does not fit in no room means at least one
    // graphics output exists; its size goes on to the selection.
    display_record* display = nullptr;
    UINTN handle_bytes = 0;
    if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &handle_bytes,
                                      nullptr) == EFI_BUFFER_TOO_SMALL) {
        display = display_record_alloc_jump();
        if (display != nullptr &&
            select_and_setup_graphics(display, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes) != EFI_SUCCESS) {
            display_record_free(display);
            display = nullptr;
        }
    }

    capture_tpm_event_log();
    initrd_publication initrd{};
    (void)load_and_publish_initrd(loaded_image, 0xffffffffu, initrd_hard_limit(kernel_address), &initrd);
    (void)install_random_seed_table();
    apply_runtime_properties();
    publish_memreserve_head();

    status = build_fdt_and_exit_firmware(image_handle, loaded_image, kernel_address, command_line);
    // Back here only when the boot failed. The firmware session goes on, and
    // a later start (with "noinitrd", or another "initrd=") must not inherit
    // this boot's initial RAM disk.
    display_record_free(display);
    withdraw_initrd(&initrd);
    return status;
}

EFI_STATUS stub_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
    stub_system_table = system_table;
    if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

    void* interface = nullptr;
    EFI_STATUS status = boot_services()->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to get loaded image protocol\n");
        return status;
    }
    auto* loaded_image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);

    char* command_line = nullptr;
    status = fetch_and_parse_command_line(loaded_image, &command_line);
    if (status != EFI_SUCCESS) return status;

    stub_log(STUB_LOG_MARK_INFO "Booting Kelvo Kernel...\n");

    uint32_t kernel_address = 0;
    uint32_t image_size = 0;
    uint32_t reserve_addr = 0;
    uint32_t reserve_size = 0;
    status = place_kernel_image(&kernel_address, &image_size, &reserve_addr, &reserve_size);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to relocate kernel\n");
    } else {
        status = boot_main_sequence(image_handle, loaded_image, kernel_address, command_line);
        // Back here only when the boot failed: give the window back.
        (void)free_pages_bytes(image_size, kernel_address);
        (void)free_pages_bytes(reserve_size, reserve_addr);
    }
    // Nothing refers to the line once the boot has failed.
    (void)boot_services()->FreePool(command_line);
    return status;
}
