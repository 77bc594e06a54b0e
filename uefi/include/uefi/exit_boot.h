// The way out of boot services: the final memory map published for the
// kernel, the device tree's memory-map properties filled in place, and the
// virtual addresses of the firmware's runtime regions.
#pragma once

#include <stdint.h>

#include "uefi/efi_types.h"
#include "uefi/memory_map.h"

// Lives on the stack of build_fdt_and_exit_firmware for the exit road.
struct exit_boot_context {
    memmap_snapshot* boot_memory_map;      // the published map taken last (set by the callback)
    unsigned char* runtime_descriptor_list;  // SetVirtualAddressMap's map; NULL under novamap
    uint32_t runtime_descriptor_count;     // descriptors copied into the list (set by the callback)
    void* device_tree;                     // the new tree, start of its 2 MiB block
    uint32_t runtime_list_size;            // bytes of room in the list
    bool runtime_list_overflow;            // the final map held more runtime descriptors than fit
};

// Runs after every GetMemoryMap of the exit road and before the
// ExitBootServices that uses that map's key: it must not call the firmware
// (no allocation, no output), so that the key stays valid.
typedef EFI_STATUS (*exit_boot_callback)(memmap_snapshot* map, exit_boot_context* context);

// Publishes and fills the final map, runs the callback and leaves boot
// services, retrying once (same record, no allocation) after a stale map
// key. EFI_SUCCESS once ExitBootServices has succeeded.
[[nodiscard]] EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image_handle, exit_boot_context* context,
                                                       exit_boot_callback callback);

// The exit callback: records the map, assigns the runtime virtual addresses
// and fills /chosen's memory-map properties in place.
[[nodiscard]] EFI_STATUS exit_boot_fill_mmap_props(memmap_snapshot* map, exit_boot_context* context);

// A pool as large as the memory map now is, for the runtime descriptors, with
// the descriptor size and version of the probe. EFI_LOAD_ERROR when the
// probe does not answer EFI_BUFFER_TOO_SMALL.
[[nodiscard]] EFI_STATUS alloc_runtime_descriptor_list(unsigned char** list, uint32_t* list_size,
                                                       uint32_t* descriptor_size, uint32_t* descriptor_version);

#define RUNTIME_VIRTUAL_BASE 0x20000000ull
