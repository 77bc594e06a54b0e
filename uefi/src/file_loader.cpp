// Files named in the load options after a key ("dtb=", "initrd="): every
// name is read whole, from the volume its device-path text leads to or else
// from the image's own volume, and all files end up back to back in one run
// of pages. A failure on any name drops everything this call loaded.
#include <stddef.h>

#include "lib/bytes.h"
#include "lib/string.h"
#include "uefi/command_line.h"
#include "uefi/efi.h"
#include "uefi/file_loader.h"
#include "uefi/memory_map.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_cached = nullptr;

namespace {

void* physical(uint32_t address) { return reinterpret_cast<void*>(uintptr_t{address}); }

// The part of the load options not yet scanned; units are read a byte at a
// time, since the options need not be aligned.
struct option_cursor {
    const unsigned char* text;
    uint32_t units;
};

uint16_t unit_at(const option_cursor& c, uint32_t i) { return load_le16(c.text + 2 * i); }

// Finds the next occurrence of the key (anywhere, also inside a longer word;
// at least one unit must follow it) and copies the name after it: leading
// slashes and backslashes skipped, up to a NUL, space or line feed (consumed)
// or FILE_NAME_MAX_UNITS units (the scan goes on from the next one). False
// when the key does not occur again.
bool next_name(option_cursor& c, const CHAR16* key, uint32_t key_size, CHAR16* name) {
    const uint32_t key_units = key_size / 2;
    uint32_t p = 0;
    for (;; ++p) {
        if (p + key_units >= c.units) return false;
        if (KELVO_STRING_NAME(memcmp)(c.text + 2 * p, key, key_size) == 0) break;
    }
    uint32_t i = p + key_units;
    while (i < c.units && (unit_at(c, i) == u'\\' || unit_at(c, i) == u'/')) ++i;
    uint32_t n = 0;
    while (i < c.units && n < FILE_NAME_MAX_UNITS) {
        const uint16_t u = unit_at(c, i++);
        if (u == 0 || u == u' ' || u == u'\n') break;
        name[n++] = u;
    }
    name[n] = 0;
    c.text += 2 * i;
    c.units -= i;
    return true;
}

bool is_separator(uint16_t unit) { return unit == u'\\' || unit == u'/'; }

// The file path that the nodes from `node` on spell, up to the end node,
// copied over the name. The device-path text form gives a path one node per
// part ("HD(...)/boot/x.dtb" is the nodes "boot" and "x.dtb"), so the texts
// of all file-path nodes are joined, a "\" between two parts unless one of
// them has it already. Node texts are read a unit at a time up to their NUL
// or their end; a path longer than a name may be is cut, so that the name
// stays terminated. False, after the warning, when the first node is no
// file path (the path names a volume and no file) or another kind of node
// follows one.
bool file_path_from_nodes(const unsigned char* node, CHAR16* name) {
    uint32_t n = 0;
    for (bool first = true;; first = false) {
        if (!first && node[0] == END_DEVICE_PATH_TYPE) break;
        if (node[0] != MEDIA_DEVICE_PATH || node[1] != MEDIA_FILEPATH_DP) {
            stub_log(STUB_LOG_MARK_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
                     static_cast<unsigned>(node[0]), static_cast<unsigned>(node[1]));
            return false;
        }
        const uint32_t length = load_le16(node + 2);
        // A node shorter than its header has no text, and no next node.
        if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
        const unsigned char* text = node + sizeof(EFI_DEVICE_PATH_PROTOCOL);
        const uint32_t units = (length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / 2;
        for (uint32_t i = 0; i < units && n < FILE_NAME_MAX_UNITS; ++i) {
            const uint16_t u = load_le16(text + 2 * i);
            if (u == 0) break;
            if (i == 0 && n > 0 && !is_separator(name[n - 1]) && !is_separator(u)) {
                name[n++] = u'\\';
                if (n == FILE_NAME_MAX_UNITS) break;
            }
            name[n++] = u;
        }
        node += length;
    }
    name[n] = 0;
    return true;
}

// The volume that the device path leads to, and the file path that follows
// the volume's own nodes copied over the name.
EFI_STATUS volume_and_file_path(EFI_DEVICE_PATH_PROTOCOL* path, CHAR16* name,
                                EFI_SIMPLE_FILE_SYSTEM_PROTOCOL** volume) {
    EFI_BOOT_SERVICES* bs = boot_services();
    EFI_HANDLE handle = nullptr;
    if (bs->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &path, &handle) != EFI_SUCCESS) {
        return EFI_NOT_FOUND;
    }
    void* interface = nullptr;
    if (bs->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface) != EFI_SUCCESS ||
        interface == nullptr) {
        return EFI_NOT_FOUND;
    }
    *volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
    // The nodes after the volume's path; nodes are byte-aligned.
    return file_path_from_nodes(reinterpret_cast<const unsigned char*>(path), name) ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

// The name as a device-path text: the volume it leads to, and the file path
// that follows the volume's own nodes copied over the name. EFI_NOT_FOUND
// and EFI_UNSUPPORTED send the name to the image's own volume.
EFI_STATUS open_by_device_path(CHAR16* name, EFI_FILE_PROTOCOL** root) {
    EFI_BOOT_SERVICES* bs = boot_services();
    if (device_path_from_text_cached == nullptr) {
        void* interface = nullptr;
        if (bs->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS ||
            interface == nullptr) {
            return EFI_UNSUPPORTED;
        }
        device_path_from_text_cached = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(interface);
    }
    EFI_DEVICE_PATH_PROTOCOL* path = device_path_from_text_cached->ConvertTextToDevicePath(name);
    // Text that is no device path at all is a plain file name.
    if (path == nullptr) return EFI_NOT_FOUND;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
    EFI_STATUS status = volume_and_file_path(path, name, &volume);
    // The path is the caller's pool block, the file path copied out of it:
    // given back on every road, or every name of every start would lose one.
    (void)bs->FreePool(path);
    if (status != EFI_SUCCESS) return status;

    status = volume->OpenVolume(volume, root);
    if (status != EFI_SUCCESS) stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to open volume\n");
    return status;
}

// The root directory in which the name is to be opened.
EFI_STATUS open_root(const EFI_LOADED_IMAGE_PROTOCOL* image, CHAR16* name, EFI_FILE_PROTOCOL** root) {
    EFI_STATUS status = open_by_device_path(name, root);
    if (status != EFI_NOT_FOUND && status != EFI_UNSUPPORTED) return status;

    void* interface = nullptr;
    status = boot_services()->HandleProtocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
    if (status == EFI_SUCCESS && interface == nullptr) status = EFI_UNSUPPORTED;
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
    }
    auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
    status = volume->OpenVolume(volume, root);
    if (status != EFI_SUCCESS) stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to open volume\n");
    return status;
}

