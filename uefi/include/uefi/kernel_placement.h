// The kernel window: where the start code builds its page table and the
// decoder unpacks the kernel once boot services are gone.
#pragma once

#include <stdint.h>

#include "image/layout.h"
#include "uefi/efi_types.h"

// The window itself (KERNEL_WINDOW_OFFSET, KERNEL_WINDOW_SIZE) and
// KERNEL_TEXT_OFFSET come from the image layout: reserve_addr = kernel_base
// + KERNEL_WINDOW_OFFSET, kernel_address = kernel_base + KERNEL_TEXT_OFFSET.
#define KERNEL_ALLOCATION_SIZE 0x2200000u  // 34 MiB taken from the lowest conventional memory
#define KERNEL_BASE_ALIGNMENT 0x200000u    // kernel_base is 2 MiB-aligned
#define KERNEL_ROUND_DOWN_ALLOWANCE 0x3000u

// Reserves the window. On success: kernel_address, the image size (always 0:
// no kernel bytes exist yet), reserve_addr and the reservation size (32 MiB).
// The failure is that of alloc_lowest_pages, after an error line.
[[nodiscard]] EFI_STATUS place_kernel_image(uint32_t* kernel_address, uint32_t* image_size, uint32_t* reserve_addr,
                                            uint32_t* reserve_size);
