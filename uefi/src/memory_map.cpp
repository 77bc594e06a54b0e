// Memory map snapshots and page allocation over the firmware's boot services.
//
// All addresses handed out are 32-bit physical addresses (memory is
// identity-mapped under boot services); the firmware's addresses and
// descriptor fields are 64 bits wide and widened or cut at this boundary.
#include "uefi/memory_map.h"

#include "lib/bytes.h"
#include "lib/string.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

// The firmware's UINTN outputs go through locals: the record's fields are 32
// bits wide whatever UINTN is.
EFI_STATUS refill_memory_map(memmap_snapshot* map) {
    UINTN size = map->buffer_size;
    UINTN key = 0;
    UINTN descriptor_size = 0;
    UINT32 version = 0;
    map->memory_map_size = map->buffer_size;
    EFI_STATUS status = boot_services()->GetMemoryMap(
        &size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(memmap_descriptors(map)), &key, &descriptor_size, &version);
    if (status == EFI_SUCCESS) {
        map->memory_map_size = static_cast<uint32_t>(size);
        map->map_key = static_cast<uint32_t>(key);
        map->descriptor_size = static_cast<uint32_t>(descriptor_size);
        map->descriptor_version = version;
    }
    return status;
}

EFI_STATUS snapshot_memory_map(memmap_snapshot** snapshot, bool install) {
    EFI_BOOT_SERVICES* bs = boot_services();
    UINTN probe_size = 0;
    UINTN key = 0;
    UINTN descriptor_size = 0;
    UINT32 version = 0;
    if (bs->GetMemoryMap(&probe_size, nullptr, &key, &descriptor_size, &version) != EFI_BUFFER_TOO_SMALL) {
        return EFI_LOAD_ERROR;
    }
    const uint32_t buffer_size =
        static_cast<uint32_t>(probe_size) + MEMMAP_SLACK_DESCRIPTORS * static_cast<uint32_t>(descriptor_size);

    void* pool = nullptr;
    EFI_STATUS status = bs->AllocatePool(install ? EfiACPIReclaimMemory : EfiLoaderData,
                                         sizeof(memmap_snapshot) + buffer_size, &pool);
    if (status != EFI_SUCCESS) return status;
    auto* map = static_cast<memmap_snapshot*>(pool);

    if (install) {
        status = bs->InstallConfigurationTable(&boot_memmap_table_guid, map);
        if (status != EFI_SUCCESS) {
            (void)bs->FreePool(map);
            return status;
        }
    }

    map->buffer_size = buffer_size;
    map->descriptor_size = static_cast<uint32_t>(descriptor_size);
    map->descriptor_version = version;
    map->map_key = 0;
    status = refill_memory_map(map);
    if (status != EFI_SUCCESS) {
        if (install) (void)bs->InstallConfigurationTable(&boot_memmap_table_guid, nullptr);
        (void)bs->FreePool(map);
        return status;
    }
    *snapshot = map;
    return EFI_SUCCESS;
}

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t maximum) {
    // The last byte of the last whole page at or below the maximum. A maximum
    // inside the first page leaves no page at all; the 32-bit sum would wrap
    // to "anywhere" there, so that case is answered here.
    const uint32_t top_page_end = (maximum + 1) & ~(EFI_PAGE_SIZE - 1);
    if (top_page_end == 0 && maximum != 0xffffffffu) return EFI_NOT_FOUND;
    EFI_PHYSICAL_ADDRESS memory = static_cast<uint32_t>(top_page_end - 1);
    EFI_STATUS status = boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for_bytes(size),
                                                       &memory);
    if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(memory);
    return status;
}

EFI_STATUS free_pages_bytes(uint32_t size, uint32_t address) {
    if (size == 0) return EFI_SUCCESS;
    return boot_services()->FreePages(EFI_PHYSICAL_ADDRESS{address}, pages_for_bytes(size));
}

EFI_STATUS alloc_lowest_pages(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t minimum) {
    memmap_snapshot* map = nullptr;
    EFI_STATUS status = snapshot_memory_map(&map, false);
    if (status != EFI_SUCCESS) return status;

    const uint32_t pages = pages_for_bytes(size);
    const uint64_t bytes = uint64_t{pages} << EFI_PAGE_SHIFT;
    if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;

    status = EFI_NOT_FOUND;
    const byte_span descriptors(memmap_descriptors(map), map->memory_map_size);
    const uint32_t stride = map->descriptor_size;
    // A stride shorter than a descriptor would read past the map's end.
    byte_span d;
    for (uint32_t offset = 0; stride >= MEMORY_DESCRIPTOR_MIN_SIZE && descriptors.sub(offset, stride, &d);
         offset += stride) {
        uint32_t type = 0;
        uint64_t attribute = 0, region_pages = 0, region_start = 0;
        if (!d.read_le32(MEMORY_DESCRIPTOR_TYPE, &type) || type != EfiConventionalMemory) continue;
        if (!d.read_le64(MEMORY_DESCRIPTOR_ATTRIBUTE, &attribute) || (attribute & EFI_MEMORY_HOT_PLUGGABLE) != 0) {
            continue;
        }
        if (!d.read_le64(MEMORY_DESCRIPTOR_NUMBER_OF_PAGES, &region_pages) || region_pages < pages) continue;
        if (!d.read_le64(MEMORY_DESCRIPTOR_PHYSICAL_START, &region_start)) continue;
        uint64_t start = region_start > minimum ? region_start : uint64_t{minimum};
        start = ((start - 1) | (alignment - 1)) + 1;
        if (start + bytes > region_start + region_pages * EFI_PAGE_SIZE) continue;
        // The result is a 32-bit address: an allocation that would reach past
        // 4 GiB could not be named, so such a place does not fit.
        if (start + bytes > 0x100000000ull) continue;
        EFI_PHYSICAL_ADDRESS memory = start;
        if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) != EFI_SUCCESS) {
            continue;
        }
        *address = static_cast<uint32_t>(start);
        status = EFI_SUCCESS;
        break;
    }
    (void)boot_services()->FreePool(map);
    return status;
}

EFI_STATUS move_image_to_allocation(uint32_t* image_address, uint32_t image_size, uint32_t allocation_size,
                                    uint32_t preferred, uint32_t alignment, uint32_t minimum) {
    if (image_address == nullptr || image_size == 0 || image_size > allocation_size) return EFI_INVALID_PARAMETER;
    EFI_PHYSICAL_ADDRESS memory = preferred;
    uint32_t new_address = preferred;
    EFI_STATUS status =
        boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages_for_bytes(allocation_size), &memory);
    if (status != EFI_SUCCESS) {
        status = alloc_lowest_pages(allocation_size, alignment, &new_address, minimum);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    KELVO_STRING_NAME(memcpy)(reinterpret_cast<void*>(uintptr_t{new_address}),
                              reinterpret_cast<const void*>(uintptr_t{*image_address}), image_size);
    *image_address = new_address;
    return EFI_SUCCESS;
}
