// A fake UEFI firmware for host tests of the stub.
//
// Use:
//     fake_efi::fake_firmware fw;          // one at a time; the stub's
//     fw.enable_all();                     // stub_system_table points at it
//     fw.add_memory(0x40000000, 0x8000);   // 128 MiB of conventional RAM
//     ... run stub code ...
//     EXPECT_EQ(fw.console_text(), "EFI stub: ...");
//     EXPECT_TRUE(fw.outstanding_pools().empty());
//     EXPECT_TRUE(fw.errors().empty());    // no misuse of the interface
//
// Every boot and runtime service answers EFI_UNSUPPORTED until a test gives
// it behaviour: enable(service) switches on the fake's model of that service
// (enable_all() all of them), or the test writes its own function into the
// table (boot_services(), runtime_services()). Every call, modelled or not,
// goes through the same gate, which counts it (calls(), call_log()), runs the
// test's before-call hook (on_call()) and applies fault injection: fail()
// makes the n-th call (or every call from the n-th on) answer a status
// without running the model. Protocol members that the fake models go
// through the gate too (service::tcg2_hash_log_extend_event and so on).
//
// Models:
// - Console: ConOut records every OutputString as UTF-16 (console_calls(),
//   console_text() as UTF-8); ConIn reads keys queued with queue_key(), and
//   its WaitForKey event is signalled once a key's arrival time has come.
// - Pool: AllocatePool hands out host heap blocks (so the sanitizers see
//   overruns), filled with 0xaf, not zero; FreePool of an unknown block is an
//   error. set_pool_in_physical_space() takes pool blocks from the simulated
//   RAM instead, for code that keeps 32-bit addresses of pool memory.
// - Memory: add_memory() describes the map in the order the test wants;
//   conventional ranges below 4 GiB are backed by host memory mapped at the
//   same address, so the stub can use the 32-bit addresses it is given.
//   AllocatePages (any, below a maximum, at an address) carves regions,
//   FreePages gives any allocated pages back; GetMemoryMap writes descriptors
//   at descriptor_size() (48 by default, above sizeof) with a map key that
//   changes on every allocation, free or table change; ExitBootServices
//   checks the key, and any boot service called after it is an error.
// - Configuration tables, handles with protocols and device paths
//   (HandleProtocol, LocateHandle, LocateProtocol, LocateDevicePath),
//   variables, events and timers over a virtual clock that WaitForEvent and
//   Stall advance.
// - Protocols installed by the add_*() helpers: TCG2 and CC measurement with
//   recorded events, RNG, LoadFile2, simple file systems with files and
//   directories, device path from text (a table of texts; each path handed
//   out is a pool block that the caller frees), graphics output with modes,
//   PCI I/O devices with configuration space, memory attributes.
//
// Not modelled: notification functions of events, driver binding, images.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "uefi/efi.h"

