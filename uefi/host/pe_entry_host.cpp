// The host's PE entry: no stack-guard slot to fix, straight to the stub.
#include "uefi/stub_entry.h"

EFI_STATUS pe_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
    return stub_entry(image_handle, system_table);
}
