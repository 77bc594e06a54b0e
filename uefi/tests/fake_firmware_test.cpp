// The fake firmware itself: the tests of the whole stub rely on these
// behaviours, so the ones that are easy to get wrong are pinned here.
#include <string.h>

#include <vector>

#include "fake_firmware.h"
#include "gtest/gtest.h"

namespace {

using namespace fake_efi;

// Calls are counted from the moment the firmware is created, whether or not the service is
// enabled, so the refused call below is number 1 and the fault set for call 3 hits the second call
// made after enabling.
TEST(FakeFirmware, UnsupportedUntilEnabledAndFaultsByCallNumber) {
    fake_firmware fw;
    auto& bs = fw.boot_services();
    void* p = nullptr;
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &p), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.calls(service::AllocatePool), 1u);

    fw.enable(service::AllocatePool);
    fw.enable(service::FreePool);
    fw.fail_once(service::AllocatePool, EFI_OUT_OF_RESOURCES, 3);
    fw.fail(service::FreePool, EFI_DEVICE_ERROR, 2);  // from the second call on
    unsigned hooked = 0;
    // The hook receives the same running number that the faults use. It is installed after call 1
    // and overwrites one variable, so at the end it holds the number of the last call, 4.
    fw.on_call(service::AllocatePool, [&](unsigned n) { hooked = n; });
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);  // call 2
    EXPECT_EQ(bs.FreePool(p), EFI_SUCCESS);
    void* q = nullptr;
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &q), EFI_OUT_OF_RESOURCES);  // call 3
    // An injected failure leaves the output pointer untouched.
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &q), EFI_SUCCESS);  // call 4
    EXPECT_EQ(bs.FreePool(q), EFI_DEVICE_ERROR);
    EXPECT_EQ(hooked, 4u);
    // A faulted FreePool frees nothing: the buffer from call 4 is still listed, while the one from
    // call 2 was released before the fault began.
    EXPECT_EQ(fw.outstanding_pools().size(), 1u);  // the second FreePool failed
    EXPECT_EQ(fw.outstanding_pools()[0].type, EfiLoaderData);
}

TEST(FakeFirmware, PoolIsNotZeroedAndBadFreesAreReported) {
    fake_firmware fw;
    fw.enable_all();
    void* p = nullptr;
    ASSERT_EQ(fw.boot_services().AllocatePool(EfiACPIReclaimMemory, 16, &p), EFI_SUCCESS);
    // Fresh pool memory carries a nonzero fill, so code that relies on zeroed buffers shows up in
    // tests.
    EXPECT_EQ(static_cast<uint8_t*>(p)[5], 0xaf);
    int local;
    // A stack address never came from AllocatePool. The call is refused and also logged in
    // errors(), so a test can notice a bad free even when the code under test ignores the status.
    EXPECT_EQ(fw.boot_services().FreePool(&local), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.errors().size(), 1u);
    EXPECT_EQ(fw.boot_services().FreePool(p), EFI_SUCCESS);
    EXPECT_TRUE(fw.outstanding_pools().empty());
}

