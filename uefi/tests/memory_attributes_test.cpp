// The image memory-attribute remap: the protocol calls for both kinds of
// reported attributes, and the warning of each failing step.
#include "uefi/memory_attributes.h"

#include <string>
#include <vector>

#include "stub_test_support.h"
#include "uefi/efi.h"
#include "uefi/stub_globals.h"

namespace fake_efi {
// Declared in the namespace of the type so that the vector comparison below finds it by
// argument-dependent lookup; in the unnamed namespace it would not be found from inside the
// standard library.
bool operator==(const fake_memory_attribute::call& a, const fake_memory_attribute::call& b) {
    return a.which == b.which && a.base == b.base && a.length == b.length && a.attributes == b.attributes;
}
}  // namespace fake_efi

namespace {

using fake_efi::service;
using call = fake_efi::fake_memory_attribute::call;

constexpr uint32_t base = 0x40010000;
constexpr uint32_t size = 0x30000;
// The code comes first: 0x40010000 to 0x4002ffff. The data is the remaining 0x10000 bytes from
// 0x40030000.
constexpr uint32_t code = 0x20000;

// A query passes no attributes in, so the field stays 0 in the expected call. It covers the whole
// image, code and data.
const call get_call = {service::memory_attribute_get, base, size, 0};
const call code_ro = {service::memory_attribute_set, base, code, EFI_MEMORY_RO};
const call code_x = {service::memory_attribute_clear, base, code, EFI_MEMORY_XP};
const call data_xp = {service::memory_attribute_set, base + code, size - code, EFI_MEMORY_XP};

// A firmware without the protocol is normal: one lookup, then a silent return.
TEST(MemoryAttributes, NoProtocolNoCallsNoOutput) {
    fake_efi::fake_firmware fw;
    fw.enable_all();
    reset_stub_globals();
    stub_system_table = fw.system_table();
    remap_image_attributes(base, size, code);
    EXPECT_EQ(fw.calls(service::LocateProtocol), 1u);
    EXPECT_TRUE(fw.console_calls().empty());
    stub_system_table = nullptr;
}

TEST(MemoryAttributes, CallsAndWarnings) {
    const std::string w = "EFI stub: WARNING: ";
    const struct {
        const char* name;
        // Decides the last step. If the image is reported non-executable, the code must be made
        // executable; if not, the code already runs and the data is made non-executable instead.
        // Both come after the code is set read-only.
        uint64_t reported;
        uint32_t code_size;
        service faulted;  // service::count: none
        // Tells the two set calls apart: 1 is the code made read-only, 2 the data made
        // non-executable.
        unsigned nth;
        // An injected failure does not appear in this list, so a row ends with the last call
        // before it. The "no data" row does list its empty range, because there the protocol
        // itself refuses the call.
        std::vector<call> calls;
        std::string lines;
    } cases[] = {
        // clang-format off
        {"all non-executable", EFI_MEMORY_XP | EFI_MEMORY_WB, code, service::count, 0, {get_call, code_ro, code_x}, ""},
        {"executable", EFI_MEMORY_WB, code, service::count, 0, {get_call, code_ro, data_xp}, ""},
        {"no attributes", EFI_MEMORY_XP, code, service::memory_attribute_get, 1, {},
         w + "Failed to retrieve memory attributes for image region: 0x80000003\r\n"},
        {"code read-only", EFI_MEMORY_XP, code, service::memory_attribute_set, 1, {get_call},
         w + "Failed to remap code region read-only\r\n"},
        {"code executable", EFI_MEMORY_XP, code, service::memory_attribute_clear, 1, {get_call, code_ro},
         w + "Failed to remap code region executable\r\n"},
        {"data non-executable", 0, code, service::memory_attribute_set, 2, {get_call, code_ro},
         w + "Failed to remap data region non-executable\r\n"},
        // All code: the firmware refuses the empty data range.
        {"no data", 0, size, service::count, 0,
         {{service::memory_attribute_get, base, size, 0}, {service::memory_attribute_set, base, size, EFI_MEMORY_RO},
          {service::memory_attribute_set, base + size, 0, EFI_MEMORY_XP}},
         w + "Failed to remap data region non-executable\r\n"},
        // clang-format on
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware fw;
        fw.enable_all();
        reset_stub_globals();
        stub_system_table = fw.system_table();
        auto& protocol = fw.add_memory_attribute();
        protocol.attributes = c.reported;
        if (c.faulted != service::count) fw.fail_once(c.faulted, EFI_UNSUPPORTED, c.nth);
        // The function returns no status; the recorded calls and the console are what can be
        // checked. A failed step ends the remap, so a row has one warning at most.
        remap_image_attributes(base, size, c.code_size);
        EXPECT_TRUE(protocol.calls == c.calls) << c.name;
        EXPECT_EQ(fw.console_text(), c.lines) << c.name;
        // Cleared before the firmware of this row goes out of scope, so the global does not dangle
        // between rows.
        stub_system_table = nullptr;
    }
}

}  // namespace