namespace fake_efi {

enum class service : unsigned {
    // Boot services, in table order.
    RaiseTPL, RestoreTPL, AllocatePages, FreePages, GetMemoryMap, AllocatePool, FreePool, CreateEvent, SetTimer,
    WaitForEvent, SignalEvent, CloseEvent, CheckEvent, InstallProtocolInterface, ReinstallProtocolInterface,
    UninstallProtocolInterface, HandleProtocol, RegisterProtocolNotify, LocateHandle, LocateDevicePath,
    InstallConfigurationTable, LoadImage, StartImage, Exit, UnloadImage, ExitBootServices, GetNextMonotonicCount,
    Stall, SetWatchdogTimer, ConnectController, DisconnectController, OpenProtocol, CloseProtocol,
    OpenProtocolInformation, ProtocolsPerHandle, LocateHandleBuffer, LocateProtocol,
    InstallMultipleProtocolInterfaces, UninstallMultipleProtocolInterfaces, CalculateCrc32, CopyMem, SetMem,
    CreateEventEx,
    // Runtime services, in table order.
    GetTime, SetTime, GetWakeupTime, SetWakeupTime, SetVirtualAddressMap, ConvertPointer, GetVariable,
    GetNextVariableName, SetVariable, GetNextHighMonotonicCount, ResetSystem, UpdateCapsule,
    QueryCapsuleCapabilities, QueryVariableInfo,
    // Protocol members the fake models.
    con_out_output_string, con_in_read_key_stroke, tcg2_get_event_log, tcg2_hash_log_extend_event,
    cc_get_event_log, cc_hash_log_extend_event, cc_map_pcr_to_mr_index, rng_get_info, rng_get_rng,
    load_file2_load_file, fs_open_volume, file_open, file_close, file_read, file_get_info,
    device_path_from_text, gop_query_mode, gop_set_mode, pci_read, pci_write, pci_get_location,
    memory_attribute_get, memory_attribute_set, memory_attribute_clear,
    count
};

const char* service_name(service s);

struct pool_block {
    void* address;
    EFI_MEMORY_TYPE type;
    size_t size;
};

struct page_range {
    uint64_t start;
    uint64_t pages;
    EFI_MEMORY_TYPE type;
};

struct memory_region {
    uint64_t start;
    uint64_t pages;
    EFI_MEMORY_TYPE type;
    uint64_t attribute;
    uint64_t virtual_start;
    unsigned origin;  // which add_memory() call it came from
};

// One HashLogExtendEvent seen by a measurement protocol.
struct measured_event {
    uint64_t flags;
    uint64_t data_address;
    uint64_t data_length;
    std::vector<uint8_t> event;  // the whole record, Size bytes
    std::vector<uint8_t> data;   // the hashed bytes
};

struct event_log_answer {
    EFI_STATUS status = EFI_UNSUPPORTED;
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    BOOLEAN truncated = 0;
};

struct fake_tcg2 {
    EFI_TCG2_PROTOCOL protocol;
    std::vector<measured_event> events;
    std::map<EFI_TCG2_EVENT_LOG_FORMAT, event_log_answer> event_logs;
    EFI_STATUS hash_status = EFI_SUCCESS;
};

struct fake_cc {
    EFI_CC_MEASUREMENT_PROTOCOL protocol;
    std::vector<measured_event> events;
    std::map<EFI_CC_EVENT_LOG_FORMAT, event_log_answer> event_logs;
    std::map<uint32_t, uint32_t> pcr_to_mr;  // PCRs not listed answer EFI_INVALID_PARAMETER
    std::vector<uint32_t> mapped_pcrs;
    EFI_STATUS hash_status = EFI_SUCCESS;
};

struct fake_rng {
    EFI_RNG_PROTOCOL protocol;
    bool raw_supported = true;
    bool default_supported = true;
    uint8_t next_byte = 0x11;  // bytes handed out count up from here
    struct request {
        bool raw;  // false: the default algorithm
        size_t length;
    };
    std::vector<request> requests;
};

struct fake_load_file2 {
    EFI_LOAD_FILE2_PROTOCOL protocol;
    std::vector<uint8_t> data;
    // What the size probe (NULL buffer) answers; EFI_BUFFER_TOO_SMALL as the
    // specification asks.
    EFI_STATUS probe_status = EFI_BUFFER_TOO_SMALL;
    std::vector<EFI_DEVICE_PATH_PROTOCOL*> file_paths;
};

struct fake_file;
// Files are named by their path without a leading "\"; the folders on
// those paths are the volume's directories (the root is ""), and
// `directories` adds empty ones. Open gives a directory as readily as a
// file: its GetInfo reports EFI_FILE_DIRECTORY and `directory_size` bytes
// (a cluster, as FAT does), and each Read returns one EFI_FILE_INFO record
// of its entries, as FAT does. A record asked for at an address that is not
// 8-byte aligned is an error: FAT writes it in place with 64-bit stores, and
// strict-alignment cores fault on them.
struct fake_volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    std::map<std::u16string, std::vector<uint8_t>> files;
    std::set<std::u16string> directories;
    uint64_t directory_size = 2048;
    size_t max_read = SIZE_MAX;                            // bytes one Read delivers at most
    std::vector<std::u16string> opened;                    // names passed to Open
    int open_files = 0;                                    // root included; 0 when all are closed
};

struct graphics_mode {
    uint32_t width;
    uint32_t height;
    EFI_GRAPHICS_PIXEL_FORMAT format;
    EFI_PIXEL_BITMASK masks;
    uint32_t pixels_per_line;
    bool query_fails = false;
};

struct fake_gop {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    std::vector<graphics_mode> modes;
    std::vector<uint32_t> set_mode_calls;
    std::vector<uint32_t> query_mode_calls;
    EFI_HANDLE handle;
};

struct fake_pci {
    EFI_PCI_IO_PROTOCOL protocol;
    uint8_t config[256];
    UINTN segment, bus, device, function;
    struct write {
        uint32_t offset;
        uint32_t value;
    };
    std::vector<write> writes;
    bool read_fails = false;
    bool write_fails = false;
    bool location_fails = false;
    EFI_HANDLE handle;
};

struct fake_memory_attribute {
    EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol;
    uint64_t attributes = 0;  // what GetMemoryAttributes reports
    struct call {
        service which;
        uint64_t base;
        uint64_t length;
        uint64_t attributes;
    };
    std::vector<call> calls;
};

struct fault {
    EFI_STATUS status;
    unsigned first_call;  // 1-based
    unsigned count;       // 0: every call from first_call on
};

