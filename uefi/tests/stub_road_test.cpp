// The whole stub, from pe_image_entry to the hand-over, on the fake
// firmware: what the kernel receives, the failures of the entry, the
// placement and the processor checks with what they release, the main
// sequence's optional steps, and a failure of every firmware call of the
// boot.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu_registers_host.h"
#include "fault_sweep.h"
#include "firmware_case.h"
#include "road_world.h"
#include "stub_entry_internal.h"
#include "stub_test_support.h"
#include "uefi/byte_order.h"
#include "uefi/config_table.h"
#include "uefi/cpu_state.h"
#include "uefi/efi.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;

const std::vector<std::string> booting_lines = {
    "EFI stub: Booting Kelvo Kernel...",
    "EFI stub: Entering in SVC mode with MMU enabled",
    "EFI stub: Using DTB from configuration table",
    "EFI stub: Exiting boot services...",
};

class StubRoad : public stub_test {
protected:
    StubRoad() {
        fw.enable_all();
        world.build(fw);
        fw.on_call(service::ExitBootServices, [this](unsigned) { console_at_exit = fw.console_calls().size(); });
    }

    road_world world;
    size_t console_at_exit = 0;
};

// Every pool still held is a table published for the kernel (or, once the
// boot has handed over, one the boot keeps); every page is released, but
// for an initial RAM disk whose table is still installed (the firmware
// would not take it out).
void expect_released_after_failure(fake_efi::fake_firmware& fw) {
    const auto* initrd = static_cast<const uint8_t*>(fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID));
    for (const auto& range : fw.allocated_pages()) {
        EXPECT_TRUE(initrd != nullptr && range.start == load_le32(initrd))
            << range.pages << " pages at " << range.start << " left behind";
    }
    for (const auto& pool : fw.outstanding_pools()) {
        bool published = false;
        const EFI_SYSTEM_TABLE* st = fw.system_table();
        for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) published |= st->ConfigurationTable[i].VendorTable == pool.address;
        EXPECT_TRUE(published) << "pool of " << pool.size << " bytes left behind";
    }
    // And no table the stub published points at memory it gave back.
    const EFI_SYSTEM_TABLE* st = fw.system_table();
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
        const EFI_CONFIGURATION_TABLE& t = st->ConfigurationTable[i];
        if (efi_guid_equal(t.VendorGuid, EFI_DTB_TABLE_GUID)) continue;  // the firmware's own
        EXPECT_TRUE(fw.is_pool(t.VendorTable)) << "a table points at freed memory";
    }
}

