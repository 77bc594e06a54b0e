// Lookup in the firmware's configuration table.
#pragma once

#include "uefi/efi_types.h"

// The first configuration table with `guid` (compared byte by byte), or
// NULL. The array is read afresh at every call, so tables installed or
// removed since are seen.
void* find_config_table(EFI_GUID guid);