class fake_firmware {
public:
    fake_firmware();
    ~fake_firmware();
    fake_firmware(const fake_firmware&) = delete;
    fake_firmware& operator=(const fake_firmware&) = delete;

    static fake_firmware& current();

    EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
    EFI_BOOT_SERVICES& boot_services() { return boot_services_; }
    EFI_RUNTIME_SERVICES& runtime_services() { return runtime_services_; }
    EFI_HANDLE image_handle() const { return image_handle_; }

    // Behaviour.
    void enable(service s) { enabled_[static_cast<unsigned>(s)] = true; }
    void enable_all();
    void fail(service s, EFI_STATUS status, unsigned first_call = 1, unsigned count = 0);
    void fail_once(service s, EFI_STATUS status, unsigned nth) { fail(s, status, nth, 1); }
    void clear_faults(service s);
    void on_call(service s, std::function<void(unsigned call_number)> hook);
    unsigned calls(service s) const { return calls_[static_cast<unsigned>(s)]; }
    const std::vector<service>& call_log() const { return call_log_; }
    // Misuse of the interface (unknown pool block, boot service after exit...).
    const std::vector<std::string>& errors() const { return errors_; }

    // Console.
    const std::vector<std::u16string>& console_calls() const { return console_calls_; }
    std::string console_text() const;  // all calls, UTF-8
    void clear_console() { console_calls_.clear(); }
    void remove_console_out() { system_table_.ConOut = nullptr; }
    void remove_console_in() { system_table_.ConIn = nullptr; }
    void queue_key(EFI_INPUT_KEY key, uint64_t at_100ns = 0);
    EFI_EVENT key_event() const { return key_event_; }

    // Pool.
    std::vector<pool_block> outstanding_pools() const;
    unsigned pool_allocations() const { return pool_allocations_; }
    void set_pool_in_physical_space(bool on) { pool_in_physical_space_ = on; }
    bool is_pool(const void* p) const { return pools_.count(const_cast<void*>(p)) != 0; }

    // Memory map and pages.
    void add_memory(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type = EfiConventionalMemory,
                    uint64_t attribute = EFI_MEMORY_WB, bool backed = true);
    const std::vector<memory_region>& memory_map() const { return map_; }
    std::vector<page_range> allocated_pages() const;
    void set_descriptor_size(UINTN size) { descriptor_size_ = size; }
    UINTN descriptor_size() const { return descriptor_size_; }
    UINTN map_key() const { return map_key_; }
    bool boot_services_exited() const { return exited_; }
    const std::vector<std::vector<uint8_t>>& virtual_maps() const { return virtual_maps_; }

    // Configuration tables.
    void install_config_table(const EFI_GUID& guid, void* table);
    void* config_table(const EFI_GUID& guid) const;
    size_t config_table_count() const { return config_tables_.size(); }

    // Handles and protocols.
    EFI_HANDLE create_handle();
    void install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
    void set_device_path(EFI_HANDLE handle, std::vector<uint8_t> path);
    const std::vector<EFI_HANDLE>& disconnected() const { return disconnected_; }

    // The image's own handle carries this loaded-image protocol.
    EFI_LOADED_IMAGE_PROTOCOL& loaded_image() { return loaded_image_; }
    void set_load_options(const std::u16string& text);  // without a terminating 0 unit
    void set_load_options_bytes(std::vector<uint8_t> bytes);

    // Variables.
    void set_variable(const std::u16string& name, const EFI_GUID& vendor, UINT32 attributes,
                      std::vector<uint8_t> data);
    std::optional<std::vector<uint8_t>> variable(const std::u16string& name, const EFI_GUID& vendor) const;

    // Events and time.
    uint64_t now_100ns() const { return now_; }
    size_t open_events() const;

    // Protocol fakes; each lives on a handle of its own unless one is given.
    fake_tcg2& add_tcg2();
    fake_cc& add_cc();
    fake_rng& add_rng();
    fake_load_file2& add_load_file2(std::vector<uint8_t> device_path, std::vector<uint8_t> data);
    fake_volume& add_volume(EFI_HANDLE handle);
    void add_text_device_path(const std::u16string& text, std::vector<uint8_t> path);
    fake_gop& add_graphics_output(std::vector<graphics_mode> modes, uint32_t current,
                                  EFI_PHYSICAL_ADDRESS frame_buffer, bool console_device);
    fake_pci& add_pci_device(UINTN bus, UINTN device, UINTN function, uint16_t class_code, uint16_t command);
    fake_memory_attribute& add_memory_attribute();

    // The gate every call passes; public for the protocol trampolines.
    std::optional<EFI_STATUS> enter(service s, bool boot_service);
    bool model_enabled(service s) const { return enabled_[static_cast<unsigned>(s)]; }
    void record_error(std::string text) { errors_.push_back(std::move(text)); }

