// The secure-boot state. The byte values are tested exactly: SecureBoot
// other than 0 counts as on, SetupMode or MokSBStateRT other than 1 as off.
// Each variable is read into one byte, so a larger one fails to read.
#include "uefi/secure_boot.h"

#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

EFI_STATUS read_byte_variable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes, uint8_t* value) {
    UINTN size = 1;
    return stub_system_table->RuntimeServices->GetVariable(name, &vendor, attributes, &size, value);
}

}  // namespace

secure_boot_state query_secure_boot_state() {
    uint8_t secure_boot = 0;
    const EFI_STATUS status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND) return SECURE_BOOT_DISABLED;
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return SECURE_BOOT_UNKNOWN;
    }

    uint8_t setup_mode = 0;  // a failed read leaves "not in setup mode"
    (void)read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1) return SECURE_BOOT_DISABLED;

    // Validation turned off through the shim counts only from a volatile
    // variable: a non-volatile one could have been planted before this boot.
    UINT32 attributes = 0;
    uint8_t mok_state = 0;
    if (read_byte_variable(u"MokSBStateRT", mok_vendor_guid, &attributes, &mok_state) == EFI_SUCCESS &&
        (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
        return SECURE_BOOT_DISABLED;
    }

    stub_log(STUB_LOG_MARK_INFO "UEFI Secure Boot is enabled.\n");
    return SECURE_BOOT_ENABLED;
}
