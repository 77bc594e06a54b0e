// The device tree for the kernel and the way out of boot services, run from
// build_fdt_and_exit_firmware itself (after the processor checks, as the
// main sequence runs it), so that every firmware call is this road's own:
// the tree's three sources and what /chosen gets, each failure with its
// lines and releases, the stale map key, a map that grows, the virtual map.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exit_boot_internal.h"
#include "firmware_case.h"
#include "lib/bytes.h"
#include "road_world.h"
#include "stub_test_support.h"
#include "uefi/cpu_state.h"
#include "uefi/device_tree.h"
#include "uefi/efi.h"
#include "uefi/exit_boot.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;

const char* const FINAL = "EFI stub: ERROR: Failed to update FDT and exit boot services";
const char* const EXITING = "EFI stub: Exiting boot services...";
const char* const FROM_TABLE = "EFI stub: Using DTB from configuration table";
const char* const FROM_FILE = "EFI stub: Using DTB from command line";
const char* const CONSTRUCT = "EFI stub: ERROR: Unable to construct new device tree.";
const char* const EXIT_FAILED = "EFI stub: ERROR: Exit boot services failed.";

constexpr uint32_t KERNEL = 0x40008000;

// A world with the processor checks done and the console cleared, ready for
// the exit road.
struct exit_world {
    firmware_case fresh;
    fake_efi::fake_firmware& fw = fresh.fw;
    road_world world;
    std::string line;

    explicit exit_world(const std::u16string& options = u"console=ttyAMA0") {
        world.build(fw, options);
        for (char16_t c : options) line += static_cast<char>(c);
        EXPECT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
        fw.clear_console();
    }

    // The k-th call of `which` from now on fails.
    void fail(service which, unsigned k, EFI_STATUS status) { fw.fail_once(which, status, fw.calls(which) + k); }

    road_outcome run() {
        try {
            return {false, build_fdt_and_exit_firmware(fw.image_handle(), &fw.loaded_image(), KERNEL, line.c_str())};
        } catch (const host_handover_taken&) {
            return {true, 0};
        }
    }

    fake_efi::fake_volume& volume() { return *world.volume; }
};

const void* handed_tree() { return host_handover.device_tree; }

std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<uint8_t> root_property(const void* tree, const char* name) {
    int length = 0;
    const auto* p = static_cast<const uint8_t*>(fdt_getprop(tree, 0, name, &length));
    return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + length);
}

// Everything the road took is back: no pages, no pool but the processor
// record (published by the checks before it).
void expect_released(exit_world& w) {
    EXPECT_TRUE(w.fw.allocated_pages().empty());
    ASSERT_EQ(w.fw.outstanding_pools().size(), 1u);
    EXPECT_EQ(w.fw.outstanding_pools()[0].address, cpu_state_record_ptr);
}

TEST(DeviceTree, FromTheFirmwareTable) {
    exit_world w;
    ASSERT_TRUE(w.run().handed_over);
    EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{FROM_TABLE, EXITING}));
    const void* tree = handed_tree();
    EXPECT_STREQ(static_cast<const char*>(fdt_getprop(tree, 0, "marker", nullptr)), "firmware");
    // Three reservations in the source, none in the copy; the source itself
    // keeps them.
    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    EXPECT_EQ(fdt_num_mem_rsv(w.world.firmware_tree.data()), 3);
    EXPECT_EQ(text_of(chosen_property(tree, "bootargs")), std::string("console=ttyAMA0") + '\0');
    // The stale value is replaced.
    EXPECT_EQ(chosen_property(tree, "kelvo,uefi-system-table"), be64(reinterpret_cast<uintptr_t>(w.fw.system_table())));
    // The firmware's tree is not the kernel's and is left alone.
    EXPECT_NE(tree, w.world.firmware_tree.data());
    EXPECT_EQ(w.fw.allocated_pages().size(), 1u);  // the tree's block
}

