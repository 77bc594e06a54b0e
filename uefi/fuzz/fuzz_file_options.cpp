// Fuzzes the search of the load options for files named after a key, and
// the loading of what it names, on a volume with a few files and a
// device-path text that leads to a second volume. The input is the raw
// load-options buffer (any size, odd ones too), in a heap block of exactly
// that size so that a read past it is caught; its first byte also picks
// the key.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fake_firmware.h"
#include "uefi/file_loader.h"
#include "uefi/stub_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake_efi::fake_firmware fw;
    fw.enable_all();
    stub_system_table = fw.system_table();
    stub_log_level = 7;
    device_path_from_text_cached = nullptr;
    fw.add_memory(0x40000000, 0x1000);

    EFI_HANDLE device = fw.create_handle();
    auto& volume = fw.add_volume(device);
    fw.loaded_image().DeviceHandle = device;
    volume.files[u"a"] = {1, 2, 3};
    volume.files[u"b\\c"] = std::vector<uint8_t>(5000, 7);
    volume.files[u"e"] = {};
    EFI_HANDLE disk = fw.create_handle();
    const auto disk_path = fake_efi::device_path_hardware(1, {1});
    fw.set_device_path(disk, fake_efi::concat(disk_path, fake_efi::device_path_end()));
    auto& other = fw.add_volume(disk);
    other.files[u"a"] = {4, 5};
    fw.add_text_device_path(u"HD(1)/a", fake_efi::concat(fake_efi::concat(disk_path, fake_efi::device_path_file(u"\\a")),
                                                         fake_efi::device_path_end()));
    fw.add_text_device_path(u"HD(1)", fake_efi::concat(disk_path, fake_efi::device_path_end()));

    void* options = size == 0 ? nullptr : malloc(size);
    if (size != 0) memcpy(options, data, size);
    fw.loaded_image().LoadOptions = options;
    fw.loaded_image().LoadOptionsSize = static_cast<UINT32>(size);

    const bool dtb = size != 0 && (data[0] & 1) != 0;
    uint32_t address = 0xdeadbeef;
    uint32_t total = 0xdeadbeef;
    const EFI_STATUS status = load_files_from_option(&fw.loaded_image(), dtb ? u"dtb=" : u"initrd=", dtb ? 8 : 14,
                                                     0xffffffffu, 0xffffffffu, &address, &total);
    if (volume.open_files != 0 || other.open_files != 0 || !fw.errors().empty()) abort();
    if (status == EFI_SUCCESS) {
        if (total == 0 || fw.allocated_pages().size() != 1 || fw.allocated_pages()[0].start != address) abort();
    } else if (status == EFI_NOT_READY) {
        if (address != 0 || total != 0 || !fw.allocated_pages().empty()) abort();
    } else if (address != 0xdeadbeef || total != 0xdeadbeef || !fw.allocated_pages().empty()) {
        abort();
    }
    if (!fw.outstanding_pools().empty()) abort();
    free(options);
    device_path_from_text_cached = nullptr;
    stub_system_table = nullptr;
    return 0;
}