// What one call has loaded so far: `block` holds `total` bytes in whole
// pages (no block while the total is 0).
struct loaded_files {
    uint32_t block;
    uint32_t total;
};

// Grows the block to hold new_total bytes when that needs more pages,
// moving what is loaded; the old block stays on failure.
EFI_STATUS make_room(loaded_files& files, uint32_t new_total, uint32_t soft_limit, uint32_t hard_limit) {
    if (pages_for_bytes(new_total) <= pages_for_bytes(files.total)) return EFI_SUCCESS;
    uint32_t block = 0;
    EFI_STATUS status;
    if (soft_limit < hard_limit) {
        status = alloc_pages_below(new_total, &block, soft_limit);
        if (status == EFI_OUT_OF_RESOURCES) status = alloc_pages_below(new_total, &block, hard_limit);
    } else {
        status = alloc_pages_below(new_total, &block, hard_limit);
    }
    if (status != EFI_SUCCESS) return status;
    if (files.block != 0) {
        KELVO_STRING_NAME(memcpy)(physical(block), physical(files.block), files.total);
        (void)free_pages_bytes(files.total, files.block);
    }
    files.block = block;
    return EFI_SUCCESS;
}

void close_file_and_root(EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL* root) {
    (void)file->Close(file);
    (void)root->Close(root);
}