TEST(DeviceTree, FromADtbFileWithSecureBootOff) {
    exit_world w(u"dtb=\\boot\\board.dtb console=ttyAMA0");
    const auto file = sample_tree("file");
    w.volume().files[u"boot\\board.dtb"] = file;
    ASSERT_TRUE(w.run().handed_over);
    EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{FROM_FILE, EXITING}));
    EXPECT_EQ(text_of(root_property(handed_tree(), "marker")), std::string("file") + '\0');
    EXPECT_EQ(fdt_num_mem_rsv(handed_tree()), 0);
    // The file's pages stay, with the tree's block.
    EXPECT_EQ(w.fw.allocated_pages().size(), 2u);
}

// A "dtb=" key is refused unless secure boot is known to be off; no file
// is read and the firmware's tree is used.
TEST(DeviceTree, DtbFileRefusedUnderSecureBoot) {
    struct row {
        const char* what;
        std::vector<uint8_t> secure_boot;
        const char* first_line;
    };
    const row rows[] = {
        {"enabled", {1}, "EFI stub: UEFI Secure Boot is enabled."},
        {"unknown", {1, 1}, "EFI stub: ERROR: Could not determine UEFI Secure Boot status."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        exit_world w(u"dtb=board.dtb");
        w.fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 7, r.secure_boot);
        w.volume().files[u"board.dtb"] = sample_tree("file");
        ASSERT_TRUE(w.run().handed_over);
        EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{r.first_line,
                                                                 "EFI stub: ERROR: Ignoring DTB from command line.",
                                                                 FROM_TABLE, EXITING}));
        EXPECT_TRUE(w.volume().opened.empty());
        EXPECT_STREQ(static_cast<const char*>(fdt_getprop(handed_tree(), 0, "marker", nullptr)), "firmware");
    }
}

TEST(DeviceTree, DtbKeyThatLoadsNothingFallsBackQuietly) {
    exit_world w(u"dtb=empty.dtb");
    w.volume().files[u"empty.dtb"] = {};
    ASSERT_TRUE(w.run().handed_over);
    EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{FROM_TABLE, EXITING}));
}

