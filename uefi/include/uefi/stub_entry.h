// The stub's entry behind the PE entry point, and its main boot sequence.
#pragma once

#include <stdint.h>

#include "uefi/efi.h"

// The image's PE/COFF entry point (src/pe_entry.S): points libfdt's
// stack-guard slot at the running copy, then runs stub_entry. The host's
// (host/pe_entry_host.cpp) runs stub_entry straight away.
extern "C" EFI_STATUS pe_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

// What pe_image_entry runs once libfdt can be called: returns to the
// firmware only when the boot failed.
extern "C" EFI_STATUS stub_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

// The load options as the UTF-8 command line, in a pool block that
// *command_line receives, with the stub's options applied (the built-in line
// first when the load options give an empty one). On a failure, an error
// line and its status, with the block freed.
[[nodiscard]] EFI_STATUS fetch_and_parse_command_line(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, char** command_line);

// The preparations for the kernel in their order, ending in
// build_fdt_and_exit_firmware. Returns only when the boot failed, with the
// display record removed and the initial RAM disk taken back.
[[nodiscard]] EFI_STATUS boot_main_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                            uint32_t kernel_address, char* command_line);

// The memory-reservation head published under memreserve_table_guid: 16 zero
// bytes (u32, u32, u64), an empty list for the kernel.
#define MEMRESERVE_HEAD_SIZE 16u
