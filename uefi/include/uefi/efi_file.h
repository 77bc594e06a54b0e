// File access (UEFI specification chapter 13.4 and 13.5): the simple file
// system, the file protocol, and the file-information record. Also the
// LoadFile2 protocol (chapter 13.2), through which firmware hands over a file
// it owns, such as the initial RAM disk.
#pragma once

#include "uefi/efi_types.h"

// Only pointers to these types appear before their definitions, so a declaration is enough and the
// device-path header need not be included.
struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_FILE_PROTOCOL;

// The specification accepts three combinations: read, read with write, and all three bits together
// (0x8000000000000003).
#define EFI_FILE_MODE_READ 0x0000000000000001ull
#define EFI_FILE_MODE_WRITE 0x0000000000000002ull
#define EFI_FILE_MODE_CREATE 0x8000000000000000ull

#define EFI_FILE_READ_ONLY 0x0000000000000001ull
#define EFI_FILE_HIDDEN 0x0000000000000002ull
#define EFI_FILE_SYSTEM 0x0000000000000004ull
#define EFI_FILE_RESERVED 0x0000000000000008ull
#define EFI_FILE_DIRECTORY 0x0000000000000010ull
#define EFI_FILE_ARCHIVE 0x0000000000000020ull

// The fixed part is 80 bytes; FileName (NUL-terminated UTF-16) follows.
struct EFI_FILE_INFO {
    // Bytes of this whole record with its name; the length of the file's contents is FileSize.
    UINT64 Size;
    UINT64 FileSize;
    UINT64 PhysicalSize;
    EFI_TIME CreateTime;
    EFI_TIME LastAccessTime;
    EFI_TIME ModificationTime;
    UINT64 Attribute;
    CHAR16 FileName[1];
};
// Not sizeof(EFI_FILE_INFO): the one-element FileName ends at 82 and 8-byte alignment pads the
// struct to 88. A buffer for the record needs these 80 bytes plus the name and its NUL.
#define EFI_FILE_INFO_FIXED_SIZE 80u

// With an Event set, the request completes later, and Status and BufferSize are valid once the
// event is signalled.
struct EFI_FILE_IO_TOKEN {
    EFI_EVENT Event;
    EFI_STATUS Status;
    UINTN BufferSize;
    VOID* Buffer;
};

#define EFI_FILE_PROTOCOL_REVISION 0x00010000ull
#define EFI_FILE_PROTOCOL_REVISION2 0x00020000ull

struct EFI_FILE_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName,
                             UINT64 OpenMode, UINT64 Attributes);
    EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
    // Closes the handle even when the file could not be deleted, so This must not be used
    // afterwards.
    EFI_STATUS(EFIAPI* Delete)(EFI_FILE_PROTOCOL* This);
    // BufferSize is the capacity going in and the bytes read coming out; 0 on success means the
    // end of the file.
    EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
    EFI_STATUS(EFIAPI* GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
    // Position 0xffffffffffffffff moves to the end of the file.
    EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
    // A buffer that is too small gives EFI_BUFFER_TOO_SMALL and the needed size in BufferSize, so
    // callers can ask once for the size and again for the data.
    EFI_STATUS(EFIAPI* GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                                VOID* Buffer);
    EFI_STATUS(EFIAPI* SetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize,
                                VOID* Buffer);
    EFI_STATUS(EFIAPI* Flush)(EFI_FILE_PROTOCOL* This);
    // This member and those after it exist from EFI_FILE_PROTOCOL_REVISION2 on; check Revision
    // before calling them.
    EFI_STATUS(EFIAPI* OpenEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName,
                               UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN* Token);
    EFI_STATUS(EFIAPI* ReadEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
    EFI_STATUS(EFIAPI* WriteEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
    EFI_STATUS(EFIAPI* FlushEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
};

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION 0x00010000ull

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};

struct EFI_LOAD_FILE2_PROTOCOL {
    // A NULL Buffer queries the size through BufferSize with EFI_BUFFER_TOO_SMALL; BootPolicy has
    // to be FALSE for this protocol.
    EFI_STATUS(EFIAPI* LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                 BOOLEAN BootPolicy, UINTN* BufferSize, VOID* Buffer);
};
