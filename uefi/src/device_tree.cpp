// The device tree handed to the kernel, and the end of the stub's road.
//
// The tree comes from a "dtb=" file (only with secure boot off), the
// firmware's own tree, or a new empty one, copied into a 2 MiB block. /chosen
// gets the command line, the system table and four memory-map properties
// that can only be known once the final map is taken: they are created here
// with placeholder values of their final widths and filled in place by the
// exit callback, where nothing may be allocated.
#include "uefi/device_tree.h"

#include <libfdt.h>

#include "lib/bytes.h"
#include "lib/string.h"
#include "uefi/config_table.h"
#include "uefi/cpu_state.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/exit_boot.h"
#include "uefi/file_loader.h"
#include "uefi/memory_map.h"
#include "uefi/reentry.h"
#include "uefi/secure_boot.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

void* physical(uint32_t address) { return reinterpret_cast<void*>(uintptr_t{address}); }

// Fills the block from the source (or an empty tree); false after any
// failure, with the source's own error line where there is one.
bool construct_device_tree(void* block, const void* source, uint32_t source_size, const char* command_line) {
    if (source != nullptr) {
        if (fdt_check_header(source) != 0) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Device Tree header not valid!\n");
            return false;
        }
        if (source_size != 0 && source_size < load_be32(static_cast<const unsigned char*>(source) + 4)) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Truncated device tree! foo!\n");
            return false;
        }
        if (fdt_open_into(source, block, DEVICE_TREE_BLOCK_SIZE) != 0) return false;
    } else {
        if (fdt_create_empty_tree(block, DEVICE_TREE_BLOCK_SIZE) != 0) return false;
        const int root = fdt_path_offset(block, "/");
        const unsigned char two[4] = {0, 0, 0, 2};
        (void)fdt_setprop(block, root, "#address-cells", two, sizeof two);
        (void)fdt_setprop(block, root, "#size-cells", two, sizeof two);
    }

    // The kernel gets no memory reservations from the source; the firmware's
    // reservations reach it through the memory map.
    for (int i = fdt_num_mem_rsv(block) - 1; i >= 0; --i) (void)fdt_del_mem_rsv(block, i);

    int chosen = fdt_subnode_offset(block, 0, "chosen");
    if (chosen < 0) chosen = fdt_add_subnode(block, 0, "chosen");
    if (chosen < 0) return false;

    if (command_line != nullptr && command_line[0] != 0) {
        const int length = static_cast<int>(KELVO_STRING_NAME(strlen)(command_line));
        if (fdt_setprop(block, chosen, "bootargs", command_line, length + 1) != 0) return false;
    }

    // Adding a property moves the nodes after it: look the node up again.
    chosen = fdt_subnode_offset(block, 0, "chosen");
    unsigned char system_table[8];
    store_be64(system_table, reinterpret_cast<uintptr_t>(stub_system_table));
    unsigned char placeholder[8];
    KELVO_STRING_NAME(memset)(placeholder, 0xff, sizeof placeholder);
    if (fdt_setprop(block, chosen, "kelvo,uefi-system-table", system_table, 8) != 0 ||
        fdt_setprop(block, chosen, "kelvo,uefi-mmap-start", placeholder, 8) != 0 ||
        fdt_setprop(block, chosen, "kelvo,uefi-mmap-size", placeholder, 4) != 0 ||
        fdt_setprop(block, chosen, "kelvo,uefi-mmap-desc-size", placeholder, 4) != 0 ||
        fdt_setprop(block, chosen, "kelvo,uefi-mmap-desc-ver", placeholder, 4) != 0) {
        return false;
    }
    (void)fdt_pack(block);
    return true;
}

// Without a virtual map (SetVirtualAddressMap failed, or was not called
// because the runtime descriptors did not fit the list), the published
// map's runtime descriptors say so with VirtualStart all ones.
void mark_runtime_unmapped(memmap_snapshot* map) {
    unsigned char* descriptors = memmap_descriptors(map);
    const uint32_t stride = map->descriptor_size;
    for (uint32_t offset = 0; stride >= MEMORY_DESCRIPTOR_MIN_SIZE && offset + stride <= map->memory_map_size;
         offset += stride) {
        unsigned char* d = descriptors + offset;
        if ((load_le64(d + MEMORY_DESCRIPTOR_ATTRIBUTE) & EFI_MEMORY_RUNTIME) != 0) {
            store_le64(d + MEMORY_DESCRIPTOR_VIRTUAL_START, ~uint64_t{0});
        }
    }
}

}  // namespace

