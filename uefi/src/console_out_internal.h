// The console's own call (console_out.cpp), for it and its tests.
#pragma once

#include "uefi/efi_types.h"

// One OutputString call on the system table's ConOut.
[[nodiscard]] EFI_STATUS console_out_utf16(const CHAR16* text);