TEST(DeviceTree, NewEmptyTree) {
    for (bool bad_firmware_tree : {false, true}) {
        SCOPED_TRACE(bad_firmware_tree);
        exit_world w;
        std::vector<uint8_t> junk(64, 0x5a);
        if (bad_firmware_tree) {
            w.fw.install_config_table(EFI_DTB_TABLE_GUID, junk.data());
        } else {
            ASSERT_EQ(w.fw.boot_services().InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
        }
        ASSERT_TRUE(w.run().handed_over);
        std::vector<std::string> expected;
        if (bad_firmware_tree) {
            expected.push_back("EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...");
        }
        expected.push_back("EFI stub: Generating empty DTB");
        expected.push_back(EXITING);
        EXPECT_EQ(console_lines(w.fw), expected);
        const void* tree = handed_tree();
        EXPECT_EQ(root_property(tree, "#address-cells"), be32(2));
        EXPECT_EQ(root_property(tree, "#size-cells"), be32(2));
        EXPECT_GE(fdt_path_offset(tree, "/chosen"), 0);
        EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    }
}

TEST(DeviceTree, EmptyCommandLineKeepsTheTreesBootargs) {
    exit_world w(u"");
    ASSERT_TRUE(w.run().handed_over);
    EXPECT_EQ(text_of(chosen_property(handed_tree(), "bootargs")), std::string("from the tree") + '\0');
}

// Trees that cannot be used, and the firmware failing on the exit road:
// the lines in order, the status, and everything released.
TEST(ExitRoad, Failures) {
    std::vector<uint8_t> truncated = sample_tree("file");
    truncated.resize(truncated.size() - 8);
    std::vector<uint8_t> bad_header = sample_tree("file");
    bad_header[0] ^= 0xff;
    std::vector<uint8_t> huge(0x210000);
    fdt_create_empty_tree(huge.data(), static_cast<int>(huge.size()));
    std::vector<uint8_t> filler(0x200100, 1);
    fdt_setprop(huge.data(), 0, "filler", filler.data(), static_cast<int>(filler.size()));
    fdt_pack(huge.data());
    huge.resize(fdt_totalsize(huge.data()));

    struct row {
        const char* what;
        std::u16string options;
        const std::vector<uint8_t>* file;  // as "board.dtb"
        service which;                     // service::count: none
        unsigned k;
        EFI_STATUS injected;
        EFI_STATUS status;
        std::vector<std::string> lines;
    };
    const std::vector<row> rows = {
        {"bad header in the file", u"dtb=board.dtb", &bad_header, service::count, 0, 0, EFI_LOAD_ERROR,
         {FROM_FILE, EXITING, "EFI stub: ERROR: Device Tree header not valid!", CONSTRUCT, FINAL}},
        {"file shorter than its tree", u"dtb=board.dtb", &truncated, service::count, 0, 0, EFI_LOAD_ERROR,
         {FROM_FILE, EXITING, "EFI stub: ERROR: Truncated device tree! foo!", CONSTRUCT, FINAL}},
        {"tree larger than the block", u"dtb=board.dtb", &huge, service::count, 0, 0, EFI_LOAD_ERROR,
         {FROM_FILE, EXITING, CONSTRUCT, FINAL}},
        {"file missing", u"dtb=missing.dtb", nullptr, service::count, 0, 0, EFI_LOAD_ERROR,
         {"EFI stub: ERROR: Failed to open file: missing.dtb", "EFI stub: ERROR: Failed to load device tree!", FINAL}},
        {"runtime list probe", u"", nullptr, service::GetMemoryMap, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
         {"EFI stub: ERROR: Unable to retrieve UEFI memory map.", FINAL}},
        {"runtime list pool", u"", nullptr, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {"EFI stub: ERROR: Unable to retrieve UEFI memory map.", FINAL}},
        {"tree block", u"dtb=board.dtb", &bad_header, service::AllocatePages, 2, EFI_OUT_OF_RESOURCES,
         EFI_LOAD_ERROR,
         {FROM_FILE, EXITING, "EFI stub: ERROR: Unable to allocate memory for new device tree.", FINAL}},
        {"final map probe", u"", nullptr, service::GetMemoryMap, 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
         {FROM_TABLE, EXITING, EXIT_FAILED, FINAL}},
        {"final map pool", u"", nullptr, service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
         {FROM_TABLE, EXITING, EXIT_FAILED, FINAL}},
        {"final map table", u"", nullptr, service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
         {FROM_TABLE, EXITING, EXIT_FAILED, FINAL}},
        {"final map read", u"", nullptr, service::GetMemoryMap, 3, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
         {FROM_TABLE, EXITING, EXIT_FAILED, FINAL}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        exit_world w(r.options);
        if (r.file != nullptr) w.volume().files[u"board.dtb"] = *r.file;
        if (r.which != service::count) w.fail(r.which, r.k, r.injected);
        const road_outcome outcome = w.run();
        ASSERT_FALSE(outcome.handed_over);
        EXPECT_EQ(outcome.status, r.status);
        EXPECT_EQ(console_lines(w.fw), r.lines);
        expect_released(w);
        EXPECT_EQ(w.fw.config_table(boot_memmap_table_guid), nullptr);
        EXPECT_FALSE(w.fw.boot_services_exited());
        EXPECT_TRUE(w.fw.errors().empty());
    }
}

// ExitBootServices failing otherwise than with a stale key, or with a
// stale key twice: the final map stays published (the firmware may have
// begun to shut down), all else is released.
TEST(ExitRoad, ExitBootServicesRefused) {
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale key twice" : "device error");
        exit_world w;
        if (stale) {
            // Something changes the map right before each exit.
            w.fw.on_call(service::ExitBootServices, [&w](unsigned) {
                w.fw.add_memory(0x80000000ull + w.fw.calls(service::ExitBootServices) * 0x1000, 1,
                                EfiReservedMemoryType, 0, false);
            });
        } else {
            w.fail(service::ExitBootServices, 1, EFI_DEVICE_ERROR);
        }
        const unsigned pools_before = w.fw.pool_allocations();
        const road_outcome outcome = w.run();
        ASSERT_FALSE(outcome.handed_over);
        EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
        EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{FROM_TABLE, EXITING, EXIT_FAILED, FINAL}));
        EXPECT_EQ(w.fw.calls(service::ExitBootServices), stale ? 2u : 1u);
        // The runtime list and the final map: no pool for the retry.
        EXPECT_EQ(w.fw.pool_allocations() - pools_before, 2u);
        memmap_snapshot* map = published_map(w.fw);
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(w.fw.allocated_pages().empty());
        EXPECT_EQ(w.fw.outstanding_pools().size(), 2u);  // the processor record and the map
        EXPECT_TRUE(w.fw.errors().empty());
    }
}