const void* device_tree_from_config_table(uint32_t* size) {
    const void* tree = find_config_table(EFI_DTB_TABLE_GUID);
    if (tree == nullptr) return nullptr;
    if (fdt_check_header(tree) != 0) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = load_be32(static_cast<const unsigned char*>(tree) + 4);
    return tree;
}

EFI_STATUS build_fdt_and_exit_firmware(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                       uint32_t kernel_address, const char* command_line) {
    exit_boot_context context{};
    uint32_t descriptor_size = 0;
    uint32_t descriptor_version = 0;
    if (novamap_flag == 0) {
        const EFI_STATUS status = alloc_runtime_descriptor_list(
            &context.runtime_descriptor_list, &context.runtime_list_size, &descriptor_size, &descriptor_version);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to update FDT and exit boot services\n");
            return status;
        }
    }

    // The source tree: a file named by "dtb=" is honoured only with secure
    // boot off.
    uint32_t file_address = 0;
    uint32_t file_size = 0;
    const void* source = nullptr;
    uint32_t source_size = 0;
    uint32_t block = 0;
    if (query_secure_boot_state() == SECURE_BOOT_DISABLED) {
        const EFI_STATUS status =
            load_files_from_option(loaded_image, u"dtb=", 8, 0xffffffffu, 0xffffffffu, &file_address, &file_size);
        if (status != EFI_SUCCESS && status != EFI_NOT_READY) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to load device tree!\n");
            goto fail;
        }
    } else if (command_line != nullptr && KELVO_STRING_NAME(strstr)(command_line, "dtb=") != nullptr) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Ignoring DTB from command line.\n");
    }

    if (file_address != 0) {
        stub_log(STUB_LOG_MARK_INFO "Using DTB from command line\n");
        source = physical(file_address);
        source_size = file_size;
    } else {
        source = device_tree_from_config_table(&source_size);
        if (source != nullptr) stub_log(STUB_LOG_MARK_INFO "Using DTB from configuration table\n");
    }
    if (source == nullptr) stub_log(STUB_LOG_MARK_INFO "Generating empty DTB\n");

    stub_log(STUB_LOG_MARK_INFO "Exiting boot services...\n");

    if (alloc_pages_below(DEVICE_TREE_BLOCK_SIZE, &block, 0xffffffffu) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        goto fail;
    }
    if (!construct_device_tree(physical(block), source, source_size, command_line)) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Unable to construct new device tree.\n");
        (void)free_pages_bytes(DEVICE_TREE_BLOCK_SIZE, block);
        goto fail;
    }

    context.device_tree = physical(block);
    if (exit_boot_services_with_retry(image_handle, &context, exit_boot_fill_mmap_props) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Exit boot services failed.\n");
        (void)free_pages_bytes(DEVICE_TREE_BLOCK_SIZE, block);
        goto fail;
    }

    // Boot services are gone: nothing is logged and nothing fails from here.
    if (novamap_flag == 0) {
        EFI_STATUS status = EFI_BUFFER_TOO_SMALL;
        if (!context.runtime_list_overflow) {
            status = stub_system_table->RuntimeServices->SetVirtualAddressMap(
                context.runtime_descriptor_count * descriptor_size, descriptor_size, descriptor_version,
                reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(context.runtime_descriptor_list));
        }
        if (status != EFI_SUCCESS) mark_runtime_unmapped(context.boot_memory_map);
    }
    record_cpu_state_at_handover();
    uefi_reentry(kernel_address, physical(block), load_be32(static_cast<const unsigned char*>(physical(block)) + 4));

fail:
    (void)free_pages_bytes(file_size, file_address);
    if (context.runtime_descriptor_list != nullptr) (void)boot_services()->FreePool(context.runtime_descriptor_list);
    stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to update FDT and exit boot services\n");
    return EFI_LOAD_ERROR;
}