TEST(FakeFirmware, PagesOverASimulatedPhysicalSpace) {
    fake_firmware fw;
    fw.enable_all();
    auto& bs = fw.boot_services();
    fw.add_memory(0x40000000, 0x100);                       // 1 MiB
    fw.add_memory(0x40100000, 0x10, EfiReservedMemoryType);  // not for allocation
    fw.add_memory(0x48000000, 0x4000);                      // 64 MiB

    // For AllocateMaxAddress the variable is both input and output: the highest acceptable address
    // goes in, the chosen start comes out. This limit shuts out the region at 0x48000000 but not
    // the reserved one, which must be skipped because of its type. The first region ends at
    // 0x40100000, and two pages below that is 0x400fe000.
    EFI_PHYSICAL_ADDRESS a = 0x40ffffff;
    ASSERT_EQ(bs.AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &a), EFI_SUCCESS);
    EXPECT_EQ(a, 0x400fe000u);  // the highest fit below the maximum
    memset(reinterpret_cast<void*>(static_cast<uintptr_t>(a)), 1, 0x2000);  // backed

    EFI_PHYSICAL_ADDRESS at = 0x48200000;
    ASSERT_EQ(bs.AllocatePages(AllocateAddress, EfiLoaderData, 0x2200, &at), EFI_SUCCESS);
    EXPECT_EQ(bs.AllocatePages(AllocateAddress, EfiLoaderData, 1, &at), EFI_NOT_FOUND);  // taken
    // Give back a head and a tail of the allocation, as kernel placement does.
    EXPECT_EQ(bs.FreePages(0x48200000, 3), EFI_SUCCESS);
    // The allocation covers 0x2200 pages from 0x48200000 and so ends at 0x4a400000. After the
    // three head pages, 0x2000 pages are kept from 0x48203000 to 0x4a203000, and the remaining
    // 0x1fd pages reach exactly to the end.
    EXPECT_EQ(bs.FreePages(0x48203000 + 0x2000000, 0x1fd), EFI_SUCCESS);
    auto pages = fw.allocated_pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].start, 0x48203000u);
    EXPECT_EQ(pages[1].pages, 0x2000u);
    EXPECT_EQ(bs.FreePages(0x48000000, 1), EFI_NOT_FOUND);  // never allocated
    // Two calls have been refused so far but only one error is logged: asking for a taken address
    // is an ordinary failure, freeing pages that were never allocated is misuse.
    EXPECT_EQ(fw.errors().size(), 1u);

    // The map: probe, then fill at the reported descriptor size.
    UINTN size = 0, key = 0, descriptor_size = 0;
    UINT32 version = 0;
    EXPECT_EQ(bs.GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
    // This is larger than sizeof(EFI_MEMORY_DESCRIPTOR), which is 40, so code that steps through
    // the map by the size of the struct instead of the reported size reads wrong entries.
    EXPECT_EQ(descriptor_size, 48u);
    EXPECT_EQ(version, 1u);
    // The buffer comes from the host heap, not from the fake's pool. An AllocatePool here would
    // change the map key and could change the map between the probe and the fill.
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(bs.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key,
                              &descriptor_size, &version), EFI_SUCCESS);
    ASSERT_EQ(size, fw.memory_map().size() * 48);
    // Map order is kept: the first region's pieces come first.
    EFI_MEMORY_DESCRIPTOR d;
    // Only the 40 bytes of the struct are copied; the rest of the 48-byte entry is padding that
    // the caller has to step over.
    memcpy(&d, buffer.data(), sizeof d);
    EXPECT_EQ(d.PhysicalStart, 0x40000000u);
    EXPECT_EQ(d.Type, EfiConventionalMemory);
    // The region had 0x100 pages and the first allocation took two from its top, which leaves 0xfe
    // free ones at its start.
    EXPECT_EQ(d.NumberOfPages, 0xfeu);

    // A stale key is refused; the current one works; nothing after it.
    EXPECT_EQ(bs.ExitBootServices(fw.image_handle(), key - 1), EFI_INVALID_PARAMETER);
    // The refused attempt above did not change the key, so the one from the last GetMemoryMap
    // still matches.
    EXPECT_EQ(bs.ExitBootServices(fw.image_handle(), key), EFI_SUCCESS);
    void* p;
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 1, &p), EFI_UNSUPPORTED);
    // Since the last count there have been a short map buffer, a stale key and a pool call after
    // exit; together they add one error.
    EXPECT_EQ(fw.errors().size(), 2u);
}

// Installing a configuration table changes the key as well, so a map fetched before either kind of
// call can no longer be used for ExitBootServices.
TEST(FakeFirmware, MapKeyChangesWithEveryAllocation) {
    fake_firmware fw;
    fw.enable_all();
    UINTN key = fw.map_key();
    void* p;
    fw.boot_services().AllocatePool(EfiLoaderData, 4, &p);
    EXPECT_NE(fw.map_key(), key);
    key = fw.map_key();
    fw.boot_services().InstallConfigurationTable(&EFI_DTB_TABLE_GUID, p);
    EXPECT_NE(fw.map_key(), key);
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 1u);
    EXPECT_EQ(fw.system_table()->ConfigurationTable[0].VendorTable, p);
    // A null table pointer removes the entry for that GUID, and removing it again finds nothing.
    // The entry holds the pointer itself, so it is removed before the pool buffer behind it is
    // freed.
    EXPECT_EQ(fw.boot_services().InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.boot_services().InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 0u);
    fw.boot_services().FreePool(p);
}

