// Device paths (UEFI specification chapter 10): the node header, the node
// types the stub meets, and the protocol that turns a device-path text into
// nodes. Nodes are byte-aligned in memory: read Length a byte at a time.
#pragma once

#include "uefi/efi_types.h"

struct EFI_DEVICE_PATH_PROTOCOL {
    UINT8 Type;
    UINT8 SubType;
    UINT8 Length[2];  // little-endian, the whole node with this header
};

#define HARDWARE_DEVICE_PATH 0x01u
#define ACPI_DEVICE_PATH 0x02u
#define MESSAGING_DEVICE_PATH 0x03u
#define MEDIA_DEVICE_PATH 0x04u
#define BBS_DEVICE_PATH 0x05u
#define END_DEVICE_PATH_TYPE 0x7fu

#define MEDIA_HARDDRIVE_DP 0x01u
#define MEDIA_CDROM_DP 0x02u
#define MEDIA_VENDOR_DP 0x03u
#define MEDIA_FILEPATH_DP 0x04u
#define MEDIA_PROTOCOL_DP 0x05u
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08u
#define MEDIA_RAM_DISK_DP 0x09u

#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01u
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xffu

#define END_DEVICE_PATH_LENGTH 4u

// Vendor-defined node (any type's vendor subtype), 20 bytes.
struct VENDOR_DEVICE_PATH {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Guid;
};

// File-path media node: a NUL-terminated UTF-16 path fills the node after its
// header.
struct FILEPATH_DEVICE_PATH {
    EFI_DEVICE_PATH_PROTOCOL Header;
    CHAR16 PathName[1];
};

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
    EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDeviceNode)(const CHAR16* TextDeviceNode);
    EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDevicePath)(const CHAR16* TextDevicePath);
};