// Reads the named file of the root directory onto the end of the block.
// Closes file and root on every path. A failed read releases the block (it
// may have grown already) and empties `files`; every other failure leaves
// the block as it was, for the caller to release.
EFI_STATUS read_one_file(EFI_FILE_PROTOCOL* root, CHAR16* name, uint32_t soft_limit, uint32_t hard_limit,
                         loaded_files& files) {
    for (CHAR16* c = name; *c != 0; ++c) {
        if (*c == u'/') *c = u'\\';
    }
    EFI_FILE_PROTOCOL* file = nullptr;
    EFI_STATUS status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to open file: %ls\n", name);
        (void)root->Close(root);
        return status;
    }
    alignas(8) unsigned char info[FILE_INFO_BUFFER_SIZE];
    UINTN info_size = FILE_INFO_BUFFER_SIZE;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to get file info\n");
        close_file_and_root(file, root);
        return status;
    }
    // Open gives a directory as readily as a file, but its Read returns
    // directory entries, not bytes: a directory (the root too, which an
    // empty name opens) fails like a file that is not there.
    if ((load_le64(info + offsetof(EFI_FILE_INFO, Attribute)) & EFI_FILE_DIRECTORY) != 0) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to open file: %ls (a directory)\n", name);
        close_file_and_root(file, root);
        return EFI_NOT_FOUND;
    }
    const uint64_t file_size = load_le64(info + offsetof(EFI_FILE_INFO, FileSize));

    // The total is a 32-bit byte count: files that add up to 4 GiB or more
    // cannot be held, and fail like an allocation before any byte is read.
    const uint64_t new_total = files.total + file_size;
    status = new_total > 0xffffffffu ? EFI_OUT_OF_RESOURCES
                                     : make_room(files, static_cast<uint32_t>(new_total), soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to allocate memory for files\n");
        close_file_and_root(file, root);
        return status;
    }

    const uint32_t size = static_cast<uint32_t>(file_size);
    for (uint32_t done = 0; done < size;) {
        UINTN count = size - done;
        status = file->Read(file, &count, physical(files.block + files.total + done));
        // A read that delivers nothing before the end (the file is shorter
        // than its size said), or more than asked, ends the call like a
        // failed one.
        if (status == EFI_SUCCESS && count == 0) status = EFI_END_OF_FILE;
        if (status == EFI_SUCCESS && count > size - done) status = EFI_DEVICE_ERROR;
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Failed to read file\n");
            close_file_and_root(file, root);
            (void)free_pages_bytes(static_cast<uint32_t>(new_total), files.block);
            files = {};
            return status;
        }
        done += static_cast<uint32_t>(count);
    }
    close_file_and_root(file, root);
    files.total = static_cast<uint32_t>(new_total);
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* key, uint32_t key_size,
                                  uint32_t soft_limit, uint32_t hard_limit, uint32_t* address, uint32_t* size) {
    if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

    const void* options = image->LoadOptions;
    uint32_t options_size = image->LoadOptionsSize;
    adjust_load_options(&options, &options_size);
    option_cursor cursor{static_cast<const unsigned char*>(options), options == nullptr ? 0 : options_size / 2};

    CHAR16 name[FILE_NAME_MAX_UNITS + 1];
    loaded_files files{};
    while (next_name(cursor, key, key_size, name)) {
        EFI_FILE_PROTOCOL* root = nullptr;
        EFI_STATUS status = open_root(image, name, &root);
        if (status == EFI_SUCCESS) status = read_one_file(root, name, soft_limit, hard_limit, files);
        if (status != EFI_SUCCESS) {
            (void)free_pages_bytes(files.total, files.block);
            return status;
        }
    }
    *address = files.block;
    *size = files.total;
    return files.total > 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
