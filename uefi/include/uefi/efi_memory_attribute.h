// The memory-attribute protocol (UEFI specification chapter 37.7).
#pragma once

#include "uefi/efi_types.h"

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
    EFI_STATUS(EFIAPI* GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                            UINT64 Length, UINT64* Attributes);
    // Adds the given bits and leaves the others set, so making a read-only range writable takes
    // ClearMemoryAttributes. BaseAddress and Length must be multiples of the 4 KiB page.
    EFI_STATUS(EFIAPI* SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                            UINT64 Length, UINT64 Attributes);
    EFI_STATUS(EFIAPI* ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                              UINT64 Length, UINT64 Attributes);
};