TEST_F(StubRoad, BootHandsTheKernelItsTreeMapAndTables) {
    const road_outcome outcome = run_road(fw);
    ASSERT_TRUE(outcome.handed_over) << fw.console_text();
    EXPECT_EQ(console_lines(fw), booting_lines);
    // Nothing is logged once ExitBootServices has succeeded.
    EXPECT_TRUE(fw.boot_services_exited());
    EXPECT_EQ(fw.console_calls().size(), console_at_exit);
    EXPECT_TRUE(fw.errors().empty());

    // The kernel window from the lowest RAM, and the tree's 2 MiB block.
    EXPECT_EQ(host_handover.kernel_address, ROAD_RAM_START + 0x8000);
    const auto pages = fw.allocated_pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].start, ROAD_RAM_START + 0x3000);
    EXPECT_EQ(pages[0].pages, 0x2000u);
    EXPECT_EQ(pages[1].pages, 0x200u);
    const void* tree = host_handover.device_tree;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tree), pages[1].start);

    // The packed tree: r2 is its totalsize, not the block's size.
    ASSERT_EQ(fdt_check_header(tree), 0);
    EXPECT_EQ(host_handover.tree_size, fdt_totalsize(tree));
    EXPECT_LT(host_handover.tree_size, 0x10000u);
    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    EXPECT_STREQ(static_cast<const char*>(fdt_getprop(tree, 0, "marker", nullptr)), "firmware");
    const std::string bootargs = "console=ttyAMA0";
    EXPECT_EQ(chosen_property(tree, "bootargs"), std::vector<uint8_t>(bootargs.c_str(), bootargs.c_str() + 16));
    EXPECT_EQ(chosen_property(tree, "kelvo,uefi-system-table"), be64(reinterpret_cast<uintptr_t>(fw.system_table())));

    // The final map is published, and /chosen points into it.
    memmap_snapshot* map = published_map(fw);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(chosen_property(tree, "kelvo,uefi-mmap-start"), be64(reinterpret_cast<uintptr_t>(memmap_descriptors(map))));
    EXPECT_EQ(chosen_property(tree, "kelvo,uefi-mmap-size"), be32(map->memory_map_size));
    EXPECT_EQ(chosen_property(tree, "kelvo,uefi-mmap-desc-size"), be32(map->descriptor_size));
    EXPECT_EQ(chosen_property(tree, "kelvo,uefi-mmap-desc-ver"), be32(1));
    EXPECT_EQ(map->memory_map_size, fw.memory_map().size() * fw.descriptor_size());
    EXPECT_EQ(map->map_key, fw.map_key());

    // Runtime regions get virtual addresses upward from 0x20000000, in the
    // published map and in the map handed to SetVirtualAddressMap alike.
    const std::vector<std::pair<uint64_t, uint64_t>> expected_runtime = {
        {ROAD_RUNTIME_CODE, 0x20000000}, {ROAD_RUNTIME_DATA, 0x20200000}, {0x09000000, 0x20600000}};
    EXPECT_EQ(runtime_descriptors(memmap_descriptors(map), map->memory_map_size, map->descriptor_size),
              expected_runtime);
    ASSERT_EQ(fw.virtual_maps().size(), 1u);
    const auto& vmap = fw.virtual_maps()[0];
    EXPECT_EQ(vmap.size(), 3 * fw.descriptor_size());
    EXPECT_EQ(runtime_descriptors(vmap.data(), static_cast<uint32_t>(vmap.size()),
                                  static_cast<uint32_t>(fw.descriptor_size())),
              expected_runtime);

    // The tables for the kernel.
    const auto* memreserve = static_cast<const uint8_t*>(fw.config_table(memreserve_table_guid));
    ASSERT_NE(memreserve, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(memreserve, memreserve + 16), std::vector<uint8_t>(16, 0));
    const auto* cpu = static_cast<const cpu_state_record*>(fw.config_table(cpu_state_table_guid));
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->entry_cpsr, HOST_CPU_DEFAULT_CPSR);
    EXPECT_EQ(cpu->entry_sctlr, HOST_CPU_DEFAULT_SCTLR);
    EXPECT_EQ(cpu->handover_cpsr, HOST_CPU_DEFAULT_CPSR);
    EXPECT_EQ(cpu->handover_sctlr, HOST_CPU_DEFAULT_SCTLR);
    for (const auto& pool : fw.outstanding_pools()) {
        if (pool.address == map) EXPECT_EQ(pool.type, EfiACPIReclaimMemory);
        if (pool.address == cpu || pool.address == memreserve) EXPECT_EQ(pool.type, EfiLoaderData);
    }
}

