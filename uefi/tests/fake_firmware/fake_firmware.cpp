// The fake firmware's tables, gate, console, pool, configuration tables,
// handles, events and variables.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "fake_firmware_internal.h"
#include "lib/bytes.h"

namespace fake_efi {

namespace {

// Simulates UEFI firmware inside a host process, so boot code can call through ordinary service
// tables. The constructor fills those tables with static functions, which have no object pointer
// and reach the single live instance through g_current. Service calls pass enter, which counts and
// logs them, runs a hook and may supply an injected failure; the services then work on shared
// records of pool blocks, configuration tables, handles, events and variables. Time is a counter
// in 100 ns units that Stall and WaitForEvent advance, so no real waiting takes place.
fake_firmware* g_current = nullptr;

// service_name indexes this list with the enum value, so the order must follow the service enum
// exactly.
const char* const service_names[] = {
    "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
    "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent",
    "InstallProtocolInterface", "ReinstallProtocolInterface", "UninstallProtocolInterface", "HandleProtocol",
    "RegisterProtocolNotify", "LocateHandle", "LocateDevicePath", "InstallConfigurationTable", "LoadImage",
    "StartImage", "Exit", "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "Stall",
    "SetWatchdogTimer", "ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
    "OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
    "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces", "CalculateCrc32", "CopyMem",
    "SetMem", "CreateEventEx", "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap",
    "ConvertPointer", "GetVariable", "GetNextVariableName", "SetVariable", "GetNextHighMonotonicCount",
    "ResetSystem", "UpdateCapsule", "QueryCapsuleCapabilities", "QueryVariableInfo", "con_out_output_string",
    "con_in_read_key_stroke", "tcg2_get_event_log", "tcg2_hash_log_extend_event", "cc_get_event_log",
    "cc_hash_log_extend_event", "cc_map_pcr_to_mr_index", "rng_get_info", "rng_get_rng",
    "load_file2_load_file", "fs_open_volume", "file_open", "file_close", "file_read", "file_get_info",
    "device_path_from_text", "gop_query_mode", "gop_set_mode", "pci_read", "pci_write", "pci_get_location",
    "memory_attribute_get", "memory_attribute_set", "memory_attribute_clear",
};
// This catches a missing or extra name, but not two names in the wrong order.
static_assert(sizeof service_names / sizeof service_names[0] == static_cast<unsigned>(service::count));

const CHAR16 vendor_name[] = u"Kelvo fake firmware";

std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

}  // namespace

using impl = fake_firmware::implementation;

const char* service_name(service s) { return service_names[static_cast<unsigned>(s)]; }

// The table functions have no other way to find their state, so a call without an instance stops
// the process at once.
fake_firmware& fake_firmware::current() {
    if (g_current == nullptr) {
        fprintf(stderr, "fake firmware: called with no fake_firmware alive\n");
        abort();
    }
    return *g_current;
}

// The tables point at members of this object and g_current at the object itself, so it must stay
// at one address while in use.
fake_firmware::fake_firmware() {
    if (g_current != nullptr) {
        fprintf(stderr, "fake firmware: only one at a time\n");
        abort();
    }
    g_current = this;

    boot_services_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    // The major version sits in the upper 16 bits and ten times the minor in the lower: 2 and 70
    // mean UEFI 2.7.
    boot_services_.Hdr.Revision = (2u << 16) | 70u;
    boot_services_.Hdr.HeaderSize = sizeof boot_services_;
// Each use points a table member at the static function of the same name. The macro is defined
// again below because the runtime services go into another table.
#define FAKE_SET(name) boot_services_.name = impl::name
    FAKE_SET(RaiseTPL); FAKE_SET(RestoreTPL); FAKE_SET(AllocatePages); FAKE_SET(FreePages);
    FAKE_SET(GetMemoryMap); FAKE_SET(AllocatePool); FAKE_SET(FreePool); FAKE_SET(CreateEvent);
    FAKE_SET(SetTimer); FAKE_SET(WaitForEvent); FAKE_SET(SignalEvent); FAKE_SET(CloseEvent);
    FAKE_SET(CheckEvent); FAKE_SET(InstallProtocolInterface); FAKE_SET(ReinstallProtocolInterface);
    FAKE_SET(UninstallProtocolInterface); FAKE_SET(HandleProtocol); FAKE_SET(RegisterProtocolNotify);
    FAKE_SET(LocateHandle); FAKE_SET(LocateDevicePath); FAKE_SET(InstallConfigurationTable);
    FAKE_SET(LoadImage); FAKE_SET(StartImage); FAKE_SET(Exit); FAKE_SET(UnloadImage);
    FAKE_SET(ExitBootServices); FAKE_SET(GetNextMonotonicCount); FAKE_SET(Stall); FAKE_SET(SetWatchdogTimer);
    FAKE_SET(ConnectController); FAKE_SET(DisconnectController); FAKE_SET(OpenProtocol);
    FAKE_SET(CloseProtocol); FAKE_SET(OpenProtocolInformation); FAKE_SET(ProtocolsPerHandle);
    FAKE_SET(LocateHandleBuffer); FAKE_SET(LocateProtocol); FAKE_SET(InstallMultipleProtocolInterfaces);
    FAKE_SET(UninstallMultipleProtocolInterfaces); FAKE_SET(CalculateCrc32); FAKE_SET(CopyMem);
    FAKE_SET(SetMem); FAKE_SET(CreateEventEx);
#undef FAKE_SET

    runtime_services_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
    runtime_services_.Hdr.Revision = (2u << 16) | 70u;
    runtime_services_.Hdr.HeaderSize = sizeof runtime_services_;
#define FAKE_SET(name) runtime_services_.name = impl::name
    FAKE_SET(GetTime); FAKE_SET(SetTime); FAKE_SET(GetWakeupTime); FAKE_SET(SetWakeupTime);
    FAKE_SET(SetVirtualAddressMap); FAKE_SET(ConvertPointer); FAKE_SET(GetVariable);
    FAKE_SET(GetNextVariableName); FAKE_SET(SetVariable); FAKE_SET(GetNextHighMonotonicCount);
    FAKE_SET(ResetSystem); FAKE_SET(UpdateCapsule); FAKE_SET(QueryCapsuleCapabilities);
    FAKE_SET(QueryVariableInfo);
#undef FAKE_SET

    con_out_.OutputString = impl::OutputString;
    con_out_.Mode = &con_out_mode_;
    con_in_.ReadKeyStroke = impl::ReadKeyStroke;
    // The key event lives in events_ like the others, so the lookup in WaitForEvent accepts it,
    // but its state comes from the key queue and not from its own flag.
    auto key = std::make_unique<event_record>();
    key->type = EVT_NOTIFY_WAIT;
    // The raw pointer has to be taken before the move, which leaves key empty.
    key_event_ = key.get();
    events_[key_event_] = std::move(key);
    con_in_.WaitForKey = key_event_;

    system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    system_table_.Hdr.Revision = (2u << 16) | 70u;
    system_table_.Hdr.HeaderSize = sizeof system_table_;
    system_table_.FirmwareVendor = const_cast<CHAR16*>(vendor_name);
    system_table_.FirmwareRevision = 0x10000;
    system_table_.ConsoleInHandle = create_handle();
    system_table_.ConIn = &con_in_;
    system_table_.ConsoleOutHandle = create_handle();
    system_table_.ConOut = &con_out_;
    // Standard error shares the console's handle and protocol, so error text ends up in the same
    // console record.
    system_table_.StandardErrorHandle = system_table_.ConsoleOutHandle;
    system_table_.StdErr = &con_out_;
    system_table_.RuntimeServices = &runtime_services_;
    system_table_.BootServices = &boot_services_;
    system_table_.NumberOfTableEntries = 0;
    system_table_.ConfigurationTable = nullptr;

    image_handle_ = create_handle();
    loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    loaded_image_.SystemTable = &system_table_;
    loaded_image_.ImageCodeType = EfiLoaderCode;
    loaded_image_.ImageDataType = EfiLoaderData;
    install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
}

// Blocks in simulated physical space did not come from malloc, so they must not go to free; their
// memory goes with the mappings released afterwards.
fake_firmware::~fake_firmware() {
    for (auto& [address, block] : pools_) {
        if (!pool_in_physical_space_) free(address);
    }
    pools_.clear();
    for (auto& [address, size] : backing_) munmap_backing(address, size);
    g_current = nullptr;
}

void fake_firmware::enable_all() {
    for (bool& e : enabled_) e = true;
}

// Calls are numbered from 1 since construction, and a count of 0 means without end. With
// first_call 2 and count 3, calls 2, 3 and 4 fail and call 5 works again.
void fake_firmware::fail(service s, EFI_STATUS status, unsigned first_call, unsigned count) {
    faults_[static_cast<unsigned>(s)].push_back({status, first_call, count});
}

void fake_firmware::clear_faults(service s) { faults_[static_cast<unsigned>(s)].clear(); }

// A service has one hook; a later one replaces it, and an empty function removes it.
void fake_firmware::on_call(service s, std::function<void(unsigned)> hook) {
    hooks_[static_cast<unsigned>(s)] = std::move(hook);
}

// A returned status means the service must stop and hand it back; nullopt means it may go on. The
// call is counted and logged first, so refused calls show up in the totals too.
std::optional<EFI_STATUS> fake_firmware::enter(service s, bool boot_service) {
    unsigned i = static_cast<unsigned>(s);
    unsigned n = ++calls_[i];
    call_log_.push_back(s);
    // After the exit a boot service is refused before its hook and faults are looked at. Runtime
    // services pass false and carry on.
    if (boot_service && exited_) {
        record_error(std::string("boot service ") + service_name(s) + " called after ExitBootServices");
        return EFI_UNSUPPORTED;
    }
    // The hook runs before the faults are searched, so it can change the firmware's state or add a
    // fault that already hits this call.
    if (hooks_[i]) hooks_[i](n);
    // Where faults overlap, the one added first wins.
    for (const fault& f : faults_[i]) {
        if (n >= f.first_call && (f.count == 0 || n < f.first_call + f.count)) return f.status;
    }
    return std::nullopt;
}

// ---- Console ----

EFI_STATUS EFIAPI impl::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, CHAR16* text) {
    FAKE_PROTOCOL_GATE(con_out_output_string);
    // A wrong This pointer is recorded as an error, but the text is still kept, so a test sees
    // both.
    if (self != &fw.con_out_) fw.record_error("OutputString with a foreign This");
    if (text == nullptr) return EFI_INVALID_PARAMETER;
    fw.console_calls_.emplace_back(text);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
    FAKE_PROTOCOL_GATE(con_in_read_key_stroke);
    if (self != &fw.con_in_ || key == nullptr) return EFI_INVALID_PARAMETER;
    // Only the front key is examined, and it stays hidden until the clock reaches its time.
    if (fw.keys_.empty() || fw.keys_.front().at > fw.now_) return EFI_NOT_READY;
    *key = fw.keys_.front().key;
    fw.keys_.erase(fw.keys_.begin());
    return EFI_SUCCESS;
}

