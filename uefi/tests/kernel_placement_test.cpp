// The kernel window: where the 2 MiB-aligned base lands for allocations at
// and around a boundary, what is given back, and the lines.
#include <string>
#include <vector>

#include "firmware_case.h"
#include "uefi/efi.h"
#include "uefi/kernel_placement.h"

namespace {

using fake_efi::service;

TEST(KernelPlacement, BaseHeadAndTail) {
    struct row {
        uint32_t allocation;  // where the lowest 34 MiB start
        uint32_t kernel_base;
        uint32_t head;  // bytes given back below the window
        bool info_line;
    };
    const row rows[] = {
        {0x40000000, 0x40000000, 0x3000, false},  // at a boundary
        {0x40001000, 0x40000000, 0x2000, false},
        {0x40003000, 0x40000000, 0x0000, false},  // boundary + 0x3000: no head
        {0x40004000, 0x40200000, 0x1ff000, true},  // boundary + 0x4000: rounded up
        {0x401ff000, 0x40200000, 0x4000, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.allocation);
        firmware_case fresh;
        auto& fw = fresh.fw;
        fw.add_memory(r.allocation, 0x3000, EfiConventionalMemory, EFI_MEMORY_WB, false);
        uint32_t kernel_address = 0, image_size = 1, reserve_addr = 0, reserve_size = 0;
        ASSERT_EQ(place_kernel_image(&kernel_address, &image_size, &reserve_addr, &reserve_size), EFI_SUCCESS);
        EXPECT_EQ(kernel_address, r.kernel_base + 0x8000);
        EXPECT_EQ(image_size, 0u);
        EXPECT_EQ(reserve_addr, r.kernel_base + 0x3000);
        EXPECT_EQ(reserve_size, 0x2000000u);
        // Only the window stays allocated; head and tail went back.
        ASSERT_EQ(fw.allocated_pages().size(), 1u);
        EXPECT_EQ(fw.allocated_pages()[0].start, reserve_addr);
        EXPECT_EQ(fw.allocated_pages()[0].pages, 0x2000000u / 4096);
        EXPECT_EQ(fw.allocated_pages()[0].type, EfiLoaderData);
        EXPECT_EQ(fw.calls(service::FreePages), r.head != 0 ? 2u : 1u);
        EXPECT_EQ(reserve_addr - r.allocation, r.head);
        char line[128];
        snprintf(line, sizeof line, "EFI stub: Free memory starts at 0x%x, setting kernel_base to 0x%x\r\n",
                 r.allocation, r.kernel_base);
        EXPECT_EQ(fw.console_text(), r.info_line ? line : "");
        EXPECT_TRUE(fw.outstanding_pools().empty());
        EXPECT_TRUE(fw.errors().empty());
    }
}

TEST(KernelPlacement, DebugLineOnlyWithEfiDebug) {
    for (int32_t level : {7, 10}) {
        firmware_case fresh;
        fresh.fw.add_memory(0x40000000, 0x3000, EfiConventionalMemory, EFI_MEMORY_WB, false);
        stub_log_level = level;
        uint32_t k, s, a, n;
        ASSERT_EQ(place_kernel_image(&k, &s, &a, &n), EFI_SUCCESS);
        EXPECT_EQ(fresh.fw.console_text(),
                  level == 10 ? "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\r\n" : "");
    }
}

TEST(KernelPlacement, NoRoomIsAnError) {
    firmware_case fresh;
    fresh.fw.add_memory(0x40000000, 0x21ff, EfiConventionalMemory, EFI_MEMORY_WB, false);  // a page short
    uint32_t k = 0, s = 0, a = 0, n = 0;
    EXPECT_EQ(place_kernel_image(&k, &s, &a, &n), EFI_NOT_FOUND);
    EXPECT_EQ(fresh.fw.console_text(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
    EXPECT_TRUE(fresh.fw.allocated_pages().empty());
}

}  // namespace