TEST_F(StubRoad, WrongSignatureIsRefusedSilently) {
    fw.system_table()->Hdr.Signature ^= 1;
    stub_system_table = nullptr;
    const road_outcome outcome = run_road(fw);
    EXPECT_FALSE(outcome.handed_over);
    EXPECT_EQ(outcome.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(stub_system_table, fw.system_table());
    EXPECT_TRUE(fw.call_log().empty());
}

// The failures that stop the boot before or right after the kernel window
// exists: the lines, the status, and everything released.
TEST(StubRoadFailures, EntryPlacementAndProcessor) {
    struct row {
        const char* what;
        service which;  // service::count: set up below by `what`
        unsigned nth;
        EFI_STATUS injected;
        EFI_STATUS status;
        std::vector<std::string> lines;
    };
    const std::string booting = "EFI stub: Booting Kelvo Kernel...";
    const std::string entering = "EFI stub: Entering in SVC mode with MMU enabled";
    const std::vector<row> rows = {
        {"loaded image", service::HandleProtocol, 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
         {"EFI stub: ERROR: Failed to get loaded image protocol"}},
        {"command line pool", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL"}},
        {"option parser's copy", service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {"EFI stub: ERROR: Failed to parse options"}},
        {"memory map for the placement", service::GetMemoryMap, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
         {booting, "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.",
          "EFI stub: ERROR: Failed to relocate kernel"}},
        {"no room for the kernel", service::AllocatePages, 1, EFI_NOT_FOUND, EFI_NOT_FOUND,
         {booting, "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.",
          "EFI stub: ERROR: Failed to relocate kernel"}},
        {"processor-state pool", service::AllocatePool, 4, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {booting, entering, "EFI stub: ERROR: allocate_pool() failed"}},
        {"processor-state table", service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {booting, entering, "EFI stub: ERROR: install_configuration_table() failed"}},
        {"cortex-a8", service::count, 0, 0, EFI_UNSUPPORTED,
         {booting, entering, "EFI stub: ERROR: This LPAE kernel is not supported by your CPU"}},
        {"cortex-a9, quiet", service::count, 0, 0, EFI_UNSUPPORTED,
         {"EFI stub: ERROR: This LPAE kernel is not supported by your CPU"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        road_world world;
        world.build(fw, strstr(r.what, "quiet") != nullptr ? u"quiet" : u"console=ttyAMA0");
        if (r.which != service::count) {
            fw.fail_once(r.which, r.injected, r.nth);
        } else {
            host_cpu_registers.id_mmfr0 = strstr(r.what, "a8") != nullptr ? 0x31100003 : 0x00100103;
        }
        const road_outcome outcome = run_road(fw);
        ASSERT_FALSE(outcome.handed_over);
        EXPECT_EQ(outcome.status, r.status);
        EXPECT_EQ(console_lines(fw), r.lines);
        // Nothing stays: no window, no command line, no processor record.
        EXPECT_TRUE(fw.allocated_pages().empty());
        EXPECT_TRUE(fw.outstanding_pools().empty());
        EXPECT_EQ(fw.config_table(cpu_state_table_guid), nullptr);
        EXPECT_TRUE(fw.errors().empty());
    }
}

TEST_F(StubRoad, EmptyLoadOptionsBootWithDefaults) {
    fw.set_load_options(u"");
    ASSERT_TRUE(run_road(fw).handed_over);
    EXPECT_EQ(console_lines(fw), booting_lines);
    // No line: the tree's own bootargs reach the kernel.
    const std::string own = "from the tree";
    EXPECT_EQ(chosen_property(host_handover.device_tree, "bootargs"),
              std::vector<uint8_t>(own.c_str(), own.c_str() + own.size() + 1));
}

TEST_F(StubRoad, QuietHidesTheInformationLines) {
    fw.set_load_options(u"quiet");
    ASSERT_TRUE(run_road(fw).handed_over);
    EXPECT_TRUE(fw.console_calls().empty());
}

// Runtime-services properties and the "novamap" item: either one keeps the
// virtual map away; a table that supports it does not undo the item.
TEST(StubRoadVirtualMap, PropertiesTableAndNovamap) {
    struct row {
        const char* what;
        std::optional<uint32_t> supported;
        const char16_t* options;
        bool virtual_map;
    };
    const row rows[] = {
        {"no table", {}, u"", true},
        {"table with SetVirtualAddressMap", 0x3fff, u"", true},
        {"table without SetVirtualAddressMap", 0x3fff & ~0x80u, u"", false},
        {"bits above 0x3fff do not count", 0xffffc000u | 0x7f, u"", false},
        {"novamap item", {}, u"efi=novamap", false},
        {"novamap item beats a supporting table", 0x3fff, u"efi=debug,novamap", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        road_world world;
        world.build(fw, r.options);
        EFI_RT_PROPERTIES_TABLE properties{1, sizeof(EFI_RT_PROPERTIES_TABLE), 0};
        if (r.supported) {
            properties.RuntimeServicesSupported = *r.supported;
            fw.install_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &properties);
        }
        ASSERT_TRUE(run_road(fw).handed_over);
        memmap_snapshot* map = published_map(fw);
        const auto runtime = runtime_descriptors(memmap_descriptors(map), map->memory_map_size, map->descriptor_size);
        ASSERT_EQ(runtime.size(), 3u);
        if (r.virtual_map) {
            EXPECT_EQ(fw.calls(service::SetVirtualAddressMap), 1u);
            EXPECT_EQ(runtime[0].second, 0x20000000u);
        } else {
            // Virtual = physical, no list, no call.
            EXPECT_EQ(fw.calls(service::SetVirtualAddressMap), 0u);
            for (const auto& [physical, virt] : runtime) EXPECT_EQ(virt, physical);
            EXPECT_EQ(novamap_flag, 1u);
        }
    }
}

// The memory-reservation head: neither failure stops the boot. The head is
// the first 16-byte pool after the processor-state record and the only
// table under its GUID.
EFI_STATUS(EFIAPI* real_allocate_pool)(EFI_MEMORY_TYPE, UINTN, VOID**);
EFI_STATUS(EFIAPI* real_install_table)(const EFI_GUID*, VOID*);
bool head_refused;

EFI_STATUS EFIAPI refuse_head_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    if (cpu_state_record_ptr != nullptr && size == 16 && !head_refused) {
        head_refused = true;
        return EFI_OUT_OF_RESOURCES;
    }
    return real_allocate_pool(type, size, buffer);
}

EFI_STATUS EFIAPI refuse_head_table(const EFI_GUID* guid, VOID* table) {
    if (table != nullptr && efi_guid_equal(*guid, memreserve_table_guid)) {
        head_refused = true;
        return EFI_OUT_OF_RESOURCES;
    }
    return real_install_table(guid, table);
}

TEST(StubRoadSteps, MemoryReservationHeadFailuresGoOn) {
    for (bool pool : {true, false}) {
        SCOPED_TRACE(pool ? "pool" : "table");
        firmware_case fresh;
        auto& fw = fresh.fw;
        road_world world;
        world.build(fw);
        head_refused = false;
        real_allocate_pool = fw.boot_services().AllocatePool;
        real_install_table = fw.boot_services().InstallConfigurationTable;
        if (pool) {
            fw.boot_services().AllocatePool = refuse_head_pool;
        } else {
            fw.boot_services().InstallConfigurationTable = refuse_head_table;
        }
        ASSERT_TRUE(run_road(fw).handed_over);
        EXPECT_TRUE(head_refused);
        EXPECT_EQ(fw.config_table(memreserve_table_guid), nullptr);
        const auto lines = console_lines(fw);
        const char* line = pool ? "EFI stub: ERROR: Failed to allocate memreserve entry!"
                                : "EFI stub: ERROR: Failed to install memreserve config table!";
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
    }
}

TEST(StubRoadSteps, InitrdHardLimit) {
    EXPECT_EQ(initrd_hard_limit(0x40008000), 0x60000000u);
    EXPECT_EQ(initrd_hard_limit(0x403f8000), 0x60000000u);
    EXPECT_EQ(initrd_hard_limit(0x40408000), 0x60400000u);
    EXPECT_EQ(initrd_hard_limit(0xdfc08000), 0xffc00000u);
    // 512 MiB above would lie past 4 GiB: not a wrapped limit below the kernel.
    EXPECT_EQ(initrd_hard_limit(0xe0008000), 0xffffffffu);
    EXPECT_EQ(initrd_hard_limit(0xfe008000), 0xffffffffu);
}

TEST_F(StubRoad, FindConfigTableTakesTheFirstOfTwoEntries) {
    int first = 1, second = 2;
    EFI_CONFIGURATION_TABLE tables[3] = {
        {EFI_RT_PROPERTIES_TABLE_GUID, &first}, {EFI_DTB_TABLE_GUID, &first}, {EFI_DTB_TABLE_GUID, &second}};
    fw.system_table()->ConfigurationTable = tables;
    fw.system_table()->NumberOfTableEntries = 3;
    EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), &first);
    EXPECT_EQ(find_config_table(memreserve_table_guid), nullptr);
    fw.system_table()->NumberOfTableEntries = 0;
    EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), nullptr);
}

