// The PCI I/O protocol (UEFI specification chapter 14.4).
#pragma once

#include "uefi/efi_types.h"

// The low two bits give the element size as a power of two: EfiPciIoWidthFillUint32 is 10, 10 & 3
// is 2, so 4 bytes. The plain widths advance both addresses, the Fifo ones only the buffer's, the
// Fill ones only the device's.
typedef UINT32 EFI_PCI_IO_PROTOCOL_WIDTH;
#define EfiPciIoWidthUint8 0u
#define EfiPciIoWidthUint16 1u
#define EfiPciIoWidthUint32 2u
#define EfiPciIoWidthUint64 3u
#define EfiPciIoWidthFifoUint8 4u
#define EfiPciIoWidthFifoUint16 5u
#define EfiPciIoWidthFifoUint32 6u
#define EfiPciIoWidthFifoUint64 7u
#define EfiPciIoWidthFillUint8 8u
#define EfiPciIoWidthFillUint16 9u
#define EfiPciIoWidthFillUint32 10u
#define EfiPciIoWidthFillUint64 11u
#define EfiPciIoWidthMaximum 12u

typedef UINT32 EFI_PCI_IO_PROTOCOL_OPERATION;
// The direction is the device's: a bus-master read takes data out of system memory.
#define EfiPciIoOperationBusMasterRead 0u
#define EfiPciIoOperationBusMasterWrite 1u
// For memory that processor and device both use while it stays mapped; it has to come from
// AllocateBuffer.
#define EfiPciIoOperationBusMasterCommonBuffer 2u

typedef UINT32 EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION;
#define EfiPciIoAttributeOperationGet 0u
// Set replaces the whole attribute set, whereas Enable and Disable change just the bits passed in.
#define EfiPciIoAttributeOperationSet 1u
#define EfiPciIoAttributeOperationEnable 2u
#define EfiPciIoAttributeOperationDisable 3u
#define EfiPciIoAttributeOperationSupported 4u

// Declared ahead because the access structs below take a pointer to the protocol, while the
// protocol holds those structs by value.
struct EFI_PCI_IO_PROTOCOL;

// Count is in elements of Width, not bytes: Count 3 with EfiPciIoWidthUint16 moves 6 bytes. Offset
// is relative to the BAR chosen by BarIndex.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
    EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                             UINT64 Offset, UINTN Count, VOID* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                              UINT64 Offset, UINTN Count, VOID* Buffer);
};

// Configuration space has no BAR, so these signatures differ from the ones above and Offset is 32
// bits.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                             UINTN Count, VOID* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                              UINTN Count, VOID* Buffer);
};

struct EFI_PCI_IO_PROTOCOL {
    // Polls until the value read, ANDed with Mask, equals Value, or until Delay, in 100 ns units,
    // runs out; Result holds the last value read.
    EFI_STATUS(EFIAPI* PollMem)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);
    EFI_STATUS(EFIAPI* PollIo)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                               UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);
    // Embedded by value: Mem, Io and Pci take two function pointers each in the table, which the
    // offsets of all later members depend on.
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    EFI_STATUS(EFIAPI* CopyMem)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                                UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);
    // NumberOfBytes may come back smaller than asked, in which case the rest needs further
    // mappings. The device must be given DeviceAddress, which can differ from HostAddress.
    EFI_STATUS(EFIAPI* Map)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID* HostAddress,
                            UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, VOID** Mapping);
    // Completes a bus-master write: the processor should read the data only after this call.
    EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_IO_PROTOCOL* This, VOID* Mapping);
    EFI_STATUS(EFIAPI* AllocateBuffer)(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type,
                                       EFI_MEMORY_TYPE MemoryType, UINTN Pages, VOID** HostAddress,
                                       UINT64 Attributes);
    EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, VOID* HostAddress);
    EFI_STATUS(EFIAPI* Flush)(EFI_PCI_IO_PROTOCOL* This);
    EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                                    UINTN* DeviceNumber, UINTN* FunctionNumber);
    EFI_STATUS(EFIAPI* Attributes)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                   UINT64 Attributes, UINT64* Result);
    EFI_STATUS(EFIAPI* GetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                         VOID** Resources);
    EFI_STATUS(EFIAPI* SetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex,
                                         UINT64* Offset, UINT64* Length);
    UINT64 RomSize;
    VOID* RomImage;
};

// Configuration-space registers the stub reads.
#define PCI_COMMAND_OFFSET 0x04u
// Masks one bit of the 16-bit command register: clearing it in 0x0007 leaves 0x0003, so the device
// keeps decoding I/O and memory but can no longer start DMA.
#define PCI_COMMAND_BUS_MASTER 0x0004u
#define PCI_CLASS_DEVICE_OFFSET 0x0au  // sub-class in the low byte, base class in the high byte
// Base class 0x03 with sub-class 0x00, comparable directly with a 16-bit read at
// PCI_CLASS_DEVICE_OFFSET.
#define PCI_CLASS_DISPLAY_VGA 0x0300u
#define PCI_CLASS_BRIDGE_P2P 0x0604u
