// Protocol fakes: measurement (TCG2, CC), RNG, LoadFile2, file systems,
// device path from text, graphics output, PCI I/O and memory attributes.
#include <stdlib.h>

#include <algorithm>

#include "fake_firmware_internal.h"
#include "lib/bytes.h"

namespace fake_efi {

namespace {

// The fake object whose protocol member is `self`, or NULL.
template <class T, class P>
T* owner_of(std::vector<std::unique_ptr<T>>& list, P* self) {
    // The lists hold unique_ptr, so growing a list does not move the fakes and the protocol
    // addresses given out stay valid. `self` is compared and not read, so a pointer to no listed
    // fake just gives nullptr.
    for (auto& item : list) {
        if (&item->protocol == self) return item.get();
    }
    return nullptr;
}

// Copies what the caller passed, so a test can inspect it after the caller has reused its buffers.
// Shared by the TCG2 and CC hash calls, whose events both begin with a 32-bit total size.
measured_event record_measurement(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length, const void* event) {
    measured_event m{flags, data, length, {}, {}};
    const auto* e = static_cast<const uint8_t*>(event);
    UINT32 size = load_le32(e);
    // The size counts its own 4 bytes. A value below 4 or above 1 MiB is not believed, and just
    // the size field is kept. A size of 36 copies 36 bytes.
    if (size < 4 || size > (1u << 20)) size = 4;
    m.event.assign(e, e + size);
    // The address is read as a host pointer. With a null address or more than 64 MiB the data
    // stays empty, while m still carries the length that was asked for.
    if (data != 0 && length <= (64u << 20)) {
        const auto* d = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(data));
        m.data.assign(d, d + length);
    }
    return m;
}

EFI_STATUS answer_event_log(const std::map<UINT32, event_log_answer>& logs, UINT32 format,
                            EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last, BOOLEAN* truncated) {
    auto it = logs.find(format);
    // A format with no entry in the table counts as one the firmware does not support.
    if (it == logs.end()) return EFI_INVALID_PARAMETER;
    const event_log_answer& a = it->second;
    // With an error status the outputs are left untouched. On success each output is optional and
    // skipped when null.
    if (a.status == EFI_SUCCESS) {
        if (location != nullptr) *location = a.location;
        if (last != nullptr) *last = a.last_entry;
        if (truncated != nullptr) *truncated = a.truncated;
    }
    return a.status;
}

}  // namespace

