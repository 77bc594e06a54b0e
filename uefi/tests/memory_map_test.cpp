// Memory map snapshots and page allocation: what the snapshot holds and
// leaves behind on each failure, the page arithmetic at its edges, and where
// alloc_lowest_pages places an allocation on maps built to tell the rules
// apart.
#include <string.h>

#include <vector>

#include "firmware_case.h"
#include "stub_test_support.h"
#include "uefi/efi.h"
#include "uefi/memory_map.h"

namespace {

using fake_efi::service;

class MemoryMap : public stub_test {
protected:
    MemoryMap() { fw.enable_all(); }

    // Nothing allocated or published stays behind.
    void expect_clean() {
        EXPECT_TRUE(fw.outstanding_pools().empty());
        EXPECT_EQ(fw.config_table(boot_memmap_table_guid), nullptr);
        EXPECT_TRUE(fw.errors().empty());
    }
};

TEST_F(MemoryMap, SnapshotCopiesTheMapAfterPublishingItself) {
    fw.add_memory(0x40000000, 0x100);
    fw.add_memory(0x40100000, 0x10, EfiRuntimeServicesData, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB, false);
    fw.add_memory(0x48000000, 0x400, EfiConventionalMemory, EFI_MEMORY_WB | EFI_MEMORY_HOT_PLUGGABLE);
    for (bool install : {true, false}) {
        SCOPED_TRACE(install);
        memmap_snapshot* map = nullptr;
        ASSERT_EQ(snapshot_memory_map(&map, install), EFI_SUCCESS);
        const UINTN stride = fw.descriptor_size();
        EXPECT_EQ(map->descriptor_size, stride);
        EXPECT_EQ(map->descriptor_version, 1u);
        EXPECT_EQ(map->buffer_size, 3 * stride + 32 * stride);
        EXPECT_EQ(map->memory_map_size, 3 * stride);
        // The key is taken after the table went in, so it is still current.
        EXPECT_EQ(map->map_key, fw.map_key());
        ASSERT_EQ(fw.outstanding_pools().size(), 1u);
        EXPECT_EQ(fw.outstanding_pools()[0].size, 24 + map->buffer_size);
        EXPECT_EQ(fw.outstanding_pools()[0].type, install ? EfiACPIReclaimMemory : EfiLoaderData);
        EXPECT_EQ(fw.config_table(boot_memmap_table_guid), install ? map : nullptr);
        const unsigned char* d = memmap_descriptors(map);
        for (size_t i = 0; i < fw.memory_map().size(); ++i) {
            const auto& r = fw.memory_map()[i];
            const unsigned char* e = d + i * stride;
            EXPECT_EQ(descriptor_u32(e, MEMORY_DESCRIPTOR_TYPE), r.type);
            EXPECT_EQ(descriptor_u64(e, MEMORY_DESCRIPTOR_PHYSICAL_START), r.start);
            EXPECT_EQ(descriptor_u64(e, MEMORY_DESCRIPTOR_NUMBER_OF_PAGES), r.pages);
            EXPECT_EQ(descriptor_u64(e, MEMORY_DESCRIPTOR_ATTRIBUTE), r.attribute);
        }
        if (install) ASSERT_EQ(fw.boot_services().InstallConfigurationTable(&boot_memmap_table_guid, nullptr), 0u);
        ASSERT_EQ(fw.boot_services().FreePool(map), EFI_SUCCESS);
    }
}

// Each way the snapshot can fail, published or not: its status, and nothing
// left allocated or installed.
TEST(MemoryMapCases, SnapshotFailuresLeaveNothingBehind) {
    struct row {
        const char* what;
        service which;
        unsigned nth;
        EFI_STATUS injected;
        EFI_STATUS expected;
    };
    const row rows[] = {
        {"probe refused", service::GetMemoryMap, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
        {"probe succeeds", service::GetMemoryMap, 1, EFI_SUCCESS, EFI_LOAD_ERROR},
        {"pool", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        {"table", service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        {"filling call", service::GetMemoryMap, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    };
    for (bool install : {true, false}) {
        for (const row& r : rows) {
            if (!install && r.which == service::InstallConfigurationTable) continue;
            SCOPED_TRACE(std::string(r.what) + (install ? " installed" : ""));
            firmware_case fresh;
            auto& other = fresh.fw;
            other.add_memory(0x40000000, 0x100);
            other.fail_once(r.which, r.injected, r.nth);
            memmap_snapshot* map = nullptr;
            EXPECT_EQ(snapshot_memory_map(&map, install), r.expected);
            EXPECT_EQ(map, nullptr);
            EXPECT_TRUE(other.outstanding_pools().empty());
            EXPECT_EQ(other.config_table(boot_memmap_table_guid), nullptr);
            EXPECT_TRUE(other.errors().empty());
        }
    }
}

// The 32 spare descriptors are room enough for a map that grows by 32 between
// the probe and the filling call, and not for one that grows by 33.
TEST(MemoryMapCases, SnapshotOfAMapThatGrows) {
    for (unsigned growth : {32u, 33u}) {
        SCOPED_TRACE(growth);
        firmware_case fresh;
        auto& other = fresh.fw;
        other.add_memory(0x40000000, 0x100);
        other.on_call(service::GetMemoryMap, [&](unsigned n) {
            if (n != 2) return;
            for (unsigned i = 0; i < growth; ++i) {
                other.add_memory(0x80000000ull + i * 0x1000, 1, EfiReservedMemoryType, 0, false);
            }
        });
        memmap_snapshot* map = nullptr;
        const EFI_STATUS status = snapshot_memory_map(&map, true);
        if (growth == 32) {
            ASSERT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(map->memory_map_size, map->buffer_size);
        } else {
            EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
            EXPECT_TRUE(other.outstanding_pools().empty());
            EXPECT_EQ(other.config_table(boot_memmap_table_guid), nullptr);
        }
    }
}

TEST_F(MemoryMap, AllocPagesBelowUsesTheLastWholePageAtOrBelowTheMaximum) {
    fw.add_memory(0x40000000, 0x10);  // pages 0x40000000 to 0x4000f000
    struct row {
        uint32_t size;
        uint32_t maximum;
        EFI_STATUS status;
        uint32_t address;
        uint64_t pages;
    };
    const row rows[] = {
        {1, 0xffffffffu, EFI_SUCCESS, 0x4000f000, 1},
        {4096, 0x40005fff, EFI_SUCCESS, 0x40005000, 1},  // the last byte of a page: used as it is
        {4096, 0x40005ffe, EFI_SUCCESS, 0x40004000, 1},  // inside a page: the page before
        {4097, 0x40005fff, EFI_SUCCESS, 0x40004000, 2},
        // No whole page at or below the maximum: not "anywhere" by a wrapped sum.
        {1, 0x800, EFI_NOT_FOUND, 0, 0},
        // Near 4 GiB the page count does not wrap to nothing.
        {0xffffffffu, 0xffffffffu, EFI_OUT_OF_RESOURCES, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.maximum);
        uint32_t address = 0;
        EXPECT_EQ(alloc_pages_below(r.size, &address, r.maximum), r.status);
        if (r.status != EFI_SUCCESS) continue;
        EXPECT_EQ(address, r.address);
        ASSERT_EQ(fw.allocated_pages().size(), 1u);
        EXPECT_EQ(fw.allocated_pages()[0].pages, r.pages);
        EXPECT_EQ(fw.allocated_pages()[0].type, EfiLoaderData);
        EXPECT_EQ(free_pages_bytes(r.size, address), EFI_SUCCESS);
        EXPECT_TRUE(fw.allocated_pages().empty());
    }
    EXPECT_EQ(fw.calls(service::AllocatePages), 5u);  // none for the maximum inside the first page
    EXPECT_TRUE(fw.errors().empty());
}

TEST_F(MemoryMap, FreePagesBytesOfNothingMakesNoCall) {
    EXPECT_EQ(free_pages_bytes(0, 0x40000000), EFI_SUCCESS);
    EXPECT_EQ(fw.calls(service::FreePages), 0u);
}

struct region {
    uint64_t start;
    uint64_t pages;
    EFI_MEMORY_TYPE type;
    uint64_t attribute;
};

struct lowest_case {
    const char* what;
    std::vector<region> map;
    uint32_t size;
    uint32_t alignment;
    uint32_t minimum;
    EFI_STATUS status;
    uint32_t address;
};

constexpr uint64_t WB = EFI_MEMORY_WB;
constexpr EFI_MEMORY_TYPE CONV = EfiConventionalMemory;

TEST(MemoryMapCases, AllocLowestPagesTakesTheFirstFittingRegionInMapOrder) {
    const lowest_case cases[] = {
        {"first too small, second fits", {{0x40000000, 4, CONV, WB}, {0x41000000, 0x100, CONV, WB}},
         0x10000, 0x1000, 0, EFI_SUCCESS, 0x41000000},
        {"higher region listed first wins", {{0x48000000, 0x100, CONV, WB}, {0x40000000, 0x100, CONV, WB}},
         0x10000, 0x1000, 0, EFI_SUCCESS, 0x48000000},
        {"other types are not taken", {{0x40000000, 0x100, EfiLoaderData, WB}, {0x41000000, 0x100, CONV, WB}},
         0x10000, 0x1000, 0, EFI_SUCCESS, 0x41000000},
        {"hot-pluggable is never used",
         {{0x40000000, 0x100, CONV, WB | EFI_MEMORY_HOT_PLUGGABLE}, {0x41000000, 0x100, CONV, WB}},
         0x10000, 0x1000, 0, EFI_SUCCESS, 0x41000000},
        {"alignment 0 means a page", {{0x40001000, 0x100, CONV, WB}}, 0x1000, 0, 0x40001001, EFI_SUCCESS,
         0x40002000},
        {"alignment 16 means a page", {{0x40001000, 0x100, CONV, WB}}, 0x1000, 16, 0, EFI_SUCCESS, 0x40001000},
        {"aligned inside the region", {{0x40001000, 0x100, CONV, WB}}, 0x1000, 0x10000, 0, EFI_SUCCESS,
         0x40010000},
        {"minimum above the region start", {{0x40000000, 0x100, CONV, WB}}, 0x1000, 0x10000, 0x40011234,
         EFI_SUCCESS, 0x40020000},
        {"minimum leaves too little of the region", {{0x40000000, 0x100, CONV, WB}, {0x42000000, 0x20, CONV, WB}},
         0x10000, 0x1000, 0x400f8000, EFI_SUCCESS, 0x42000000},
        {"size rounded up to pages", {{0x40000000, 2, CONV, WB}, {0x41000000, 3, CONV, WB}}, 0x2001, 0x1000, 0,
         EFI_SUCCESS, 0x41000000},
        {"nothing fits", {{0x40000000, 0x10, CONV, WB}}, 0x11000, 0x1000, 0, EFI_NOT_FOUND, 0},
        // A 32-bit address cannot name memory at or above 4 GiB.
        {"above 4 GiB is passed over", {{0x100000000ull, 0x1000, CONV, WB}, {0x40000000, 0x100, CONV, WB}},
         0x10000, 0x1000, 0, EFI_SUCCESS, 0x40000000},
        {"reaching past 4 GiB is passed over",
         {{0xffff0000ull, 0x1000, CONV, WB}, {0x40000000, 0x100, CONV, WB}}, 0x20000, 0x1000, 0, EFI_SUCCESS,
         0x40000000},
        {"ending at 4 GiB fits", {{0xfffe0000ull, 0x20, CONV, WB}}, 0x20000, 0x1000, 0, EFI_SUCCESS, 0xfffe0000},
    };
    for (const lowest_case& c : cases) {
        SCOPED_TRACE(c.what);
        firmware_case fresh;
        auto& other = fresh.fw;
        for (const region& r : c.map) other.add_memory(r.start, r.pages, r.type, r.attribute, false);
        uint32_t address = 0;
        EXPECT_EQ(alloc_lowest_pages(c.size, c.alignment, &address, c.minimum), c.status);
        EXPECT_EQ(address, c.address);
        EXPECT_TRUE(other.outstanding_pools().empty());  // the snapshot is freed on every path
        if (c.status == EFI_SUCCESS) {
            ASSERT_EQ(other.allocated_pages().size(), 1u);
            EXPECT_EQ(other.allocated_pages()[0].start, c.address);
            EXPECT_EQ(other.allocated_pages()[0].pages, (c.size + 0xfffu) / 0x1000);
        } else {
            EXPECT_TRUE(other.allocated_pages().empty());
        }
        EXPECT_TRUE(other.errors().empty());
    }
}

TEST_F(MemoryMap, AllocLowestPagesPassesOverARefusedRegionAndFailsWithItsSnapshot) {
    fw.add_memory(0x40000000, 0x100, CONV, WB, false);
    fw.add_memory(0x41000000, 0x100, CONV, WB, false);
    fw.fail_once(service::AllocatePages, EFI_NOT_FOUND, 1);
    uint32_t address = 0;
    EXPECT_EQ(alloc_lowest_pages(0x1000, 0x1000, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0x41000000u);
    EXPECT_EQ(fw.calls(service::AllocatePages), 2u);

    fw.fail_once(service::GetMemoryMap, EFI_DEVICE_ERROR, fw.calls(service::GetMemoryMap) + 1);
    address = 0;
    EXPECT_EQ(alloc_lowest_pages(0x1000, 0x1000, &address, 0), EFI_LOAD_ERROR);
    EXPECT_EQ(address, 0u);
    EXPECT_TRUE(fw.outstanding_pools().empty());
}

TEST_F(MemoryMap, MoveImageToAllocationPrefersTheGivenAddress) {
    fw.add_memory(0x40000000, 0x100);
    const uint32_t source = 0x40080000;
    memcpy(reinterpret_cast<void*>(uintptr_t{source}), "image", 6);

    uint32_t image = source;
    EXPECT_EQ(move_image_to_allocation(&image, 6, 0x2000, 0x40010000, 0x1000, 0), EFI_SUCCESS);
    EXPECT_EQ(image, 0x40010000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t{image}), "image");

    // The preferred place is taken now: the lowest place that fits instead.
    image = source;
    EXPECT_EQ(move_image_to_allocation(&image, 6, 0x2000, 0x40010000, 0x1000, 0), EFI_SUCCESS);
    EXPECT_EQ(image, 0x40000000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t{image}), "image");

    EXPECT_EQ(move_image_to_allocation(nullptr, 6, 0x2000, 0, 0, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(move_image_to_allocation(&image, 0, 0x2000, 0, 0, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(move_image_to_allocation(&image, 0x2001, 0x2000, 0, 0, 0), EFI_INVALID_PARAMETER);

    // Nowhere to go: the error line and the status of the search.
    image = source;
    EXPECT_EQ(move_image_to_allocation(&image, 6, 0x1000000, 0x40010000, 0x1000, 0), EFI_NOT_FOUND);
    EXPECT_EQ(image, source);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

}  // namespace
