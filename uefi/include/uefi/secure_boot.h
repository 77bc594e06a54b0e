// Whether UEFI Secure Boot is in force, from the firmware's variables.
#pragma once

enum secure_boot_state : int {
    SECURE_BOOT_UNKNOWN = 1,   // the SecureBoot variable could not be read
    SECURE_BOOT_DISABLED = 2,  // no SecureBoot variable, off, setup mode, or turned off by MokSBStateRT
    SECURE_BOOT_ENABLED = 3,   // every other case
};

// Reads SecureBoot and SetupMode (EFI_GLOBAL_VARIABLE) and the shim's
// MokSBStateRT, each as one byte. Logs an error line for an unreadable
// SecureBoot and an information line when secure boot is enabled.
[[nodiscard]] secure_boot_state query_secure_boot_state();
