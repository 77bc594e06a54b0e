// The device tree handed to the kernel, and the end of the stub's road: the
// tree is built, boot services are left (exit_boot.h) and the start code
// takes over.
#pragma once

#include <stdint.h>

#include "uefi/efi_loaded_image.h"
#include "uefi/efi_types.h"

// The tree for the kernel, the final map, ExitBootServices, the virtual map
// and the hand-over to uefi_reentry. Returns only on failure, always with
// EFI_LOAD_ERROR except when the runtime list cannot be had.
[[nodiscard]] EFI_STATUS build_fdt_and_exit_firmware(EFI_HANDLE image_handle,
                                                     EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                                     uint32_t kernel_address, const char* command_line);

// The firmware's device tree (EFI_DTB_TABLE_GUID) with its total size, or
// NULL (none, or a bad header: logged, and the boot makes an empty tree).
[[nodiscard]] const void* device_tree_from_config_table(uint32_t* size);

// The block the kernel's tree is built in.
#define DEVICE_TREE_BLOCK_SIZE 0x200000u