    // The protocol fakes' own records, for the trampolines and for tests that
    // look inside (open files, for instance).
    std::vector<std::unique_ptr<fake_tcg2>>& tcg2() { return tcg2_; }
    std::vector<std::unique_ptr<fake_cc>>& cc() { return cc_; }
    std::vector<std::unique_ptr<fake_rng>>& rng() { return rng_; }
    std::vector<std::unique_ptr<fake_load_file2>>& load_file2() { return load_file2_; }
    std::vector<std::unique_ptr<fake_volume>>& volumes() { return volumes_; }
    std::vector<std::unique_ptr<fake_file>>& files() { return files_; }
    std::map<std::u16string, std::vector<uint8_t>>& text_paths() { return text_paths_; }
    std::vector<std::unique_ptr<fake_gop>>& gops() { return gops_; }
    std::vector<std::unique_ptr<fake_pci>>& pcis() { return pcis_; }
    std::vector<std::unique_ptr<fake_memory_attribute>>& memory_attributes() { return memory_attributes_; }

    struct implementation;

private:
    friend struct implementation;

    struct handle_record {
        std::vector<std::pair<EFI_GUID, void*>> protocols;
        std::vector<uint8_t> device_path;
    };
    struct event_record {
        uint32_t type;
        bool signaled = false;
        bool timer_armed = false;
        uint64_t deadline = 0;
        uint64_t period = 0;
    };
    struct variable_record {
        UINT32 attributes;
        std::vector<uint8_t> data;
    };

    EFI_SYSTEM_TABLE system_table_{};
    EFI_BOOT_SERVICES boot_services_{};
    EFI_RUNTIME_SERVICES runtime_services_{};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out_{};
    SIMPLE_TEXT_OUTPUT_MODE con_out_mode_{};
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in_{};
    EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
    std::vector<uint8_t> load_options_;
    EFI_HANDLE image_handle_ = nullptr;
    EFI_EVENT key_event_ = nullptr;

    bool enabled_[static_cast<unsigned>(service::count)] = {};
    unsigned calls_[static_cast<unsigned>(service::count)] = {};
    std::vector<fault> faults_[static_cast<unsigned>(service::count)];
    std::function<void(unsigned)> hooks_[static_cast<unsigned>(service::count)];
    std::vector<service> call_log_;
    std::vector<std::string> errors_;

    std::vector<std::u16string> console_calls_;
    struct queued_key {
        EFI_INPUT_KEY key;
        uint64_t at;
    };
    std::vector<queued_key> keys_;

    std::map<void*, pool_block> pools_;
    unsigned pool_allocations_ = 0;
    bool pool_in_physical_space_ = false;

    std::vector<memory_region> map_;
    std::map<uint64_t, page_range> page_allocations_;
    std::vector<std::pair<void*, size_t>> backing_;
    unsigned next_origin_ = 0;
    UINTN descriptor_size_ = 48;
    UINTN map_key_ = 1;
    bool exited_ = false;
    std::vector<std::vector<uint8_t>> virtual_maps_;

    std::vector<EFI_CONFIGURATION_TABLE> config_tables_;

    std::vector<std::unique_ptr<handle_record>> handles_;
    std::vector<EFI_HANDLE> disconnected_;

    std::map<std::pair<std::u16string, std::string>, variable_record> variables_;

    uint64_t now_ = 0;
    std::map<EFI_EVENT, std::unique_ptr<event_record>> events_;

    std::vector<std::unique_ptr<fake_tcg2>> tcg2_;
    std::vector<std::unique_ptr<fake_cc>> cc_;
    std::vector<std::unique_ptr<fake_rng>> rng_;
    std::vector<std::unique_ptr<fake_load_file2>> load_file2_;
    std::vector<std::unique_ptr<fake_volume>> volumes_;
    std::vector<std::unique_ptr<fake_file>> files_;
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL device_path_from_text_{};
    bool device_path_from_text_installed_ = false;
    std::map<std::u16string, std::vector<uint8_t>> text_paths_;
    std::vector<std::unique_ptr<fake_gop>> gops_;
    std::vector<std::unique_ptr<fake_pci>> pcis_;
    std::vector<std::unique_ptr<fake_memory_attribute>> memory_attributes_;
};

// Device-path helpers for tests.
std::vector<uint8_t> device_path_end();
std::vector<uint8_t> device_path_vendor_media(const EFI_GUID& guid);
std::vector<uint8_t> device_path_file(const std::u16string& path);
std::vector<uint8_t> device_path_hardware(uint8_t subtype, std::vector<uint8_t> payload);
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

// UTF-16 to UTF-8 for readable expectations (lone surrogates become U+FFFD).
std::string utf16_to_utf8(const std::u16string& text);

}  // namespace fake_efi