// Two starts of the image in one firmware session: the first loads an
// initial RAM disk and then fails, the second boots. The first takes its
// disk back on the way out, so that the second's kernel gets exactly the
// disk its own load options ask for.
TEST(StubRoadSession, AFailedBootLeavesNoInitialRamDiskBehind) {
    struct row {
        const char* what;
        bool media;  // the first start's disk comes through LoadFile2
        std::u16string first;
        bool exit_refused;
        std::u16string second;
    };
    const std::vector<row> rows = {
        {"missing tree file", false, u"initrd=a.img dtb=missing.dtb", false, u"noinitrd"},
        {"tree file is a directory", false, u"initrd=a.img dtb=boot", false, u"noinitrd"},
        {"exit refused", false, u"initrd=a.img", true, u"noinitrd"},
        {"media path", true, u"dtb=missing.dtb", false, u"noinitrd"},
        {"another disk next", false, u"initrd=a.img dtb=boot", false, u"initrd=b.img"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        road_world world;
        world.build(fw, r.first);
        world.volume->files[u"a.img"] = std::vector<uint8_t>(5000, 0xa1);
        world.volume->files[u"b.img"] = std::vector<uint8_t>(70, 0xb2);
        world.volume->files[u"boot\\x"] = {1};
        if (r.media) {
            fw.add_load_file2(fake_efi::concat(fake_efi::device_path_vendor_media(KELVO_EFI_INITRD_MEDIA_GUID),
                                               fake_efi::device_path_end()),
                              std::vector<uint8_t>(6000, 0xc3));
        }
        if (r.exit_refused) fw.fail(service::ExitBootServices, EFI_DEVICE_ERROR);
        const road_outcome failed = run_road(fw);
        ASSERT_FALSE(failed.handed_over);
        const auto lines = console_lines(fw);
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("Loaded initrd from") != std::string::npos; }),
                  lines.end());
        EXPECT_EQ(fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
        expect_released_after_failure(fw);

        // The next start: a fresh image (its variables as loaded), the same
        // firmware.
        reset_stub_globals();
        fw.clear_faults(service::ExitBootServices);
        fw.set_load_options(r.second);
        ASSERT_TRUE(run_road(fw).handed_over) << fw.console_text();
        const auto* table = static_cast<const uint8_t*>(fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID));
        if (r.second == u"noinitrd") {
            EXPECT_EQ(table, nullptr);
        } else {
            ASSERT_NE(table, nullptr);
            const uint32_t base = load_le32(table), size = load_le32(table + 4);
            const auto* disk = reinterpret_cast<const uint8_t*>(uintptr_t{base});
            EXPECT_EQ(std::vector<uint8_t>(disk, disk + size), world.volume->files[u"b.img"]);
        }
        // The kernel window, the tree's block and the second disk's page.
        EXPECT_EQ(fw.allocated_pages().size(), table == nullptr ? 2u : 3u);
        EXPECT_TRUE(fw.errors().empty());
    }
}

