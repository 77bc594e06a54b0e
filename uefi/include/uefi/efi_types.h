// Base types of the UEFI interface, written from the UEFI specification
// (section 2.3 "Calling Conventions" and the data-type table of 2.3.1).
//
// The stub runs on 32-bit ARM UEFI: UINTN and every pointer are 32 bits,
// EFI_PHYSICAL_ADDRESS and the memory-descriptor fields 64 bits, records are
// naturally aligned, and the calling convention is the ARM procedure-call
// standard, which is the compiler's own: EFIAPI therefore expands to nothing.
// The same definitions compile for the host tests with native pointers; the
// 32-bit layouts are pinned by static assertions in the image build
// (uefi/src/efi_layout_checks.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define EFIAPI

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef uint8_t BOOLEAN;
typedef char16_t CHAR16;
typedef char CHAR8;
typedef void VOID;

// EFI_STATUS is UINTN in the specification; on this 32-bit firmware that is a
// 32-bit word, and the stub keeps it 32 bits wide on the host too so that the
// status values (0x80000000 plus the error number) are the same everywhere.
typedef UINT32 EFI_STATUS;
typedef void* EFI_HANDLE;
typedef void* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};

#define EFI_TRUE 1
#define EFI_FALSE 0

// Status codes (specification appendix D). Errors have the top bit set.
#define EFI_ERROR_BIT 0x80000000u
#define EFI_ENCODE_ERROR(n) (EFI_ERROR_BIT | (n))

#define EFI_SUCCESS 0u
#define EFI_LOAD_ERROR EFI_ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER EFI_ENCODE_ERROR(2)
#define EFI_UNSUPPORTED EFI_ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE EFI_ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL EFI_ENCODE_ERROR(5)
#define EFI_NOT_READY EFI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR EFI_ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED EFI_ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES EFI_ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED EFI_ENCODE_ERROR(10)
#define EFI_VOLUME_FULL EFI_ENCODE_ERROR(11)
#define EFI_NO_MEDIA EFI_ENCODE_ERROR(12)
#define EFI_MEDIA_CHANGED EFI_ENCODE_ERROR(13)
#define EFI_NOT_FOUND EFI_ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED EFI_ENCODE_ERROR(15)
#define EFI_NO_RESPONSE EFI_ENCODE_ERROR(16)
#define EFI_NO_MAPPING EFI_ENCODE_ERROR(17)
#define EFI_TIMEOUT EFI_ENCODE_ERROR(18)
#define EFI_NOT_STARTED EFI_ENCODE_ERROR(19)
#define EFI_ALREADY_STARTED EFI_ENCODE_ERROR(20)
#define EFI_ABORTED EFI_ENCODE_ERROR(21)
#define EFI_ICMP_ERROR EFI_ENCODE_ERROR(22)
#define EFI_TFTP_ERROR EFI_ENCODE_ERROR(23)
#define EFI_PROTOCOL_ERROR EFI_ENCODE_ERROR(24)
#define EFI_INCOMPATIBLE_VERSION EFI_ENCODE_ERROR(25)
#define EFI_SECURITY_VIOLATION EFI_ENCODE_ERROR(26)
#define EFI_CRC_ERROR EFI_ENCODE_ERROR(27)
#define EFI_END_OF_MEDIA EFI_ENCODE_ERROR(28)
#define EFI_END_OF_FILE EFI_ENCODE_ERROR(31)
#define EFI_INVALID_LANGUAGE EFI_ENCODE_ERROR(32)
#define EFI_COMPROMISED_DATA EFI_ENCODE_ERROR(33)

[[nodiscard]] constexpr bool efi_error(EFI_STATUS status) { return (status & EFI_ERROR_BIT) != 0; }

// Header shared by the system, boot-services and runtime-services tables.
struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
};

// Memory types (EFI_MEMORY_TYPE) and allocation types (EFI_ALLOCATE_TYPE).
// Both are C enumerations of int size in the specification; plain 32-bit
// words here so that their width does not depend on enum options.
typedef UINT32 EFI_MEMORY_TYPE;
#define EfiReservedMemoryType 0u
#define EfiLoaderCode 1u
#define EfiLoaderData 2u
#define EfiBootServicesCode 3u
#define EfiBootServicesData 4u
#define EfiRuntimeServicesCode 5u
#define EfiRuntimeServicesData 6u
#define EfiConventionalMemory 7u
#define EfiUnusableMemory 8u
#define EfiACPIReclaimMemory 9u
#define EfiACPIMemoryNVS 10u
#define EfiMemoryMappedIO 11u
#define EfiMemoryMappedIOPortSpace 12u
#define EfiPalCode 13u
#define EfiPersistentMemory 14u
#define EfiUnacceptedMemoryType 15u
#define EfiMaxMemoryType 16u

typedef UINT32 EFI_ALLOCATE_TYPE;
#define AllocateAnyPages 0u
#define AllocateMaxAddress 1u
#define AllocateAddress 2u

#define EFI_PAGE_SIZE 4096u
#define EFI_PAGE_SHIFT 12

// Memory attributes of a descriptor.
#define EFI_MEMORY_UC 0x0000000000000001ull
#define EFI_MEMORY_WC 0x0000000000000002ull
#define EFI_MEMORY_WT 0x0000000000000004ull
#define EFI_MEMORY_WB 0x0000000000000008ull
#define EFI_MEMORY_UCE 0x0000000000000010ull
#define EFI_MEMORY_WP 0x0000000000001000ull
#define EFI_MEMORY_RP 0x0000000000002000ull
#define EFI_MEMORY_XP 0x0000000000004000ull
#define EFI_MEMORY_NV 0x0000000000008000ull
#define EFI_MEMORY_MORE_RELIABLE 0x0000000000010000ull
#define EFI_MEMORY_RO 0x0000000000020000ull
#define EFI_MEMORY_SP 0x0000000000040000ull
#define EFI_MEMORY_CPU_CRYPTO 0x0000000000080000ull
#define EFI_MEMORY_HOT_PLUGGABLE 0x0000000000100000ull
#define EFI_MEMORY_RUNTIME 0x8000000000000000ull

#define EFI_MEMORY_DESCRIPTOR_VERSION 1u

// One entry of the memory map. Firmware reports its own DescriptorSize, which
// may exceed sizeof(EFI_MEMORY_DESCRIPTOR): walk the map by that stride.
struct EFI_MEMORY_DESCRIPTOR {
    UINT32 Type;
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    EFI_VIRTUAL_ADDRESS VirtualStart;
    UINT64 NumberOfPages;
    UINT64 Attribute;
};

// Time as the runtime and file services give it.
struct EFI_TIME {
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
    UINT8 Minute;
    UINT8 Second;
    UINT8 Pad1;
    UINT32 Nanosecond;
    INT16 TimeZone;
    UINT8 Daylight;
    UINT8 Pad2;
};

struct EFI_TIME_CAPABILITIES {
    UINT32 Resolution;
    UINT32 Accuracy;
    BOOLEAN SetsToZero;
};

[[nodiscard]] inline bool efi_guid_equal(const EFI_GUID& a, const EFI_GUID& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (unsigned i = 0; i < sizeof(EFI_GUID); ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}