// Keys must be queued in order of time. After one at 50, a key at 10 cannot be read before 50,
// because it is not at the front.
void fake_firmware::queue_key(EFI_INPUT_KEY key, uint64_t at_100ns) { keys_.push_back({key, at_100ns}); }

std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            // Each half of a surrogate pair carries ten bits. For D83D DE00 this is 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            // The low half was used up with the high one and must not be decoded again.
            ++i;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character U+FFFD stands in for it.
            c = 0xfffd;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes hold 5 + 6 bits: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// The calls are joined before conversion, so a surrogate pair split over two OutputString calls
// still decodes as one character.
std::string fake_firmware::console_text() const {
    std::u16string all;
    for (const auto& c : console_calls_) all += c;
    return utf16_to_utf8(all);
}

// ---- Pool ----

EFI_STATUS EFIAPI impl::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    FAKE_GATE(AllocatePool, true);
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    // Types between the standard ones and 0x70000000 are reserved. From 0x70000000 up they belong
    // to OEMs and OS loaders and are accepted.
    if (type >= EfiMaxMemoryType && type < 0x70000000u) return EFI_INVALID_PARAMETER;
    // Requests above 1 GiB fail here, so a wild size does not reach the host's allocator.
    if (size > (UINTN{1} << 30)) return EFI_OUT_OF_RESOURCES;
    void* p;
    if (fw.pool_in_physical_space_) {
        // The size is rounded up to whole pages: 4097 bytes take 2 pages. A request for 0 bytes
        // still takes one, so it gets an address of its own.
        uint64_t pages = (size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
        if (pages == 0) pages = 1;
        uint64_t start;
        // Both steps must succeed: finding a free range and turning it from conventional memory
        // into the requested type.
        if (!find_free(fw, pages, 0x100000000ull, &start) || !carve(fw, start, pages, EfiConventionalMemory, type)) {
            return EFI_OUT_OF_RESOURCES;
        }
        p = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
    } else {
        // malloc(0) may return null, which would look like a failure, so one byte is requested
        // instead.
        p = malloc(size == 0 ? 1 : size);
        if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    }
    // The filler is not zero, so code that relies on cleared pool memory shows wrong values.
    memset(p, 0xaf, size);
    fw.pools_[p] = {p, type, size};
    // FreePool does not lower this total, so the difference between two readings is the number of
    // allocations made in between.
    ++fw.pool_allocations_;
    // An allocation changes the memory map, so a map key fetched earlier has to go stale. Freeing
    // does the same.
    bump_key(fw);
    *buffer = p;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::FreePool(VOID* buffer) {
    FAKE_GATE(FreePool, true);
    auto it = fw.pools_.find(buffer);
    // Null, a foreign pointer and a second free of the same block all end here; they are recorded
    // and never reach free().
    if (it == fw.pools_.end()) {
        fw.record_error("FreePool of " + hex(reinterpret_cast<uintptr_t>(buffer)) + ", no pool block");
        return EFI_INVALID_PARAMETER;
    }
    if (fw.pool_in_physical_space_) {
        uint64_t start = reinterpret_cast<uintptr_t>(buffer);
        // The page count must come out as it did in AllocatePool, or the wrong range is given
        // back: 5000 bytes are 2 pages in both places.
        uint64_t pages = (it->second.size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
        carve(fw, start, pages == 0 ? 1 : pages, it->second.type, EfiConventionalMemory);
    } else {
        free(buffer);
    }
    // The entry is erased last, because its size and type are needed above.
    fw.pools_.erase(it);
    bump_key(fw);
    return EFI_SUCCESS;
}

// Blocks still here at the end of a test were allocated and never freed.
std::vector<pool_block> fake_firmware::outstanding_pools() const {
    std::vector<pool_block> out;
    for (const auto& [address, block] : pools_) out.push_back(block);
    return out;
}

// ---- Configuration tables ----

EFI_STATUS EFIAPI impl::InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
    FAKE_GATE(InstallConfigurationTable, true);
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    auto& tables = fw.config_tables_;
    auto it = std::find_if(tables.begin(), tables.end(),
                           [&](const EFI_CONFIGURATION_TABLE& t) { return efi_guid_equal(t.VendorGuid, *guid); });
    // A null table removes the entry, and removing an absent one is an error. Otherwise an
    // existing entry is overwritten, so a GUID is not listed twice.
    if (table == nullptr) {
        if (it == tables.end()) return EFI_NOT_FOUND;
        tables.erase(it);
    } else if (it != tables.end()) {
        it->VendorTable = table;
    } else {
        tables.push_back({*guid, table});
    }
    // Growing the vector can move its storage, so the count and pointer in the system table are
    // renewed after each change. A ConfigurationTable pointer read earlier may no longer be valid.
    fw.system_table_.NumberOfTableEntries = tables.size();
    fw.system_table_.ConfigurationTable = tables.empty() ? nullptr : tables.data();
    bump_key(fw);
    return EFI_SUCCESS;
}

// This is the direct way in for test setup: it is not counted, cannot be made to fail and leaves
// the map key alone. Unlike the service, it stores a null table as an entry instead of removing
// one.
void fake_firmware::install_config_table(const EFI_GUID& guid, void* table) {
    auto it = std::find_if(config_tables_.begin(), config_tables_.end(),
                           [&](const EFI_CONFIGURATION_TABLE& t) { return efi_guid_equal(t.VendorGuid, guid); });
    if (it != config_tables_.end()) {
        it->VendorTable = table;
    } else {
        config_tables_.push_back({guid, table});
    }
    system_table_.NumberOfTableEntries = config_tables_.size();
    system_table_.ConfigurationTable = config_tables_.data();
}

// Null can mean that the GUID is absent or that it was stored with a null table.
void* fake_firmware::config_table(const EFI_GUID& guid) const {
    for (const auto& t : config_tables_) {
        if (efi_guid_equal(t.VendorGuid, guid)) return t.VendorTable;
    }
    return nullptr;
}

// ---- Handles and protocols ----

fake_firmware::handle_record* impl::handle(EFI_HANDLE h) {
    fake_firmware& fw = fake_firmware::current();
    // A handle is the address of its record. It is compared with the known records and not
    // dereferenced, so an invented handle yields null instead of a crash.
    for (auto& r : fw.handles_) {
        if (r.get() == h) return r.get();
    }
    return nullptr;
}

// Records are allocated one by one, so handles stay valid when handles_ grows.
EFI_HANDLE fake_firmware::create_handle() {
    handles_.push_back(std::make_unique<handle_record>());
    return handles_.back().get();
}

// The handle is cast without a check, so it must come from create_handle. Installing the same GUID
// again replaces the interface.
void fake_firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    auto* h = static_cast<handle_record*>(handle);
    for (auto& p : h->protocols) {
        if (efi_guid_equal(p.first, guid)) {
            p.second = interface;
            return;
        }
    }
    h->protocols.push_back({guid, interface});
}