TEST(ExitRoad, StaleMapKeyOnceIsRetriedInTheSameRecord) {
    exit_world w;
    w.fw.on_call(service::ExitBootServices, [&w](unsigned n) {
        if (n == 1) w.fw.add_memory(0x80000000ull, 1, EfiReservedMemoryType, 0, false);
    });
    const unsigned pools_before = w.fw.pool_allocations();
    const unsigned maps_before = w.fw.calls(service::GetMemoryMap);
    ASSERT_TRUE(w.run().handed_over);
    EXPECT_EQ(w.fw.calls(service::ExitBootServices), 2u);
    EXPECT_EQ(w.fw.pool_allocations() - pools_before, 2u);        // list and map only
    EXPECT_EQ(w.fw.calls(service::GetMemoryMap) - maps_before, 4u);  // list probe, map probe, fill, refill
    // The callback ran again on the refilled map: /chosen describes the map
    // that has the new descriptor.
    memmap_snapshot* map = published_map(w.fw);
    EXPECT_EQ(map->memory_map_size, w.fw.memory_map().size() * w.fw.descriptor_size());
    EXPECT_EQ(chosen_property(handed_tree(), "kelvo,uefi-mmap-size"), be32(map->memory_map_size));
    EXPECT_EQ(map->map_key, w.fw.map_key());
    EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{FROM_TABLE, EXITING}));
}

TEST(ExitRoad, MapThatGrowsPastItsSpareRoom) {
    exit_world w;
    // The filling call of the final map is the third GetMemoryMap of the road.
    const unsigned fill = w.fw.calls(service::GetMemoryMap) + 3;
    w.fw.on_call(service::GetMemoryMap, [&w, fill](unsigned n) {
        if (n != fill) return;
        for (unsigned i = 0; i < 33; ++i) w.fw.add_memory(0x80000000ull + i * 0x1000, 1, EfiReservedMemoryType, 0, false);
    });
    const road_outcome outcome = w.run();
    ASSERT_FALSE(outcome.handed_over);
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{FROM_TABLE, EXITING, EXIT_FAILED, FINAL}));
    EXPECT_EQ(w.fw.config_table(boot_memmap_table_guid), nullptr);
    expect_released(w);
}