TEST(FakeFirmware, HandlesAndDevicePaths) {
    fake_firmware fw;
    fw.enable_all();
    auto& bs = fw.boot_services();
    auto media = concat(device_path_vendor_media(KELVO_EFI_INITRD_MEDIA_GUID), device_path_end());
    auto& lf = fw.add_load_file2(media, {1, 2, 3});

    UINTN size = 0;
    EXPECT_EQ(bs.LocateHandle(ByProtocol, &EFI_LOAD_FILE2_PROTOCOL_GUID, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof(EFI_HANDLE));
    // The missing protocol is reported ahead of the missing buffer, so a caller can tell that no
    // handle exists from the first probe.
    EXPECT_EQ(bs.LocateHandle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, nullptr), EFI_NOT_FOUND);

    // LocateDevicePath leaves the path at what the handle does not cover.
    auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(media.data());
    EFI_HANDLE h = nullptr;
    // The call moves the caller's pointer forward inside media and leaves the bytes alone. The
    // vendor node is matched by the handle, so the pointer ends up on the end node, and media must
    // stay alive while path is used.
    ASSERT_EQ(bs.LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &h), EFI_SUCCESS);
    EXPECT_EQ(path->Type, END_DEVICE_PATH_TYPE);
    void* iface = nullptr;
    ASSERT_EQ(bs.HandleProtocol(h, &EFI_LOAD_FILE2_PROTOCOL_GUID, &iface), EFI_SUCCESS);
    auto* proto = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(iface);
    UINTN bytes = 0;
    // LoadFile gets the remaining path, here just the end node, and with no buffer it reports the
    // size of the three-byte file.
    EXPECT_EQ(proto->LoadFile(proto, path, 0, &bytes, nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(bytes, 3u);
    (void)lf;

    auto other = concat(device_path_hardware(1, {9}), device_path_end());
    // The pointer has to be set afresh, since the earlier lookup left it at the end of the other
    // path.
    path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(other.data());
    EXPECT_EQ(bs.LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &h), EFI_NOT_FOUND);
}

