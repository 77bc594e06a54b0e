// The initial RAM disk, from the LoadFile2 protocol on the initrd media
// device path when the firmware (or an earlier loader) offers one, measured
// into PCR 9; otherwise from the files that "initrd=" names, unmeasured.
// Either way its place goes to the kernel in the initrd_table.
#include "uefi/initrd.h"

#include "uefi/byte_order.h"
#include "uefi/config_table.h"
#include "uefi/efi_device_path.h"
#include "uefi/efi_file.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/file_loader.h"
#include "uefi/measure.h"
#include "uefi/memory_map.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

// clang-format off
const uint8_t initrd_media_device_path[INITRD_MEDIA_DEVICE_PATH_SIZE] = {
    MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0,
    // KELVO_EFI_INITRD_MEDIA_GUID 5568e427-68fc-4f3d-ac74-ca555231cc68
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0,
};
// clang-format on

namespace {

const CHAR16 initrd_key[] = u"initrd=";
constexpr uint32_t initrd_key_bytes = 14;
static_assert(sizeof initrd_key == initrd_key_bytes + sizeof(CHAR16));

enum class media_result { loaded, absent, failed };

// The media device path road. `absent` when no handle offers the path, or
// no pages below the limit are to be had (EFI_NOT_FOUND from any of the
// three): the "initrd=" road is tried then.
media_result load_from_media_path(uint32_t hard_limit, uint32_t* base, uint32_t* size, uint32_t* pages_size,
                                  EFI_STATUS* status) {
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(initrd_media_device_path));
    EFI_HANDLE handle = nullptr;
    *status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    void* interface = nullptr;
    if (*status == EFI_SUCCESS) *status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
    if (*status == EFI_SUCCESS && interface == nullptr) *status = EFI_NOT_FOUND;
    if (*status == EFI_NOT_FOUND) return media_result::absent;
    if (*status != EFI_SUCCESS) return media_result::failed;
    auto* load_file = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);

    // The size probe must answer EFI_BUFFER_TOO_SMALL; a protocol that
    // "loads" into no buffer is not one to trust with the real call.
    UINTN length = 0;
    if (load_file->LoadFile(load_file, path, EFI_FALSE, &length, nullptr) != EFI_BUFFER_TOO_SMALL) {
        *status = EFI_LOAD_ERROR;
        return media_result::failed;
    }
    uint32_t allocated = static_cast<uint32_t>(length);
    *status = alloc_pages_below(allocated, base, hard_limit);
    if (*status == EFI_NOT_FOUND) return media_result::absent;
    if (*status != EFI_SUCCESS) return media_result::failed;

    if (load_file->LoadFile(load_file, path, EFI_FALSE, &length, reinterpret_cast<void*>(uintptr_t{*base})) !=
        EFI_SUCCESS) {
        // The pages as allocated: a failed call may have changed the length.
        (void)free_pages_bytes(allocated, *base);
        *status = EFI_LOAD_ERROR;
        return media_result::failed;
    }
    *size = static_cast<uint32_t>(length);
    *pages_size = allocated;
    stub_log(STUB_LOG_MARK_INFO "Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path\n");
    if (*size != 0 && measure_buffer_into_pcr(reinterpret_cast<const void*>(uintptr_t{*base}), *size,
                                              MEASURED_EVENT_INITRD) == EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_INFO "Measured initrd data into PCR 9\n");
    }
    return media_result::loaded;
}

EFI_STATUS publish_initrd(uint32_t base, uint32_t size, uint32_t pages_size, initrd_publication* published) {
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    void* table = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, INITRD_TABLE_SIZE, &table);
    if (status != EFI_SUCCESS) {
        (void)free_pages_bytes(pages_size, base);
        return status;
    }
    store_le32(table, base);
    store_le32(static_cast<uint8_t*>(table) + 4, size);
    status = bs->InstallConfigurationTable(&KELVO_EFI_INITRD_MEDIA_GUID, table);
    if (status != EFI_SUCCESS) {
        (void)bs->FreePool(table);
        (void)free_pages_bytes(pages_size, base);
        return status;
    }
    if (published != nullptr) *published = {table, base, pages_size};
    return EFI_SUCCESS;
}

EFI_STATUS load_and_publish(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit,
                            initrd_publication* published) {
    uint32_t base = 0, size = 0, pages_size = 0;
    EFI_STATUS status;
    switch (load_from_media_path(hard_limit, &base, &size, &pages_size, &status)) {
        case media_result::failed:
            return status;
        case media_result::loaded:
            break;
        case media_result::absent:
            if (image == nullptr) return EFI_SUCCESS;
            status = load_files_from_option(image, initrd_key, initrd_key_bytes, soft_limit, hard_limit, &base, &size);
            // No file named, only empty ones, or no file system to read them
            // from: there is no initial RAM disk.
            if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
            if (status != EFI_SUCCESS) return status;
            pages_size = size;
            stub_log(STUB_LOG_MARK_INFO "Loaded initrd from command line option\n");
            break;
    }
    return publish_initrd(base, size, pages_size, published);
}

}  // namespace

EFI_STATUS load_and_publish_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit,
                                   initrd_publication* published) {
    if (noinitrd_flag != 0) return EFI_SUCCESS;
    EFI_STATUS status = load_and_publish(image, soft_limit, hard_limit, published);
    if (status != EFI_SUCCESS) stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to load initrd: 0x%lx\n", status);
    return status;
}

void withdraw_initrd(const initrd_publication* published) {
    if (published->table == nullptr) return;
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    if (find_config_table(KELVO_EFI_INITRD_MEDIA_GUID) == published->table &&
        bs->InstallConfigurationTable(&KELVO_EFI_INITRD_MEDIA_GUID, nullptr) != EFI_SUCCESS) {
        return;
    }
    (void)bs->FreePool(published->table);
    (void)free_pages_bytes(published->pages_bytes, published->base);
}
