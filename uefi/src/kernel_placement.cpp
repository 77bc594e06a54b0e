// Kernel placement: 34 MiB of the lowest conventional memory, a 2 MiB-aligned
// kernel_base inside it, and a 32 MiB window from kernel_base + 0x3000 kept;
// the head and tail go back. An allocation that starts at most 0x3000 above
// a 2 MiB boundary is rounded down to it, which only gives up pages the
// window does not use (the window still starts inside the allocation).
#include "uefi/kernel_placement.h"

#include "uefi/efi_services.h"
#include "uefi/memory_map.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

EFI_STATUS place_kernel_image(uint32_t* kernel_address, uint32_t* image_size, uint32_t* reserve_addr,
                              uint32_t* reserve_size) {
    uint32_t a = 0;
    EFI_STATUS status = alloc_lowest_pages(KERNEL_ALLOCATION_SIZE, EFI_PAGE_SIZE, &a, 0);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    uint32_t kernel_base;
    if (a % KERNEL_BASE_ALIGNMENT <= KERNEL_ROUND_DOWN_ALLOWANCE) {
        kernel_base = a & ~(KERNEL_BASE_ALIGNMENT - 1);
    } else {
        kernel_base = (a & ~(KERNEL_BASE_ALIGNMENT - 1)) + KERNEL_BASE_ALIGNMENT;
        stub_log(STUB_LOG_MARK_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", a, kernel_base);
    }
    const uint32_t window = kernel_base + KERNEL_WINDOW_OFFSET;
    *reserve_addr = window;
    *reserve_size = KERNEL_WINDOW_SIZE;

    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    if (window > a) (void)bs->FreePages(EFI_PHYSICAL_ADDRESS{a}, (window - a) / EFI_PAGE_SIZE);
    const uint32_t tail = window + KERNEL_WINDOW_SIZE;
    (void)bs->FreePages(EFI_PHYSICAL_ADDRESS{tail}, (a + KERNEL_ALLOCATION_SIZE - tail) / EFI_PAGE_SIZE);

    *kernel_address = kernel_base + KERNEL_TEXT_OFFSET;
    *image_size = 0;
    stub_log(STUB_LOG_MARK_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *kernel_address, window);
    return EFI_SUCCESS;
}
