// The secure-boot state from the firmware's variables.
#include <optional>
#include <string>
#include <vector>

#include "firmware_case.h"
#include "uefi/efi.h"
#include "uefi/secure_boot.h"

namespace {

using fake_efi::service;

struct variable {
    std::vector<uint8_t> data;
    // Volatile unless a row says otherwise, which matters for MokSBStateRT: the same value 1 turns
    // the state to disabled when volatile and is ignored when non-volatile.
    UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
};

const UINT32 NV = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

TEST(SecureBoot, StateFromTheVariables) {
    struct row {
        const char* what;
        // An empty optional leaves the variable unset in the firmware, which is a different case
        // from a value of 0.
        std::optional<variable> secure_boot, setup_mode, mok;
        EFI_STATUS secure_boot_fault;  // 0: none
        secure_boot_state state;
        std::string console;
    };
    const std::string enabled = "EFI stub: UEFI Secure Boot is enabled.\r\n";
    const std::string unknown = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
    // The two tests of a byte differ: any nonzero SecureBoot counts as on, but just the value 1 in
    // SetupMode means setup mode. So SecureBoot 2 gives enabled, and SetupMode 2 does not take
    // that away. An oversized MokSBStateRT is ignored, whereas an oversized SecureBoot makes the
    // state unknown.
    const std::vector<row> rows = {
        {"no SecureBoot variable", {}, variable{{1}}, {}, 0, SECURE_BOOT_DISABLED, ""},
        {"SecureBoot 0", variable{{0}}, variable{{1}}, variable{{1}}, 0, SECURE_BOOT_DISABLED, ""},
        {"SecureBoot 1, user mode, no MokSBStateRT", variable{{1}}, variable{{0}}, {}, 0, SECURE_BOOT_ENABLED,
         enabled},
        {"SecureBoot 1, no SetupMode", variable{{1}}, {}, {}, 0, SECURE_BOOT_ENABLED, enabled},
        {"SecureBoot 2 counts as on", variable{{2}}, variable{{0}}, {}, 0, SECURE_BOOT_ENABLED, enabled},
        {"setup mode", variable{{1}}, variable{{1}}, {}, 0, SECURE_BOOT_DISABLED, ""},
        {"SetupMode 2 is not setup mode", variable{{1}}, variable{{2}}, {}, 0, SECURE_BOOT_ENABLED, enabled},
        {"volatile MokSBStateRT 1", variable{{1}}, variable{{0}}, variable{{1}}, 0, SECURE_BOOT_DISABLED, ""},
        {"non-volatile MokSBStateRT 1", variable{{1}}, variable{{0}}, variable{{1}, NV}, 0, SECURE_BOOT_ENABLED,
         enabled},
        {"MokSBStateRT 0", variable{{1}}, variable{{0}}, variable{{0}}, 0, SECURE_BOOT_ENABLED, enabled},
        {"MokSBStateRT too large", variable{{1}}, variable{{0}}, variable{{1, 0}}, 0, SECURE_BOOT_ENABLED, enabled},
        {"SecureBoot larger than a byte", variable{{1, 0}}, {}, {}, 0, SECURE_BOOT_UNKNOWN, unknown},
        {"SecureBoot unreadable", variable{{1}}, {}, {}, EFI_DEVICE_ERROR, SECURE_BOOT_UNKNOWN, unknown},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new firmware for each row keeps one row's variables out of the next and starts the
        // GetVariable count at zero.
        firmware_case fresh;
        auto& fw = fresh.fw;
        if (r.secure_boot) fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, r.secure_boot->attributes, r.secure_boot->data);
        if (r.setup_mode) fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, r.setup_mode->attributes, r.setup_mode->data);
        if (r.mok) fw.set_variable(u"MokSBStateRT", mok_vendor_guid, r.mok->attributes, r.mok->data);
        // The first GetVariable call is the read of SecureBoot, so this fault makes that variable
        // unreadable even though it is set.
        if (r.secure_boot_fault != 0) fw.fail_once(service::GetVariable, r.secure_boot_fault, 1);
        EXPECT_EQ(query_secure_boot_state(), r.state);
        EXPECT_EQ(fw.console_text(), r.console);
        // Without a SecureBoot variable nothing else is read.
        if (!r.secure_boot) EXPECT_EQ(fw.calls(service::GetVariable), 1u);
    }
}

TEST(SecureBoot, EnabledLineHiddenByQuiet) {
    firmware_case fresh;
    fresh.fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
    // At level 4 information lines are dropped while errors still show. The returned state must
    // not depend on whether its line was printed.
    stub_log_level = 4;
    EXPECT_EQ(query_secure_boot_state(), SECURE_BOOT_ENABLED);
    EXPECT_TRUE(fresh.fw.console_calls().empty());
}

}  // namespace
