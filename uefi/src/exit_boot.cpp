// Leaving boot services. Between the last GetMemoryMap and ExitBootServices
// only the exit callback runs, and it neither allocates nor calls the
// firmware: everything it needs (the runtime list, the tree with its
// memory-map properties already at their final widths) is prepared before
// the map is taken, so the map key it carries stays valid.
#include "uefi/exit_boot.h"

#include <libfdt.h>

#include "lib/bytes.h"
#include "lib/string.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/pci_dma.h"
#include "uefi/stub_globals.h"

#include "exit_boot_internal.h"

namespace {

int set_be32_inplace(void* tree, int node, const char* name, uint32_t value) {
    unsigned char cell[4];
    store_be32(cell, value);
    return fdt_setprop_inplace(tree, node, name, cell, sizeof cell);
}

bool is_runtime(const unsigned char* descriptor) {
    return (load_le64(descriptor + MEMORY_DESCRIPTOR_ATTRIBUTE) & EFI_MEMORY_RUNTIME) != 0;
}

}  // namespace

bool assign_runtime_virtual_addresses(unsigned char* descriptors, uint32_t map_size, uint32_t descriptor_size,
                                      unsigned char* list, uint32_t list_size, uint32_t* count) {
    *count = 0;
    bool fits = true;
    uint64_t base = RUNTIME_VIRTUAL_BASE;
    for (uint32_t offset = 0; descriptor_size >= MEMORY_DESCRIPTOR_MIN_SIZE && offset + descriptor_size <= map_size;
         offset += descriptor_size) {
        unsigned char* d = descriptors + offset;
        if (!is_runtime(d)) continue;
        const uint64_t physical = load_le64(d + MEMORY_DESCRIPTOR_PHYSICAL_START);
        store_le64(d + MEMORY_DESCRIPTOR_VIRTUAL_START, physical);
        if (novamap_flag != 0) continue;

        // Measured from the 64 KiB boundary below the region, so that the
        // virtual address keeps the physical one's offset in its 64 KiB.
        const uint64_t in_64k = physical & 0xffffu;
        const uint64_t region = load_le64(d + MEMORY_DESCRIPTOR_NUMBER_OF_PAGES) * EFI_PAGE_SIZE + in_64k;
        const uint64_t alignment = (physical & 0x1fffffu) == 0 && region >= 0x200000u ? 0x200000u : 0x10000u;
        base = (base + alignment - 1) & ~(alignment - 1);
        store_le64(d + MEMORY_DESCRIPTOR_VIRTUAL_START, base + in_64k);
        base += region;

        if (uint64_t{*count + 1} * descriptor_size > list_size) {
            fits = false;
            continue;
        }
        KELVO_STRING_NAME(memcpy)(list + *count * descriptor_size, d, descriptor_size);
        ++*count;
    }
    return fits;
}

EFI_STATUS alloc_runtime_descriptor_list(unsigned char** list, uint32_t* list_size, uint32_t* descriptor_size,
                                         uint32_t* descriptor_version) {
    UINTN size = 0;
    UINTN key = 0;
    UINTN stride = 0;
    UINT32 version = 0;
    if (boot_services()->GetMemoryMap(&size, nullptr, &key, &stride, &version) != EFI_BUFFER_TOO_SMALL) {
        return EFI_LOAD_ERROR;
    }
    *descriptor_size = static_cast<uint32_t>(stride);
    *descriptor_version = version;
    void* pool = nullptr;
    const EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, size, &pool);
    if (status == EFI_SUCCESS) {
        *list = static_cast<unsigned char*>(pool);
        *list_size = static_cast<uint32_t>(size);
    }
    return status;
}

EFI_STATUS exit_boot_fill_mmap_props(memmap_snapshot* map, exit_boot_context* context) {
    context->boot_memory_map = map;
    unsigned char* descriptors = memmap_descriptors(map);
    context->runtime_list_overflow =
        !assign_runtime_virtual_addresses(descriptors, map->memory_map_size, map->descriptor_size,
                                          context->runtime_descriptor_list, context->runtime_list_size,
                                          &context->runtime_descriptor_count);

    void* tree = context->device_tree;
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) return EFI_LOAD_ERROR;
    // A 64-bit big-endian address, high word first.
    const uint64_t start = reinterpret_cast<uintptr_t>(descriptors);
    unsigned char cells[8];
    store_be32(cells, static_cast<uint32_t>(start >> 32));
    store_be32(cells + 4, static_cast<uint32_t>(start));
    if (fdt_setprop_inplace(tree, chosen, "kelvo,uefi-mmap-start", cells, sizeof cells) != 0 ||
        set_be32_inplace(tree, chosen, "kelvo,uefi-mmap-size", map->memory_map_size) != 0 ||
        set_be32_inplace(tree, chosen, "kelvo,uefi-mmap-desc-size", map->descriptor_size) != 0 ||
        set_be32_inplace(tree, chosen, "kelvo,uefi-mmap-desc-ver", map->descriptor_version) != 0) {
        return EFI_LOAD_ERROR;
    }
    return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image_handle, exit_boot_context* context,
                                         exit_boot_callback callback) {
    EFI_BOOT_SERVICES* bs = boot_services();
    if (disable_early_pci_dma_flag != 0) disable_pci_bus_mastering();

    memmap_snapshot* map = nullptr;
    EFI_STATUS status = snapshot_memory_map(&map, true);
    if (status != EFI_SUCCESS) return status;

    status = callback(map, context);
    if (status != EFI_SUCCESS) {
        (void)bs->InstallConfigurationTable(&boot_memmap_table_guid, nullptr);
        (void)bs->FreePool(map);
        return status;
    }

    status = bs->ExitBootServices(image_handle, map->map_key);
    if (status != EFI_INVALID_PARAMETER) return status;

    // The key was stale: read the map again into the same record (same
    // pool, same table entry) and try once more. From here on the record
    // stays allocated and published whatever happens: the firmware may
    // already have begun to shut its services down.
    status = refill_memory_map(map);
    if (status != EFI_SUCCESS) return status;
    status = callback(map, context);
    if (status != EFI_SUCCESS) return status;
    return bs->ExitBootServices(image_handle, map->map_key);
}