void fake_firmware::set_device_path(EFI_HANDLE handle, std::vector<uint8_t> path) {
    auto* h = static_cast<handle_record*>(handle);
    // The record has to own the bytes before their address is installed, because the protocol
    // interface points straight into them.
    h->device_path = std::move(path);
    install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, h->device_path.data());
}

// No terminating zero is added: u"ab" becomes the four bytes 61 00 62 00. Tests that need other
// layouts pass raw bytes to set_load_options_bytes.
void fake_firmware::set_load_options(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) append_le16(bytes, c);
    set_load_options_bytes(std::move(bytes));
}

void fake_firmware::set_load_options_bytes(std::vector<uint8_t> bytes) {
    load_options_ = std::move(bytes);
    // The size is in bytes, not characters. Empty options give a null pointer with size 0.
    loaded_image_.LoadOptionsSize = static_cast<UINT32>(load_options_.size());
    loaded_image_.LoadOptions = load_options_.empty() ? nullptr : load_options_.data();
}

EFI_STATUS EFIAPI impl::HandleProtocol(EFI_HANDLE h, const EFI_GUID* guid, VOID** interface) {
    FAKE_GATE(HandleProtocol, true);
    auto* r = handle(h);
    if (r == nullptr || guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
    for (auto& p : r->protocols) {
        if (efi_guid_equal(p.first, *guid)) {
            *interface = p.second;
            return EFI_SUCCESS;
        }
    }
    // On a miss *interface keeps its old value, whereas LocateProtocol sets it to null.
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI impl::OpenProtocol(EFI_HANDLE h, const EFI_GUID* guid, VOID** interface, EFI_HANDLE,
                                     EFI_HANDLE, UINT32) {
    FAKE_GATE(OpenProtocol, true);
    auto* r = handle(h);
    if (r == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
    for (auto& p : r->protocols) {
        if (efi_guid_equal(p.first, *guid)) {
            // A null interface only asks whether the protocol is present. Agent, controller and
            // attributes are ignored, and no record of the opening is kept.
            if (interface != nullptr) *interface = p.second;
            return EFI_SUCCESS;
        }
    }
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI impl::InstallProtocolInterface(EFI_HANDLE* h, const EFI_GUID* guid, EFI_INTERFACE_TYPE type,
                                                 VOID* interface) {
    FAKE_GATE(InstallProtocolInterface, true);
    if (h == nullptr || guid == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    // A null handle asks for a new one, which is written back to the caller. A non-null handle
    // must already be known.
    if (*h == nullptr) *h = fw.create_handle();
    if (handle(*h) == nullptr) return EFI_INVALID_PARAMETER;
    fw.install_protocol(*h, *guid, interface);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::UninstallProtocolInterface(EFI_HANDLE h, const EFI_GUID* guid, VOID* interface) {
    FAKE_GATE(UninstallProtocolInterface, true);
    auto* r = handle(h);
    if (r == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
    for (auto it = r->protocols.begin(); it != r->protocols.end(); ++it) {
        // GUID and interface pointer must both match, so a wrong pointer removes nothing. The
        // handle itself remains, even with no protocols left.
        if (efi_guid_equal(it->first, *guid) && it->second == interface) {
            r->protocols.erase(it);
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI impl::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID*, UINTN* size,
                                     EFI_HANDLE* buffer) {
    FAKE_GATE(LocateHandle, true);
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> found;
    for (auto& r : fw.handles_) {
        if (type == AllHandles) {
            found.push_back(r.get());
            continue;
        }
        if (type != ByProtocol || guid == nullptr) return EFI_INVALID_PARAMETER;
        for (auto& p : r->protocols) {
            if (efi_guid_equal(p.first, *guid)) {
                found.push_back(r.get());
                break;
            }
        }
    }
    if (found.empty()) return EFI_NOT_FOUND;
    UINTN needed = found.size() * sizeof(EFI_HANDLE);
    // The size is tested before the buffer, so a caller can probe with size 0 and a null buffer.
    // With three matches and 8-byte handles it learns 24 and calls again.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    memcpy(buffer, found.data(), needed);
    *size = needed;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::LocateProtocol(const EFI_GUID* guid, VOID*, VOID** interface) {
    FAKE_GATE(LocateProtocol, true);
    if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
    // Handles are searched in the order they were created, so the oldest one with the protocol
    // answers.
    for (auto& r : fw.handles_) {
        for (auto& p : r->protocols) {
            if (efi_guid_equal(p.first, *guid)) {
                *interface = p.second;
                return EFI_SUCCESS;
            }
        }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

namespace {

// Bytes of a device path up to, not including, its end node; 0 when the
// path has no end node within limit bytes.
size_t path_body_length(const uint8_t* p, size_t limit) {
    size_t at = 0;
    // A node starts with type, subtype and a 16-bit little-endian length that includes these four
    // bytes. A 12-byte node followed by an end node gives 12.
    while (at + 4 <= limit) {
        size_t length = load_le16(p + at + 2);
        if (p[at] == END_DEVICE_PATH_TYPE) return at;
        // A length below 4 cannot cover the node's own header, and a length of 0 would keep the
        // loop on the same node for ever.
        if (length < 4) return 0;
        at += length;
    }
    return 0;
}

}  // namespace

EFI_STATUS EFIAPI impl::LocateDevicePath(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                         EFI_HANDLE* device) {
    FAKE_GATE(LocateDevicePath, true);
    if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
    const auto* wanted = reinterpret_cast<const uint8_t*>(*path);
    // The caller gives no size for its path, so the scan is limited to 64 KiB.
    size_t wanted_body = path_body_length(wanted, 1 << 16);
    size_t best = 0;
    EFI_HANDLE best_handle = nullptr;
    for (auto& r : fw.handles_) {
        if (r->device_path.empty()) continue;
        bool has = false;
        for (auto& p : r->protocols) has = has || efi_guid_equal(p.first, *guid);
        if (!has) continue;
        size_t body = path_body_length(r->device_path.data(), r->device_path.size());
        // A handle's path matches when its nodes begin the wanted path; the
        // longest match wins (an empty body matches nothing).
        if (body == 0 || body > wanted_body || memcmp(r->device_path.data(), wanted, body) != 0) continue;
        // With bodies of 12 and 30 bytes that both begin the wanted path, the 30-byte one is
        // taken. On equal length the earlier handle stays.
        if (body > best) {
            best = body;
            best_handle = r.get();
        }
    }
    // On failure the caller's path and device are left as they were. On success the path moves
    // past the matched nodes, so a complete match leaves it at the end node.
    if (best_handle == nullptr) return EFI_NOT_FOUND;
    *device = best_handle;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(wanted + best));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::DisconnectController(EFI_HANDLE h, EFI_HANDLE, EFI_HANDLE) {
    FAKE_GATE(DisconnectController, true);
    if (handle(h) == nullptr) return EFI_INVALID_PARAMETER;
    // The handle is only noted for tests to inspect; its protocols stay installed.
    fw.disconnected_.push_back(h);
    return EFI_SUCCESS;
}

// ---- Events and time ----

bool impl::signaled(fake_firmware& fw, EFI_EVENT e) {
    // A key is signalled for as long as a due one waits in the queue, so there is no flag to
    // clear.
    if (e == fw.key_event_) return !fw.keys_.empty() && fw.keys_.front().at <= fw.now_;
    // at() throws for an unknown event, so callers check the event first.
    auto& r = *fw.events_.at(e);
    // Timers have no thread behind them; they are brought up to date when someone asks.
    if (r.timer_armed && r.deadline <= fw.now_) {
        r.signaled = true;
        if (r.period != 0) {
            // Only one period is added per query. With period 10 and a clock that jumps from 0 to
            // 35, the deadline goes 10, 20, 30, 40, so three consumed signals come out one after
            // the other.
            r.deadline += r.period;
        } else {
            r.timer_armed = false;
        }
    }
    return r.signaled;
}

EFI_STATUS EFIAPI impl::CreateEvent(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY notify, VOID*, EFI_EVENT* event) {
    FAKE_GATE(CreateEvent, true);
    if (event == nullptr) return EFI_INVALID_PARAMETER;
    // The callback must be given for these types, but it is not stored, so signalling an event
    // does not run it.
    if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 && notify == nullptr) return EFI_INVALID_PARAMETER;
    auto r = std::make_unique<event_record>();
    r->type = type;
    // The record's address is the event, and it has to be read before the move.
    EFI_EVENT e = r.get();
    fw.events_[e] = std::move(r);
    *event = e;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                                      const EFI_GUID*, EFI_EVENT* event) {
    // The work and the gate are those of CreateEvent, so the call is counted there and faults must
    // be set there. The event group is dropped.
    return CreateEvent(type, tpl, notify, const_cast<VOID*>(context), event);
}

EFI_STATUS EFIAPI impl::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time) {
    FAKE_GATE(SetTimer, true);
    auto it = fw.events_.find(event);
    // Only events created with EVT_TIMER can be armed, which also keeps the key event out.
    if (it == fw.events_.end() || (it->second->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
    auto& r = *it->second;
    switch (type) {
        // Cancelling stops future expiry, but a signal already raised remains until it is
        // consumed.
        case TimerCancel:
            r.timer_armed = false;
            return EFI_SUCCESS;
        case TimerRelative:
            r.timer_armed = true;
            // A relative time of 0 is due at once.
            r.deadline = fw.now_ + time;
            r.period = 0;
            return EFI_SUCCESS;
        case TimerPeriodic:
            r.timer_armed = true;
            // A period of 0 becomes one unit, because 0 in the record marks a one-shot timer.
            r.deadline = fw.now_ + (time == 0 ? 1 : time);
            r.period = time == 0 ? 1 : time;
            return EFI_SUCCESS;
        default:
            return EFI_INVALID_PARAMETER;
    }
}

EFI_STATUS EFIAPI impl::WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
    FAKE_GATE(WaitForEvent, true);
    if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    // Every event is checked before any waiting, so the at() lookups below cannot throw. The index
    // tells the caller which event was bad.
    for (UINTN i = 0; i < count; ++i) {
        if (fw.events_.count(events[i]) == 0) {
            *index = i;
            return EFI_INVALID_PARAMETER;
        }
    }
    // With a key due at 500 and a timer at 300, the first pass finds nothing, the clock jumps to
    // 300, and the second pass returns the timer's index.
    for (;;) {
        // When several events are ready, the lowest index wins and the others keep their signal.
        for (UINTN i = 0; i < count; ++i) {
            if (signaled(fw, events[i])) {
                // Reporting an event consumes its signal. The key event stays ready until
                // ReadKeyStroke takes the key away.
                if (events[i] != fw.key_event_) fw.events_.at(events[i])->signaled = false;
                *index = i;
                return EFI_SUCCESS;
            }
        }
        // Nothing yet: move the clock to the next thing that can happen.
        uint64_t next = UINT64_MAX;
        for (UINTN i = 0; i < count; ++i) {
            if (events[i] == fw.key_event_) {
                if (!fw.keys_.empty()) next = std::min(next, fw.keys_.front().at);
            } else {
                auto& r = *fw.events_.at(events[i]);
                if (r.timer_armed) next = std::min(next, r.deadline);
            }
        }
        // With no key queued and no timer armed, nothing could ever end the wait, so it is
        // reported instead of hanging the test.
        if (next == UINT64_MAX) {
            fw.record_error("WaitForEvent would wait forever");
            return EFI_UNSUPPORTED;
        }
        // The maximum keeps the clock from running backwards.
        fw.now_ = std::max(fw.now_, next);
    }
}

EFI_STATUS EFIAPI impl::SignalEvent(EFI_EVENT event) {
    FAKE_GATE(SignalEvent, true);
    auto it = fw.events_.find(event);
    if (it == fw.events_.end()) return EFI_INVALID_PARAMETER;
    // On the key event this flag has no effect, since signaled() looks at the queue instead.
    it->second->signaled = true;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::CheckEvent(EFI_EVENT event) {
    FAKE_GATE(CheckEvent, true);
    if (fw.events_.count(event) == 0) return EFI_INVALID_PARAMETER;
    // Asking does not move the clock, so a polling loop needs Stall or a wait to get anywhere. A
    // positive answer consumes the signal, as in WaitForEvent.
    if (!signaled(fw, event)) return EFI_NOT_READY;
    if (event != fw.key_event_) fw.events_.at(event)->signaled = false;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::CloseEvent(EFI_EVENT event) {
    FAKE_GATE(CloseEvent, true);
    // The key event belongs to the console and must outlive its users. A second close of the same
    // event is caught here as well.
    if (event == fw.key_event_ || fw.events_.count(event) == 0) {
        fw.record_error("CloseEvent of an event that is not open");
        return EFI_INVALID_PARAMETER;
    }
    fw.events_.erase(event);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::Stall(UINTN microseconds) {
    FAKE_GATE(Stall, true);
    // One microsecond is ten units, so 1000 become 10000. The value is widened first, because the
    // product could overflow a 32-bit UINTN.
    fw.now_ += static_cast<uint64_t>(microseconds) * 10;
    return EFI_SUCCESS;
}

size_t fake_firmware::open_events() const { return events_.size() - 1; }  // the key event is the console's

// ---- Variables ----

void fake_firmware::set_variable(const std::u16string& name, const EFI_GUID& vendor, UINT32 attributes,
                                 std::vector<uint8_t> data) {
    // Test setup writes directly, past the gate. Empty data or zero attributes are stored here,
    // while SetVariable would treat them as a deletion.
    variables_[{name, impl::guid_key(vendor)}] = {attributes, std::move(data)};
}

// The caller gets a copy. nullopt means no such variable, and an empty vector means one without
// data.
std::optional<std::vector<uint8_t>> fake_firmware::variable(const std::u16string& name,
                                                            const EFI_GUID& vendor) const {
    auto it = variables_.find({name, impl::guid_key(vendor)});
    if (it == variables_.end()) return std::nullopt;
    return it->second.data;
}

EFI_STATUS EFIAPI impl::GetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                                    VOID* data) {
    // Passing false marks a runtime service, which goes on working after ExitBootServices.
    FAKE_GATE(GetVariable, false);
    if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    auto it = fw.variables_.find({std::u16string(name), guid_key(*vendor)});
    if (it == fw.variables_.end()) return EFI_NOT_FOUND;
    const auto& v = it->second;
    // This test comes before the one for null data, so a probe with size 0 and no buffer learns
    // the size. The attributes are not written in that case.
    if (*size < v.data.size()) {
        *size = v.data.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
    // Empty data is skipped, because the caller's buffer may then be null, which memcpy does not
    // permit.
    if (!v.data.empty()) memcpy(data, v.data.data(), v.data.size());
    *size = v.data.size();
    if (attributes != nullptr) *attributes = v.attributes;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::SetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes, UINTN size,
                                    VOID* data) {
    FAKE_GATE(SetVariable, false);
    if (name == nullptr || vendor == nullptr || name[0] == 0) return EFI_INVALID_PARAMETER;
    auto key = std::make_pair(std::u16string(name), guid_key(*vendor));
    // Size 0 or attributes 0 deletes the variable, and deleting an absent one reports
    // EFI_NOT_FOUND.
    if (size == 0 || attributes == 0) {
        auto it = fw.variables_.find(key);
        if (it == fw.variables_.end()) return EFI_NOT_FOUND;
        fw.variables_.erase(it);
        return EFI_SUCCESS;
    }
    if (data == nullptr) return EFI_INVALID_PARAMETER;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A write replaces data and attributes together. The attribute bits are stored but not
    // interpreted.
    fw.variables_[key] = {attributes, std::vector<uint8_t>(bytes, bytes + size)};
    return EFI_SUCCESS;
}

// ---- Services with no model: counted, faultable, unsupported ----

#define FAKE_UNMODELLED(name, boot, params, ...) \
    EFI_STATUS EFIAPI impl::name params {       \
        FAKE_GATE(name, boot);                  \
        return EFI_UNSUPPORTED;                 \
    }

// The second argument tells boot services from runtime ones: after the exit LoadImage is recorded
// as an error, while GetTime merely returns EFI_UNSUPPORTED.
FAKE_UNMODELLED(ReinstallProtocolInterface, true, (EFI_HANDLE, const EFI_GUID*, VOID*, VOID*))
FAKE_UNMODELLED(RegisterProtocolNotify, true, (const EFI_GUID*, EFI_EVENT, VOID**))
FAKE_UNMODELLED(LoadImage, true, (BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*))
FAKE_UNMODELLED(StartImage, true, (EFI_HANDLE, UINTN*, CHAR16**))
FAKE_UNMODELLED(Exit, true, (EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*))
FAKE_UNMODELLED(UnloadImage, true, (EFI_HANDLE))
FAKE_UNMODELLED(GetNextMonotonicCount, true, (UINT64*))
FAKE_UNMODELLED(SetWatchdogTimer, true, (UINTN, UINT64, UINTN, CHAR16*))
FAKE_UNMODELLED(ConnectController, true, (EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN))
FAKE_UNMODELLED(CloseProtocol, true, (EFI_HANDLE, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE))
FAKE_UNMODELLED(OpenProtocolInformation, true,
                (EFI_HANDLE, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*))
FAKE_UNMODELLED(ProtocolsPerHandle, true, (EFI_HANDLE, EFI_GUID***, UINTN*))
FAKE_UNMODELLED(LocateHandleBuffer, true, (EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN*, EFI_HANDLE**))
FAKE_UNMODELLED(CalculateCrc32, true, (VOID*, UINTN, UINT32*))
FAKE_UNMODELLED(GetTime, false, (EFI_TIME*, EFI_TIME_CAPABILITIES*))
FAKE_UNMODELLED(SetTime, false, (EFI_TIME*))
FAKE_UNMODELLED(GetWakeupTime, false, (BOOLEAN*, BOOLEAN*, EFI_TIME*))
FAKE_UNMODELLED(SetWakeupTime, false, (BOOLEAN, EFI_TIME*))
FAKE_UNMODELLED(ConvertPointer, false, (UINTN, VOID**))
FAKE_UNMODELLED(GetNextVariableName, false, (UINTN*, CHAR16*, EFI_GUID*))
FAKE_UNMODELLED(GetNextHighMonotonicCount, false, (UINT32*))
FAKE_UNMODELLED(UpdateCapsule, false, (EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS))
FAKE_UNMODELLED(QueryCapsuleCapabilities, false, (EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*))
FAKE_UNMODELLED(QueryVariableInfo, false, (UINT32, UINT64*, UINT64*, UINT64*))
#undef FAKE_UNMODELLED

EFI_STATUS EFIAPI impl::InstallMultipleProtocolInterfaces(EFI_HANDLE*, ...) {
    FAKE_GATE(InstallMultipleProtocolInterfaces, true);
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI impl::UninstallMultipleProtocolInterfaces(EFI_HANDLE, ...) {
    FAKE_GATE(UninstallMultipleProtocolInterfaces, true);
    return EFI_UNSUPPORTED;
}

EFI_TPL EFIAPI impl::RaiseTPL(EFI_TPL tpl) {
    // The function returns a level and not a status, so an injected fault is counted but cannot be
    // reported. No level is tracked, and the requested one is handed back.
    fake_firmware::current().enter(service::RaiseTPL, true);
    return tpl;
}

VOID EFIAPI impl::RestoreTPL(EFI_TPL) { fake_firmware::current().enter(service::RestoreTPL, true); }

VOID EFIAPI impl::CopyMem(VOID* d, VOID* s, UINTN n) {
    // With no status to return, the result of enter is dropped and the copy is made in any case.
    // memmove is used because source and destination may overlap.
    fake_firmware::current().enter(service::CopyMem, true);
    memmove(d, s, n);
}

VOID EFIAPI impl::SetMem(VOID* d, UINTN n, UINT8 v) {
    fake_firmware::current().enter(service::SetMem, true);
    memset(d, v, n);
}

VOID EFIAPI impl::ResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID*) {
    fake_firmware::current().enter(service::ResetSystem, false);
    // Unlike a real reset this one returns, so the caller runs on and the recorded error is what
    // shows that it happened.
    fake_firmware::current().record_error("ResetSystem called");
}

}  // namespace fake_efi
