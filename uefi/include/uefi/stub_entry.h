// The stub's entry behind the PE entry point, and the records of the main
// sequence. (pe_image_entry, fetch_and_parse_command_line and
// boot_main_sequence are declared in uefi/stub_steps.h.)
#pragma once

#include "uefi/efi.h"

// What pe_image_entry runs once libfdt can be called: returns to the
// firmware only when the boot failed.
extern "C" EFI_STATUS stub_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);

// The highest address the initial RAM disk may reach: 512 MiB above the
// 4 MiB boundary at or below the kernel, or 4 GiB where that lies beyond.
[[nodiscard]] uint32_t initrd_hard_limit(uint32_t kernel_address);

// The memory-reservation head published under memreserve_table_guid: 16 zero
// bytes (u32, u32, u64), an empty list for the kernel.
#define MEMRESERVE_HEAD_SIZE 16u