// Every firmware call of a whole boot (with a "dtb=" file and an "initrd="
// file) failing in turn. The boot either hands over (an optional step
// failed), with nothing logged after ExitBootServices, or returns an error to
// the firmware with every page given back and no pool left but the tables it
// published, none of them the initial RAM disk's unless the firmware refused
// to remove it.
TEST(StubRoadFailures, EveryFirmwareCall) {
    road_world world;
    road_outcome outcome{};
    size_t console_at_exit = 0;
    const std::vector<std::string> final_lines = {
        "EFI stub: ERROR: Failed to get loaded image protocol",
        "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL",
        "EFI stub: ERROR: Failed to parse options",
        "EFI stub: ERROR: Failed to relocate kernel",
        "EFI stub: ERROR: allocate_pool() failed",
        "EFI stub: ERROR: install_configuration_table() failed",
        "EFI stub: ERROR: Failed to update FDT and exit boot services",
    };
    sweep_faults(
        [&](fake_efi::fake_firmware& fw) {
            world = road_world{};
            world.build(fw, u"console=ttyAMA0 dtb=board.dtb initrd=ramdisk.img");
            world.volume->files[u"board.dtb"] = sample_tree("file");
            world.volume->files[u"ramdisk.img"] = std::vector<uint8_t>(5000, 0x5a);
            fw.on_call(service::ExitBootServices, [&fw, &console_at_exit](unsigned) {
                console_at_exit = fw.console_calls().size();
            });
        },
        [&](fake_efi::fake_firmware& fw) { outcome = run_road(fw); },
        [&](fake_efi::fake_firmware& fw, const std::optional<fault_point>& fault) {
            EXPECT_TRUE(fw.errors().empty());
            // A firmware that will not free or withdraw loses the memory.
            const bool release_refused =
                fault && (fault->which == service::FreePool || fault->which == service::FreePages ||
                          fault->which == service::file_close);
            if (outcome.handed_over) {
                EXPECT_TRUE(fw.boot_services_exited());
                EXPECT_EQ(fw.console_calls().size(), console_at_exit);
                EXPECT_EQ(fdt_check_header(host_handover.device_tree), 0);
                EXPECT_EQ(host_handover.tree_size, fdt_totalsize(host_handover.device_tree));
                return;
            }
            EXPECT_TRUE(efi_error(outcome.status));
            const auto lines = console_lines(fw);
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(std::find(final_lines.begin(), final_lines.end(), lines.back()), final_lines.end())
                << lines.back();
            if (lines.back() == final_lines.back()) {
                // After the runtime list, every failure of the exit road is
                // EFI_LOAD_ERROR.
                if (std::find(lines.begin(), lines.end(), "EFI stub: ERROR: Unable to retrieve UEFI memory map.") ==
                    lines.end()) {
                    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
                }
            }
            if (fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID) != nullptr) {
                EXPECT_TRUE(fault && fault->which == service::InstallConfigurationTable);
            }
            if (!release_refused) expect_released_after_failure(fw);
        });
}

}  // namespace
