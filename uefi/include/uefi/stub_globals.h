// The UEFI stub's mutable variables. They live in the image's data section
// (512 bytes for the whole image), so they are few and small, and the stub
// reaches them by name, relative to the program counter. Large buffers go on
// the firmware's stack or in pool memory.
#pragma once

#include <stdint.h>

#include "uefi/efi_services.h"
#include "uefi/graphics_options.h"

// Set by the entry point before anything else; every firmware call goes
// through it, the console's included.
extern EFI_SYSTEM_TABLE* stub_system_table;

// The firmware's boot services, through the system table above.
inline EFI_BOOT_SERVICES* boot_services() { return stub_system_table->BootServices; }

// Lines whose level is not below this are dropped (7 at load; "quiet" 4,
// "efi=debug" 10).
extern int32_t stub_log_level;

// Option flags, written by the option parser (and novamap_flag also from the
// firmware's runtime-properties table).
extern uint8_t noinitrd_flag;
extern uint8_t novamap_flag;
extern uint8_t disable_early_pci_dma_flag;
extern uint8_t nokaslr_flag;
extern uint8_t nochunk_flag;
extern uint8_t efi_option_reset_flag;

// The "video=efifb:" request, read when the graphics output is chosen.
extern graphics_request_record graphics_request;
