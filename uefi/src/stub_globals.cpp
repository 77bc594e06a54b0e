// The stub's mutable variables with their values at load. All of them sit in
// the data section (zero-initialised ones too), reached relative to the
// program counter.
#include "uefi/stub_globals.h"

EFI_SYSTEM_TABLE* stub_system_table = nullptr;
int32_t stub_log_level = 7;
uint8_t noinitrd_flag = 0;
uint8_t novamap_flag = 0;
uint8_t disable_early_pci_dma_flag = 0;
uint8_t nokaslr_flag = 1;
uint8_t nochunk_flag = 0;
uint8_t efi_option_reset_flag = 0;
graphics_request_record graphics_request = {};
