// The copy step of the TPM event log's code (tpm_event_log.cpp), for it and
// its tests.
#pragma once

#include <stdint.h>

#include "uefi/efi_types.h"

// Copies the complete part of the log at `log_location` (the first entry)
// up to `last_entry` (the start of the last entry, 0 for an empty log) and
// publishes it; the final-events table, when given, tells how much of it the
// firmware has recorded twice. Logs its one error line when the pool cannot
// be had; every other failure is silent. `truncated` is not looked at.
void copy_tpm_event_log(uint32_t version, EFI_PHYSICAL_ADDRESS log_location, EFI_PHYSICAL_ADDRESS last_entry,
                        BOOLEAN truncated, const void* final_events_table);
