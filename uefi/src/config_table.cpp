// Lookup in the firmware's configuration table. The array is read afresh at
// every call, so tables installed or removed by earlier steps are seen.
#include "uefi/config_table.h"

#include "lib/string.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"

void* find_config_table(EFI_GUID guid) {
    const EFI_SYSTEM_TABLE* st = stub_system_table;
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
        const EFI_CONFIGURATION_TABLE& entry = st->ConfigurationTable[i];
        if (KELVO_STRING_NAME(memcmp)(&entry.VendorGuid, &guid, sizeof guid) == 0) return entry.VendorTable;
    }
    return nullptr;
}