// The members share one pattern: the gate counts the call and may fail it, owner_of turns `self`
// back into the fake, and the fake's fields decide the answer. Being members of one struct lets
// new_file name file_open and the others before they are declared.
struct protocol_trampolines {
    // TCG2.
    static EFI_STATUS EFIAPI tcg2_get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                                EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last,
                                                BOOLEAN* truncated) {
        FAKE_PROTOCOL_GATE(tcg2_get_event_log);
        auto* t = owner_of(fw.tcg2(), self);
        if (t == nullptr) return EFI_INVALID_PARAMETER;
        return answer_event_log(t->event_logs, format, location, last, truncated);
    }
    static EFI_STATUS EFIAPI tcg2_hash(EFI_TCG2_PROTOCOL* self, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                       UINT64 length, EFI_TCG2_EVENT* event) {
        FAKE_PROTOCOL_GATE(tcg2_hash_log_extend_event);
        auto* t = owner_of(fw.tcg2(), self);
        if (t == nullptr || event == nullptr) return EFI_INVALID_PARAMETER;
        // Returns before anything is recorded, so events lists only the measurements that
        // succeeded.
        if (t->hash_status != EFI_SUCCESS) return t->hash_status;
        t->events.push_back(record_measurement(flags, data, length, event));
        return EFI_SUCCESS;
    }

    // Confidential computing.
    static EFI_STATUS EFIAPI cc_get_event_log(EFI_CC_MEASUREMENT_PROTOCOL* self, EFI_CC_EVENT_LOG_FORMAT format,
                                              EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last,
                                              BOOLEAN* truncated) {
        FAKE_PROTOCOL_GATE(cc_get_event_log);
        auto* c = owner_of(fw.cc(), self);
        if (c == nullptr) return EFI_INVALID_PARAMETER;
        return answer_event_log(c->event_logs, format, location, last, truncated);
    }
    static EFI_STATUS EFIAPI cc_hash(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                     UINT64 length, EFI_CC_EVENT* event) {
        FAKE_PROTOCOL_GATE(cc_hash_log_extend_event);
        auto* c = owner_of(fw.cc(), self);
        if (c == nullptr || event == nullptr) return EFI_INVALID_PARAMETER;
        // As with TCG2, a measurement made to fail leaves no entry in events.
        if (c->hash_status != EFI_SUCCESS) return c->hash_status;
        c->events.push_back(record_measurement(flags, data, length, event));
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI cc_map(EFI_CC_MEASUREMENT_PROTOCOL* self, UINT32 pcr, EFI_CC_MR_INDEX* mr) {
        FAKE_PROTOCOL_GATE(cc_map_pcr_to_mr_index);
        auto* c = owner_of(fw.cc(), self);
        if (c == nullptr || mr == nullptr) return EFI_INVALID_PARAMETER;
        // The index is a 32-bit value, so its address should be a multiple of 4. A misaligned one
        // is noted as an error for the test, and the call still goes on.
        if ((reinterpret_cast<uintptr_t>(mr) & 3) != 0) fw.record_error("MapPcrToMrIndex with a misaligned index");
        // Logged before the lookup, so PCRs without a mapping show up here too.
        c->mapped_pcrs.push_back(pcr);
        auto it = c->pcr_to_mr.find(pcr);
        if (it == c->pcr_to_mr.end()) return EFI_INVALID_PARAMETER;
        *mr = it->second;
        return EFI_SUCCESS;
    }

    // RNG.
    static EFI_STATUS EFIAPI rng_get_info(EFI_RNG_PROTOCOL* self, UINTN* size, EFI_RNG_ALGORITHM* list) {
        FAKE_PROTOCOL_GATE(rng_get_info);
        auto* r = owner_of(fw.rng(), self);
        if (r == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
        // Only the raw algorithm is ever listed. Without it the call succeeds with a size of 0,
        // even if the default algorithm works.
        UINTN needed = r->raw_supported ? sizeof(EFI_GUID) : 0;
        if (*size < needed) {
            *size = needed;
            return EFI_BUFFER_TOO_SMALL;
        }
        if (r->raw_supported && list != nullptr) list[0] = EFI_RNG_ALGORITHM_RAW;
        *size = needed;
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI rng_get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                                         UINT8* value) {
        FAKE_PROTOCOL_GATE(rng_get_rng);
        auto* r = owner_of(fw.rng(), self);
        if (r == nullptr || value == nullptr || length == 0) return EFI_INVALID_PARAMETER;
        // A null algorithm asks for the firmware's default, so the two kinds of request are
        // switched on and off separately.
        bool raw = algorithm != nullptr;
        if (raw && !efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW)) return EFI_UNSUPPORTED;
        if (raw ? !r->raw_supported : !r->default_supported) return EFI_UNSUPPORTED;
        // Recorded only after the support checks, so a refused request is not in the list.
        r->requests.push_back({raw, length});
        // The bytes count up and carry on across calls, which makes them predictable yet different
        // each time. With next_byte at 5, a request for 3 bytes gives 5, 6, 7 and the next one
        // starts at 8.
        for (UINTN i = 0; i < length; ++i) value[i] = r->next_byte++;
        return EFI_SUCCESS;
    }

    // LoadFile2.
    static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                                       BOOLEAN boot_policy, UINTN* size, VOID* buffer) {
        FAKE_PROTOCOL_GATE(load_file2_load_file);
        auto* l = owner_of(fw.load_file2(), self);
        if (l == nullptr || size == nullptr || path == nullptr) return EFI_INVALID_PARAMETER;
        // LoadFile2 does not serve boot selection, so a true boot policy is refused, and it is not
        // recorded.
        if (boot_policy) return EFI_UNSUPPORTED;
        // Recorded for size probes and real loads alike, so the usual pair of calls leaves two
        // entries.
        l->file_paths.push_back(path);
        if (buffer == nullptr) {
            *size = l->data.size();
            // The status of a size probe is the test's choice, so a loader can be shown firmware
            // that gives an unusual answer. The size is filled in whatever the status.
            return l->probe_status;
        }
        if (*size < l->data.size()) {
            *size = l->data.size();
            return EFI_BUFFER_TOO_SMALL;
        }
        memcpy(buffer, l->data.data(), l->data.size());
        *size = l->data.size();
        return EFI_SUCCESS;
    }

    // File systems.
    static fake_file* new_file(fake_firmware& fw, fake_volume* volume, bool directory, std::u16string name) {
        auto f = std::make_unique<fake_file>();
        f->protocol = {};
        f->protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
        f->protocol.Open = file_open;
        f->protocol.Close = file_close;
        f->protocol.Read = file_read;
        f->protocol.GetInfo = file_get_info;
        f->volume = volume;
        f->is_directory = directory;
        f->name = std::move(name);
        // Balanced by file_close. A count above zero when the code under test has finished means
        // that some file or root directory was never closed.
        ++volume->open_files;
        fw.files().push_back(std::move(f));
        return fw.files().back().get();
    }
    // The entries of a directory (its files and directories, by name, in
    // name order), as its Read hands them out.
    static std::vector<std::pair<std::u16string, bool>> directory_entries(const fake_volume& v,
                                                                           const std::u16string& dir) {
        // The map sorts the names and folds duplicates, since many paths may share one
        // subdirectory. In the root, "EFI\a" and "EFI\b" give the single entry "EFI".
        std::map<std::u16string, bool> entries;
        auto add = [&](const std::u16string& path, bool directory) {
            // The separator is part of the comparison, so "EFI2\x" is not taken for a child of
            // "EFI". The root has an empty name and accepts every path.
            if (!dir.empty() && path.compare(0, dir.size() + 1, dir + u"\\") != 0) return;
            const std::u16string rest = dir.empty() ? path : path.substr(dir.size() + 1);
            // Only the first part below the directory is an entry. For "EFI\BOOT\a.efi" in "EFI"
            // the rest is "BOOT\a.efi" and the entry is "BOOT".
            const size_t cut = rest.find(u'\\');
            if (rest.empty()) return;
            // Something below a name makes it a directory, even if the volume does not list it as
            // one. The |= keeps that answer when the same name comes up again. With no separator,
            // cut is npos and substr takes the whole rest.
            entries[rest.substr(0, cut)] |= directory || cut != std::u16string::npos;
        };
        for (const auto& [path, data] : v.files) add(path, false);
        for (const auto& path : v.directories) add(path, true);
        return {entries.begin(), entries.end()};
    }
    // A directory need not be listed: a file "EFI\BOOT\a.efi" is enough to make both "EFI" and
    // "EFI\BOOT" exist. The empty path is the root and always exists, even on an empty volume.
    static bool is_directory(const fake_volume& v, const std::u16string& path) {
        if (path.empty() || v.directories.count(path) != 0) return true;
        for (const auto& [file, data] : v.files) {
            if (file.compare(0, path.size() + 1, path + u"\\") == 0) return true;
        }
        for (const auto& d : v.directories) {
            if (d.compare(0, path.size() + 1, path + u"\\") == 0) return true;
        }
        return false;
    }
    static EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
        FAKE_PROTOCOL_GATE(fs_open_volume);
        // Each call opens a root of its own, with its own read position, that the caller has to
        // close.
        auto* v = owner_of(fw.volumes(), self);
        if (v == nullptr || root == nullptr) return EFI_INVALID_PARAMETER;
        *root = &new_file(fw, v, true, u"")->protocol;
        return EFI_SUCCESS;
    }
    // Paths are taken from the root, whichever directory Open is called on.
    static EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** out, CHAR16* name,
                                       UINT64 mode, UINT64) {
        FAKE_PROTOCOL_GATE(file_open);
        auto* f = owner_of(fw.files(), self);
        if (f == nullptr || out == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
        // The volume is read-only, so a mode with the write or create bit set is refused before
        // the name is looked at or logged.
        if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
        std::u16string path(name);
        // Logged as the caller wrote it, before separators are stripped, and also when the open
        // then fails.
        f->volume->opened.push_back(path);
        while (!path.empty() && path[0] == u'\\') path.erase(0, 1);
        // Files are looked up while trailing separators are still there, so "a.txt\" does not open
        // the file "a.txt". "\EFI\" fails here too, then loses its last separator and opens as the
        // directory "EFI".
        if (f->volume->files.count(path) != 0) {
            *out = &new_file(fw, f->volume, false, path)->protocol;
            return EFI_SUCCESS;
        }
        while (!path.empty() && path.back() == u'\\') path.pop_back();
        // A path of separators alone is empty by now and opens the root.
        if (!is_directory(*f->volume, path)) return EFI_NOT_FOUND;
        *out = &new_file(fw, f->volume, true, path)->protocol;
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL* self) {
        FAKE_PROTOCOL_GATE(file_close);
        auto& files = fw.files();
        // Searches by hand because owner_of gives no iterator to erase with. Erasing destroys the
        // fake_file, so the caller's pointer is dead afterwards.
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (&(*it)->protocol == self) {
                --(*it)->volume->open_files;
                files.erase(it);
                return EFI_SUCCESS;
            }
        }
        // Reached when `self` is not in the list, for example on a second Close, and recorded so
        // that the test can notice it.
        fw.record_error("Close of a file that is not open");
        return EFI_INVALID_PARAMETER;
    }
    // The information record of the file `f`, its name the last part of
    // its path.
    static std::vector<uint8_t> file_info(const fake_file& f) {
        const size_t cut = f.name.rfind(u'\\');
        const std::u16string own = cut == std::u16string::npos ? f.name : f.name.substr(cut + 1);
        // The name takes 2 bytes per character plus a terminator, so "a.efi" adds 12 bytes to the
        // fixed part. The vector starts zeroed, and that supplies the terminator.
        std::vector<uint8_t> bytes(EFI_FILE_INFO_FIXED_SIZE + (own.size() + 1) * 2, 0);
        EFI_FILE_INFO info{};
        info.Size = bytes.size();
        // For a file the path must be in volume->files. Entries from directory_read keep to this:
        // a name is marked as a file only when its full path is a key there.
        info.FileSize = f.is_directory ? f.volume->directory_size : f.volume->files.at(f.name).size();
        info.PhysicalSize = info.FileSize;
        info.Attribute = f.is_directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
        // Only the fixed part is copied, since the name begins right after it and not at sizeof
        // info.
        memcpy(bytes.data(), &info, EFI_FILE_INFO_FIXED_SIZE);
        memcpy(bytes.data() + EFI_FILE_INFO_FIXED_SIZE, own.c_str(), own.size() * 2);
        return bytes;
    }
    static EFI_STATUS EFIAPI directory_read(fake_firmware& fw, fake_file* f, UINTN* size, VOID* buffer) {
        // The list is built anew on each read and the position is an index into it, so adding or
        // removing files between reads can skip or repeat entries.
        const auto entries = directory_entries(*f->volume, f->name);
        // Success with a size of 0 is how a directory read reports that there are no more entries.
        if (f->position >= entries.size()) {
            *size = 0;
            return EFI_SUCCESS;
        }
        const auto& [name, directory] = entries[f->position];
        // A temporary used only to fill in the record. It is built without new_file, so it is
        // neither in the list of open files nor counted in open_files. Its name is the full path
        // because file_info looks files up by it.
        fake_file entry{{}, f->volume, directory, f->name.empty() ? name : f->name + u"\\" + name};
        const std::vector<uint8_t> record = file_info(entry);
        // Tested before the buffer, so a null buffer with size 0 is a valid probe. The position
        // does not move, and a retry gets the same entry.
        if (*size < record.size()) {
            *size = record.size();
            return EFI_BUFFER_TOO_SMALL;
        }
        if (buffer == nullptr) return EFI_INVALID_PARAMETER;
        // The record holds 64-bit fields, which the caller will read in place. The misalignment is
        // noted for the test and the read still succeeds.
        if (reinterpret_cast<uintptr_t>(buffer) % 8 != 0) {
            fw.record_error("directory entry read to an address that is not 8-byte aligned");
        }
        memcpy(buffer, record.data(), record.size());
        *size = record.size();
        ++f->position;
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
        FAKE_PROTOCOL_GATE(file_read);
        auto* f = owner_of(fw.files(), self);
        if (f == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
        if (f->is_directory) return directory_read(fw, f, size, buffer);
        const auto& data = f->volume->files.at(f->name);
        // Counts as 0 at or past the end, where the subtraction would wrap to a huge value.
        uint64_t left = data.size() > f->position ? data.size() - f->position : 0;
        // max_read caps a single read, to make callers loop. With 10 bytes and a cap of 4,
        // requests for 8 return 4, 4, 2 and then 0, and the 0 means end of file.
        UINTN n = static_cast<UINTN>(std::min<uint64_t>({*size, left, f->volume->max_read}));
        if (n != 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
        if (n != 0) memcpy(buffer, data.data() + f->position, n);
        f->position += n;
        *size = n;
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                                           VOID* buffer) {
        FAKE_PROTOCOL_GATE(file_get_info);
        auto* f = owner_of(fw.files(), self);
        if (f == nullptr || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
        // File information is the only kind offered, so a query for volume information, for
        // instance, is unsupported.
        if (!efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
        const std::vector<uint8_t> record = file_info(*f);
        // A caller may probe with size 0 and no buffer: the needed size is set before the buffer
        // is checked.
        if (*size < record.size()) {
            *size = record.size();
            return EFI_BUFFER_TOO_SMALL;
        }
        if (buffer == nullptr) return EFI_INVALID_PARAMETER;
        memcpy(buffer, record.data(), record.size());
        *size = record.size();
        return EFI_SUCCESS;
    }

    // Device path from text: the answers come from a table the test fills.
    // As in real firmware, the path returned is a pool block of its own,
    // which the caller gives back with FreePool; no pool, no path.
    static EFI_DEVICE_PATH_PROTOCOL* EFIAPI text_to_path(const CHAR16* text) {
        // The gate is written out here because FAKE_PROTOCOL_GATE returns a status, while this
        // function returns a pointer. A faulted call therefore looks like text that could not be
        // converted.
        fake_firmware& fw = fake_firmware::current();
        if (fw.enter(service::device_path_from_text, false)) return nullptr;
        if (text == nullptr) return nullptr;
        auto it = fw.text_paths().find(std::u16string(text));
        if (it == fw.text_paths().end()) return nullptr;
        void* block = nullptr;
        // Allocated through the boot services table like any other caller's block.
        if (fw.boot_services().AllocatePool(EfiBootServicesData, it->second.size(), &block) != EFI_SUCCESS) {
            return nullptr;
        }
        memcpy(block, it->second.data(), it->second.size());
        return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(block);
    }
    // Shares the table and the counter with text_to_path, so the answer is whatever bytes the test
    // stored for the text, and a fault on device_path_from_text hits both.
    static EFI_DEVICE_PATH_PROTOCOL* EFIAPI text_to_node(const CHAR16* text) { return text_to_path(text); }

    // Graphics output.
    static EFI_STATUS EFIAPI gop_query(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number, UINTN* size,
                                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
        FAKE_PROTOCOL_GATE(gop_query_mode);
        auto* g = owner_of(fw.gops(), self);
        // Mode numbers run from 0 to modes.size() - 1. A number outside that range is refused and
        // not logged.
        if (g == nullptr || size == nullptr || info == nullptr || number >= g->modes.size()) {
            return EFI_INVALID_PARAMETER;
        }
        // Logged before query_fails is looked at, so a test sees that the caller did try a failing
        // mode.
        g->query_mode_calls.push_back(number);
        const graphics_mode& m = g->modes[number];
        if (m.query_fails) return EFI_DEVICE_ERROR;
        // The caller frees the block with FreePool, so it comes from the pool.
        void* block = nullptr;
        // If the pool is exhausted its status is passed on and *size and *info keep their old
        // values.
        EFI_STATUS status = fw.boot_services().AllocatePool(EfiBootServicesData, sizeof **info, &block);
        if (status != EFI_SUCCESS) return status;
        auto* out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
        *out = mode_info(m);
        *size = sizeof *out;
        *info = out;
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI gop_set(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number) {
        FAKE_PROTOCOL_GATE(gop_set_mode);
        auto* g = owner_of(fw.gops(), self);
        if (g == nullptr) return EFI_INVALID_PARAMETER;
        // Logged before the range check, so attempts to set a mode that does not exist are visible
        // too.
        g->set_mode_calls.push_back(number);
        if (number >= g->modes.size()) return EFI_UNSUPPORTED;
        g->mode.Mode = number;
        // protocol.Mode->Info points at this same structure, so the caller sees the new resolution
        // without fetching the pointer again. Mode and info must change together.
        g->info = mode_info(g->modes[number]);
        return EFI_SUCCESS;
    }
    static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(const graphics_mode& m) {
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION i{};
        i.HorizontalResolution = m.width;
        i.VerticalResolution = m.height;
        i.PixelFormat = m.format;
        i.PixelInformation = m.masks;
        i.PixelsPerScanLine = m.pixels_per_line;
        return i;
    }

    // PCI I/O.
    static EFI_STATUS EFIAPI pci_config(EFI_PCI_IO_PROTOCOL* self, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                        UINT32 offset, UINTN count, VOID* buffer) {
        fake_firmware& fw = fake_firmware::current();
        auto* p = owner_of(fw.pcis(), self);
        // Only the plain 8, 16 and 32-bit widths are modelled. The 64-bit, FIFO and fill widths
        // have higher values and are refused.
        if (p == nullptr || buffer == nullptr || width > EfiPciIoWidthUint32) return EFI_INVALID_PARAMETER;
        if (write ? p->write_fails : p->read_fails) return EFI_DEVICE_ERROR;
        // The width values 0, 1 and 2 stand for 1, 2 and 4 bytes, so a count of 2 at 16 bits moves
        // 4 bytes.
        UINTN bytes = (UINTN{1} << width) * count;
        // An access that would run past the modelled configuration space is refused as a whole and
        // changes nothing.
        if (offset + bytes > sizeof p->config) return EFI_UNSUPPORTED;
        if (write) {
            // The written bytes land in config, so a later read returns them.
            memcpy(p->config + offset, buffer, bytes);
            // One entry is logged per call, holding at most the first 4 bytes. Starting from 0
            // keeps the unused upper bytes clear, so a 16-bit write of 0x0007 is logged as 7.
            uint32_t value = 0;
            memcpy(&value, buffer, std::min<UINTN>(bytes, 4));
            p->writes.push_back({offset, value});
        } else {
            memcpy(buffer, p->config + offset, bytes);
        }
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI pci_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                      UINTN count, VOID* buffer) {
        // The gate declares fw, which is not needed here; pci_config fetches the firmware itself.
        FAKE_PROTOCOL_GATE(pci_read);
        (void)fw;
        return pci_config(self, false, width, offset, count, buffer);
    }
    static EFI_STATUS EFIAPI pci_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                       UINTN count, VOID* buffer) {
        FAKE_PROTOCOL_GATE(pci_write);
        (void)fw;
        return pci_config(self, true, width, offset, count, buffer);
    }
    static EFI_STATUS EFIAPI pci_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                                          UINTN* function) {
        FAKE_PROTOCOL_GATE(pci_get_location);
        auto* p = owner_of(fw.pcis(), self);
        // All four outputs are required, and they are checked before location_fails, so a failing
        // device still rejects null pointers.
        if (p == nullptr || segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
            return EFI_INVALID_PARAMETER;
        }
        if (p->location_fails) return EFI_DEVICE_ERROR;
        *segment = p->segment;
        *bus = p->bus;
        *device = p->device;
        *function = p->function;
        return EFI_SUCCESS;
    }

    // Memory attributes.
    static EFI_STATUS EFIAPI attr_get(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                      UINT64* attributes) {
        FAKE_PROTOCOL_GATE(memory_attribute_get);
        auto* m = owner_of(fw.memory_attributes(), self);
        if (m == nullptr || attributes == nullptr) return EFI_INVALID_PARAMETER;
        // The answer does not depend on the range: each query returns the same attributes field.
        // The 0 fills the slot that holds the attributes of a set or clear.
        m->calls.push_back({service::memory_attribute_get, base, length, 0});
        *attributes = m->attributes;
        return EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI attr_set(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                      UINT64 attributes) {
        FAKE_PROTOCOL_GATE(memory_attribute_set);
        auto* m = owner_of(fw.memory_attributes(), self);
        if (m == nullptr) return EFI_INVALID_PARAMETER;
        // Set and clear are only logged and do not alter what attr_get returns. An empty range is
        // logged before it is refused, so a test can find the bad call.
        m->calls.push_back({service::memory_attribute_set, base, length, attributes});
        return length == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    }
    static EFI_STATUS EFIAPI attr_clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base,
                                        UINT64 length, UINT64 attributes) {
        FAKE_PROTOCOL_GATE(memory_attribute_clear);
        auto* m = owner_of(fw.memory_attributes(), self);
        if (m == nullptr) return EFI_INVALID_PARAMETER;
        m->calls.push_back({service::memory_attribute_clear, base, length, attributes});
        return length == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    }
};

using pt = protocol_trampolines;

// The add functions for fakes build the object on the heap, install the address of its protocol
// member and then move the unique_ptr into a list. The move does not relocate the object, so the
// installed address and the returned reference both stay good while the list keeps the entry.
fake_tcg2& fake_firmware::add_tcg2() {
    auto t = std::make_unique<fake_tcg2>();
    t->protocol = {};
    t->protocol.GetEventLog = pt::tcg2_get_event_log;
    t->protocol.HashLogExtendEvent = pt::tcg2_hash;
    install_protocol(create_handle(), EFI_TCG2_PROTOCOL_GUID, &t->protocol);
    tcg2_.push_back(std::move(t));
    return *tcg2_.back();
}

fake_cc& fake_firmware::add_cc() {
    auto c = std::make_unique<fake_cc>();
    c->protocol = {};
    c->protocol.GetEventLog = pt::cc_get_event_log;
    c->protocol.HashLogExtendEvent = pt::cc_hash;
    c->protocol.MapPcrToMrIndex = pt::cc_map;
    // A typical guest layout: PCR 0 on MR 0, 1 and 7 on 1, 2 to 6 on 2, 8 to
    // 15 on 3.
    c->pcr_to_mr[0] = 0;
    c->pcr_to_mr[1] = 1;
    c->pcr_to_mr[7] = 1;
    for (uint32_t p = 2; p <= 6; ++p) c->pcr_to_mr[p] = 2;
    // PCRs from 16 up have no entry, so cc_map answers EFI_INVALID_PARAMETER for them unless a
    // test adds one.
    for (uint32_t p = 8; p <= 15; ++p) c->pcr_to_mr[p] = 3;
    install_protocol(create_handle(), EFI_CC_MEASUREMENT_PROTOCOL_GUID, &c->protocol);
    cc_.push_back(std::move(c));
    return *cc_.back();
}

fake_rng& fake_firmware::add_rng() {
    auto r = std::make_unique<fake_rng>();
    r->protocol = {};
    r->protocol.GetInfo = pt::rng_get_info;
    r->protocol.GetRNG = pt::rng_get_rng;
    install_protocol(create_handle(), EFI_RNG_PROTOCOL_GUID, &r->protocol);
    rng_.push_back(std::move(r));
    return *rng_.back();
}

fake_load_file2& fake_firmware::add_load_file2(std::vector<uint8_t> device_path, std::vector<uint8_t> data) {
    auto l = std::make_unique<fake_load_file2>();
    l->protocol.LoadFile = pt::load_file;
    l->data = std::move(data);
    // The device path and LoadFile2 go on one handle, because a loader finds the handle by its
    // path and then asks that same handle for the protocol.
    EFI_HANDLE h = create_handle();
    set_device_path(h, std::move(device_path));
    install_protocol(h, EFI_LOAD_FILE2_PROTOCOL_GUID, &l->protocol);
    load_file2_.push_back(std::move(l));
    return *load_file2_.back();
}

// The caller supplies the handle, so a volume can share it with other protocols, such as a device
// path.
fake_volume& fake_firmware::add_volume(EFI_HANDLE handle) {
    auto v = std::make_unique<fake_volume>();
    v->protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
    v->protocol.OpenVolume = pt::open_volume;
    install_protocol(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &v->protocol);
    volumes_.push_back(std::move(v));
    return *volumes_.back();
}

void fake_firmware::add_text_device_path(const std::u16string& text, std::vector<uint8_t> path) {
    // There is one converter for all texts, so it is installed on the first call only. If this is
    // never called, the protocol is absent and code under test has to cope without it.
    if (!device_path_from_text_installed_) {
        device_path_from_text_.ConvertTextToDeviceNode = pt::text_to_node;
        device_path_from_text_.ConvertTextToDevicePath = pt::text_to_path;
        install_protocol(create_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &device_path_from_text_);
        device_path_from_text_installed_ = true;
    }
    // Adding the same text again replaces its path.
    text_paths_[text] = std::move(path);
}

fake_gop& fake_firmware::add_graphics_output(std::vector<graphics_mode> modes, uint32_t current,
                                             EFI_PHYSICAL_ADDRESS frame_buffer, bool console_device) {
    auto g = std::make_unique<fake_gop>();
    g->protocol = {};
    g->protocol.QueryMode = pt::gop_query;
    g->protocol.SetMode = pt::gop_set;
    // The protocol points at mode, and mode at info, all inside one heap object, so the pointers
    // survive the move into gops_.
    g->protocol.Mode = &g->mode;
    g->modes = std::move(modes);
    g->mode = {};
    // A count and not the highest number: with 3 modes MaxMode is 3 and the valid numbers are 0 to
    // 2.
    g->mode.MaxMode = static_cast<UINT32>(g->modes.size());
    g->mode.Mode = current;
    g->mode.Info = &g->info;
    g->mode.SizeOfInfo = sizeof g->info;
    g->mode.FrameBufferBase = frame_buffer;
    // A current mode outside the list is allowed and gives zeroed information, while mode.Mode
    // still reports the number passed in.
    g->info = current < g->modes.size() ? pt::mode_info(g->modes[current]) : EFI_GRAPHICS_OUTPUT_MODE_INFORMATION{};
    g->handle = create_handle();
    install_protocol(g->handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &g->protocol);
    // A marker with no interface behind it; only its presence on the handle counts.
    if (console_device) install_protocol(g->handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
    gops_.push_back(std::move(g));
    return *gops_.back();
}

fake_pci& fake_firmware::add_pci_device(UINTN bus, UINTN device, UINTN function, uint16_t class_code,
                                        uint16_t command) {
    auto p = std::make_unique<fake_pci>();
    p->protocol = {};
    p->protocol.Pci.Read = pt::pci_read;
    p->protocol.Pci.Write = pt::pci_write;
    p->protocol.GetLocation = pt::pci_location;
    memset(p->config, 0, sizeof p->config);
    // Configuration space is little-endian, so the low byte comes first: a command of 0x0102 is
    // stored as 02 01. The class code below follows the same order.
    p->config[PCI_COMMAND_OFFSET] = static_cast<uint8_t>(command);
    p->config[PCI_COMMAND_OFFSET + 1] = static_cast<uint8_t>(command >> 8);
    p->config[PCI_CLASS_DEVICE_OFFSET] = static_cast<uint8_t>(class_code);
    p->config[PCI_CLASS_DEVICE_OFFSET + 1] = static_cast<uint8_t>(class_code >> 8);
    p->segment = 0;
    p->bus = bus;
    p->device = device;
    p->function = function;
    p->handle = create_handle();
    install_protocol(p->handle, EFI_PCI_IO_PROTOCOL_GUID, &p->protocol);
    pcis_.push_back(std::move(p));
    return *pcis_.back();
}

fake_memory_attribute& fake_firmware::add_memory_attribute() {
    auto m = std::make_unique<fake_memory_attribute>();
    m->protocol.GetMemoryAttributes = pt::attr_get;
    m->protocol.SetMemoryAttributes = pt::attr_set;
    m->protocol.ClearMemoryAttributes = pt::attr_clear;
    install_protocol(create_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &m->protocol);
    memory_attributes_.push_back(std::move(m));
    return *memory_attributes_.back();
}

// ---- Device-path helpers ----

namespace {

// Builds one node: type, subtype, a 16-bit little-endian length, then the payload. The length
// includes the 4 header bytes, so a 16-byte payload gives 20, stored as 14 00. The payload may be
// at most 65531 bytes for the length to fit.
std::vector<uint8_t> node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& payload) {
    size_t length = 4 + payload.size();
    std::vector<uint8_t> n = {type, subtype, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    n.insert(n.end(), payload.begin(), payload.end());
    return n;
}

}  // namespace

// A full path must finish with this node. The other helpers return a single node without it, so
// the caller appends it with concat.
std::vector<uint8_t> device_path_end() { return node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}); }

std::vector<uint8_t> device_path_vendor_media(const EFI_GUID& guid) {
    const auto* g = reinterpret_cast<const uint8_t*>(&guid);
    // The GUID goes in as its 16 bytes in memory, which is the layout a device path uses.
    return node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, std::vector<uint8_t>(g, g + 16));
}

std::vector<uint8_t> device_path_file(const std::u16string& path) {
    std::vector<uint8_t> payload;
    // Each character becomes two bytes, low byte first, and two zero bytes end the string. A
    // two-character path gives 4 + 2 payload bytes and a node of 10.
    for (char16_t c : path) append_le16(payload, c);
    payload.push_back(0);
    payload.push_back(0);
    return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, payload);
}

// The payload is taken as it is, so its layout has to suit the subtype.
std::vector<uint8_t> device_path_hardware(uint8_t subtype, std::vector<uint8_t> payload) {
    return node(HARDWARE_DEVICE_PATH, subtype, payload);
}

// Takes `a` by value and returns the extended copy, so calls can be nested to chain nodes and the
// caller's vectors stay unchanged.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace fake_efi