TEST(FakeFirmware, TimersKeysAndTheVirtualClock) {
    fake_firmware fw;
    fw.enable_all();
    auto& bs = fw.boot_services();
    EFI_EVENT timer;
    ASSERT_EQ(bs.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    ASSERT_EQ(bs.SetTimer(timer, TimerRelative, 100000000), EFI_SUCCESS);  // ten seconds
    // WaitForEvent reports a position in this array: 0 is the key, 1 the timer.
    EFI_EVENT events[2] = {fw.system_table()->ConIn->WaitForKey, timer};
    // The starting value is outside the array, so the check below passes only if the call writes
    // the index.
    UINTN index = 9;

    // No key: the timer fires after ten seconds of virtual time.
    ASSERT_EQ(bs.WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(fw.now_100ns(), 100000000u);

    // A key arriving after two seconds ends the next wait first.
    fw.queue_key({0, u'k'}, fw.now_100ns() + 20000000);
    // The timer is relative to the virtual clock, which stands at 100000000, so it is now due at
    // 200000000. The key is due at 120000000 and wins.
    ASSERT_EQ(bs.SetTimer(timer, TimerRelative, 100000000), EFI_SUCCESS);
    ASSERT_EQ(bs.WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    EFI_INPUT_KEY key;
    // Reading takes the key out of the queue. If it stayed there, the last wait of this test would
    // succeed at once.
    EXPECT_EQ(fw.system_table()->ConIn->ReadKeyStroke(fw.system_table()->ConIn, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'k');
    EXPECT_EQ(bs.CloseEvent(timer), EFI_SUCCESS);
    // The console's own WaitForKey event is not part of this count.
    EXPECT_EQ(fw.open_events(), 0u);

    // Nothing can ever happen: reported, not hung.
    EXPECT_EQ(bs.WaitForEvent(1, events, &index), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.errors().size(), 1u);
    EXPECT_EQ(bs.Stall(5), EFI_SUCCESS);
    // The clock stopped at 120000000 when the key arrived, and the hopeless wait did not move it.
    // Stall takes microseconds, so 5 of them add 50 units of 100 ns.
    EXPECT_EQ(fw.now_100ns(), 120000050u);
}

TEST(FakeFirmware, Variables) {
    fake_firmware fw;
    fw.enable_all();
    auto& rt = fw.runtime_services();
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2});
    uint8_t byte = 0;
    UINTN size = 1;
    EXPECT_EQ(rt.GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &byte), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2u);
    size = 0;
    EXPECT_EQ(rt.GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    // A variable is identified by name and GUID together; the same name under another GUID does
    // not exist.
    EXPECT_EQ(rt.GetVariable(u"SecureBoot", &mok_vendor_guid, nullptr, &size, nullptr), EFI_NOT_FOUND);
    // Writing no data with no attributes deletes the variable, and a second delete reports that it
    // is gone.
    EXPECT_EQ(rt.SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_SUCCESS);
    EXPECT_FALSE(fw.variable(u"SecureBoot", EFI_GLOBAL_VARIABLE).has_value());
    EXPECT_EQ(rt.SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_NOT_FOUND);
}

TEST(FakeFirmware, FilesOnAVolume) {
    fake_firmware fw;
    fw.enable_all();
    auto& volume = fw.add_volume(fw.create_handle());
    volume.files[u"boot\\initrd.img"] = std::vector<uint8_t>(5000, 7);
    // This caps what one Read returns, so that callers are forced to loop: of the 5000 bytes, 904
    // are still to come after the first call.
    volume.max_read = 4096;
    EFI_FILE_PROTOCOL* root;
    ASSERT_EQ(volume.protocol.OpenVolume(&volume.protocol, &root), EFI_SUCCESS);
    EFI_FILE_PROTOCOL* file;
    EXPECT_EQ(root->Open(root, &file, const_cast<CHAR16*>(u"missing"), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    ASSERT_EQ(root->Open(root, &file, const_cast<CHAR16*>(u"\\boot\\initrd.img"), EFI_FILE_MODE_READ, 0),
              EFI_SUCCESS);
    // The buffer is read back through a cast to EFI_FILE_INFO, whose 64-bit fields need this
    // alignment.
    alignas(8) uint8_t info[592];
    UINTN size = sizeof info;
    ASSERT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, info), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO*>(info)->FileSize, 5000u);
    std::vector<uint8_t> data(5000);
    UINTN n = data.size();
    ASSERT_EQ(file->Read(file, &n, data.data()), EFI_SUCCESS);
    EXPECT_EQ(n, 4096u);  // a short read
    // The root and the file are counted; the failed Open of the missing name left no handle
    // behind.
    EXPECT_EQ(volume.open_files, 2);
    file->Close(file);
    root->Close(root);
    EXPECT_EQ(volume.open_files, 0);
}

// Directories as FAT gives them: opened like files, marked by GetInfo,
// read one entry record at a time; a record read to an unaligned address is
// an error (FAT writes it with 64-bit stores).
TEST(FakeFirmware, DirectoriesOnAVolume) {
    fake_firmware fw;
    fw.enable_all();
    auto& volume = fw.add_volume(fw.create_handle());
    volume.files[u"boot\\initrd.img"] = std::vector<uint8_t>(5000, 7);
    volume.files[u"boot\\sub\\x"] = {1};
    // Only a directory without files has to be inserted here. "boot" and "boot\sub" exist because
    // file names contain them.
    volume.directories.insert(u"boot\\empty");
    EFI_FILE_PROTOCOL* root;
    ASSERT_EQ(volume.protocol.OpenVolume(&volume.protocol, &root), EFI_SUCCESS);
    EFI_FILE_PROTOCOL* dir;
    ASSERT_EQ(root->Open(root, &dir, const_cast<CHAR16*>(u"\\boot\\"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    alignas(8) uint8_t info[592];
    UINTN size = sizeof info;
    ASSERT_EQ(dir->GetInfo(dir, &EFI_FILE_INFO_ID, &size, info), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO*>(info)->Attribute, EFI_FILE_DIRECTORY);
    EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO*>(info)->FileSize, volume.directory_size);

    std::vector<std::pair<std::u16string, bool>> entries;
    for (;;) {
        // Read overwrites size with the length of the record, so it must be reset to the full
        // capacity before each entry. A size of zero marks the end of the directory.
        size = sizeof info;
        ASSERT_EQ(dir->Read(dir, &size, info), EFI_SUCCESS);
        if (size == 0) break;
        const auto* record = reinterpret_cast<EFI_FILE_INFO*>(info);
        EXPECT_EQ(record->Size, size);
        entries.push_back({record->FileName, (record->Attribute & EFI_FILE_DIRECTORY) != 0});
    }
    // Entries come in name order and are direct children only: the file x appears through its
    // parent "sub", not by itself.
    EXPECT_EQ(entries, (std::vector<std::pair<std::u16string, bool>>{
                           {u"empty", true}, {u"initrd.img", false}, {u"sub", true}}));
    EXPECT_TRUE(fw.errors().empty());

    // Too small a buffer: the size needed; an unaligned one: an error.
    EFI_FILE_PROTOCOL* again;
    ASSERT_EQ(root->Open(root, &again, const_cast<CHAR16*>(u"boot"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    size = 8;
    EXPECT_EQ(again->Read(again, &size, info), EFI_BUFFER_TOO_SMALL);
    // A newly opened handle starts at the first entry, "empty": five characters and the terminator
    // take 12 bytes after the fixed part.
    EXPECT_EQ(size, EFI_FILE_INFO_FIXED_SIZE + 12u);
    size = sizeof info - 4;
    // The read still succeeds; the misalignment shows only in errors(), so tests have to check
    // that list.
    EXPECT_EQ(again->Read(again, &size, info + 4), EFI_SUCCESS);
    EXPECT_EQ(fw.errors().size(), 1u);
    // Names match by whole path components, so a mere prefix of "boot" is not found.
    EXPECT_EQ(root->Open(root, &again, const_cast<CHAR16*>(u"boo"), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
}

TEST(FakeFirmware, GraphicsQueryModeAllocatesFromThePool) {
    fake_firmware fw;
    fw.enable_all();
    graphics_mode m{800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 800};
    auto& gop = fw.add_graphics_output({m, m}, 0, 0x80000000, true);
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info;
    UINTN size;
    ASSERT_EQ(gop.protocol.QueryMode(&gop.protocol, 1, &size, &info), EFI_SUCCESS);
    // The caller owns the mode information and must return it with FreePool.
    EXPECT_TRUE(fw.is_pool(info));
    fw.boot_services().FreePool(info);
    EXPECT_EQ(gop.protocol.SetMode(&gop.protocol, 1), EFI_SUCCESS);
    EXPECT_EQ(gop.mode.Mode, 1u);

    auto& pci = fw.add_pci_device(2, 0, 0, 0x0604, 0x0007);
    uint16_t command = 0;
    ASSERT_EQ(pci.protocol.Pci.Read(&pci.protocol, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command),
              EFI_SUCCESS);
    // The last argument of add_pci_device is what the command register reads back.
    EXPECT_EQ(command, 7);
    command = 3;
    ASSERT_EQ(pci.protocol.Pci.Write(&pci.protocol, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command),
              EFI_SUCCESS);
    // Writes are logged for inspection, and the read before this one added no entry.
    ASSERT_EQ(pci.writes.size(), 1u);
    EXPECT_EQ(pci.writes[0].value, 3u);
}

}  // namespace
