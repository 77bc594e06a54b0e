// The loaded-image protocol (UEFI specification chapter 9).
#pragma once

#include "uefi/efi_types.h"

struct EFI_SYSTEM_TABLE;
struct EFI_DEVICE_PATH_PROTOCOL;

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000u

struct EFI_LOADED_IMAGE_PROTOCOL {
    UINT32 Revision;
    EFI_HANDLE ParentHandle;
    EFI_SYSTEM_TABLE* SystemTable;
    EFI_HANDLE DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL* FilePath;
    VOID* Reserved;
    // Halve this for the number of CHAR16 units: 10 bytes hold five. A reader must stop at this
    // bound, since a NUL may not come first.
    UINT32 LoadOptionsSize;  // bytes
    VOID* LoadOptions;       // UTF-16 units, not necessarily NUL-terminated
    VOID* ImageBase;
    UINT64 ImageSize;
    EFI_MEMORY_TYPE ImageCodeType;
    EFI_MEMORY_TYPE ImageDataType;
    EFI_STATUS(EFIAPI* Unload)(EFI_HANDLE ImageHandle);
};