TEST(ExitRoad, FailedVirtualMapMarksTheRuntimeRegions) {
    exit_world w;
    w.fail(service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
    ASSERT_TRUE(w.run().handed_over);
    memmap_snapshot* map = published_map(w.fw);
    const auto runtime = runtime_descriptors(memmap_descriptors(map), map->memory_map_size, map->descriptor_size);
    ASSERT_EQ(runtime.size(), 3u);
    for (const auto& [physical, virt] : runtime) EXPECT_EQ(virt, ~uint64_t{0});
    EXPECT_EQ(console_lines(w.fw), (std::vector<std::string>{FROM_TABLE, EXITING}));
}

// The list is as large as the map was when the road began; runtime regions
// that appear later do not fit, and a partial virtual map would leave the
// firmware's runtime code unmapped: no virtual map then.
TEST(ExitRoad, MoreRuntimeRegionsThanTheListHolds) {
    exit_world w;
    w.fw.on_call(service::AllocatePages, [&w](unsigned n) {
        if (n != 1) return;  // the tree's block, after the list was sized
        for (unsigned i = 0; i < 8; ++i) {
            w.fw.add_memory(0x3e000000ull + i * 0x10000, 1, EfiRuntimeServicesData, EFI_MEMORY_RUNTIME, false);
        }
    });
    ASSERT_TRUE(w.run().handed_over);
    EXPECT_EQ(w.fw.calls(service::SetVirtualAddressMap), 0u);
    memmap_snapshot* map = published_map(w.fw);
    const auto runtime = runtime_descriptors(memmap_descriptors(map), map->memory_map_size, map->descriptor_size);
    EXPECT_GT(runtime.size(), 3u);
    for (const auto& [physical, virt] : runtime) EXPECT_EQ(virt, ~uint64_t{0});
    EXPECT_TRUE(w.fw.errors().empty());
}

// Descriptors of the test's own, 48 bytes apart as the firmware gives them.
struct descriptor {
    uint32_t type;
    uint64_t physical;
    uint64_t pages;
    uint64_t attribute;
};

std::vector<uint8_t> descriptor_array(const std::vector<descriptor>& ds) {
    std::vector<uint8_t> out(ds.size() * 48, 0xcc);
    for (size_t i = 0; i < ds.size(); ++i) {
        uint8_t* d = out.data() + i * 48;
        memset(d, 0, 40);
        memcpy(d, &ds[i].type, 4);
        store_le64(d + MEMORY_DESCRIPTOR_PHYSICAL_START, ds[i].physical);
        store_le64(d + MEMORY_DESCRIPTOR_VIRTUAL_START, 0x1111);
        store_le64(d + MEMORY_DESCRIPTOR_NUMBER_OF_PAGES, ds[i].pages);
        store_le64(d + MEMORY_DESCRIPTOR_ATTRIBUTE, ds[i].attribute);
    }
    return out;
}

TEST(RuntimeVirtualAddresses, Assignment) {
    constexpr uint64_t RT = EFI_MEMORY_RUNTIME;
    struct row {
        const char* what;
        std::vector<descriptor> map;
        std::vector<uint64_t> virtual_starts;  // of every descriptor, in map order
        uint32_t list_room;                    // descriptors
        bool fits;
    };
    const std::vector<row> rows = {
        {"64 KiB region then a 2 MiB-aligned 4 MiB one",
         {{5, 0x3f010000, 16, RT}, {6, 0x3f800000, 1024, RT}}, {0x20000000, 0x20200000}, 8, true},
        {"offset inside 64 KiB is kept",
         {{5, 0x3f012000, 3, RT}, {6, 0x3f030000, 1, RT}}, {0x20002000, 0x20010000}, 8, true},
        {"2 MiB-aligned but smaller than 2 MiB: 64 KiB alignment",
         {{5, 0x3f000000, 1, RT}, {6, 0x3fa00000, 256, RT}}, {0x20000000, 0x20010000}, 8, true},
        {"others untouched", {{7, 0x40000000, 16, 0}, {5, 0x3f010000, 16, RT}}, {0x1111, 0x20000000}, 8, true},
        {"list too small", {{5, 0x3f010000, 16, RT}, {6, 0x3f030000, 16, RT}}, {0x20000000, 0x20010000}, 1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (bool novamap : {false, true}) {
            novamap_flag = novamap ? 1 : 0;
            auto map = descriptor_array(r.map);
            std::vector<uint8_t> list(r.list_room * 48, 0xee);
            uint32_t count = 99;
            const bool fits = assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), 48,
                                                               list.data(), static_cast<uint32_t>(list.size()), &count);
            size_t runtime = 0;
            for (size_t i = 0; i < r.map.size(); ++i) {
                const bool is_runtime = (r.map[i].attribute & RT) != 0;
                runtime += is_runtime;
                const uint64_t expected = novamap && is_runtime ? r.map[i].physical : r.virtual_starts[i];
                EXPECT_EQ(load_le64(map.data() + i * 48 + MEMORY_DESCRIPTOR_VIRTUAL_START), expected) << i;
            }
            if (novamap) {
                EXPECT_TRUE(fits);
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(list, std::vector<uint8_t>(r.list_room * 48, 0xee));
                continue;
            }
            EXPECT_EQ(fits, r.fits);
            EXPECT_EQ(count, std::min<size_t>(runtime, r.list_room));
            // The list holds whole copies, with the assigned addresses.
            size_t copied = 0;
            for (size_t i = 0; i < r.map.size() && copied < count; ++i) {
                if ((r.map[i].attribute & RT) == 0) continue;
                EXPECT_EQ(memcmp(list.data() + copied * 48, map.data() + i * 48, 48), 0);
                ++copied;
            }
        }
    }
    novamap_flag = 0;
}

}  // namespace
