// Measurement protocols: the TCG2 protocol of the TCG EFI Protocol
// Specification, and the confidential-computing measurement protocol of the
// UEFI specification (chapter 38), whose event header has the same layout with
// a measurement-register index in the place of the PCR index. The event
// records are packed.
#pragma once

#include "uefi/efi_types.h"

typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
#define EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 0x00000001u
#define EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 0x00000002u

#define EFI_TCG2_EVENT_HEADER_VERSION 1u
#define EFI_TCG2_EXTEND_ONLY 0x0000000000000001ull
#define EFI_TCG2_PE_COFF_IMAGE 0x0000000000000010ull

// Event types of the TCG PC Client specification.
#define EV_NO_ACTION 0x00000003u
#define EV_EVENT_TAG 0x00000006u

struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
    UINT32 HeaderSize;
    UINT16 HeaderVersion;
    UINT32 PCRIndex;
    UINT32 EventType;
};

struct __attribute__((packed)) EFI_TCG2_EVENT {
    UINT32 Size;
    EFI_TCG2_EVENT_HEADER Header;
    UINT8 Event[1];
};

// Event data of an EV_EVENT_TAG event.
struct __attribute__((packed)) TCG_PCClientTaggedEvent {
    UINT32 taggedEventID;
    UINT32 taggedEventDataSize;
    UINT8 taggedEventData[1];
};

struct EFI_TCG2_VERSION {
    UINT8 Major;
    UINT8 Minor;
};

struct __attribute__((packed)) EFI_TCG2_BOOT_SERVICE_CAPABILITY {
    UINT8 Size;
    EFI_TCG2_VERSION StructureVersion;
    EFI_TCG2_VERSION ProtocolVersion;
    UINT32 HashAlgorithmBitmap;
    UINT32 SupportedEventLogs;
    BOOLEAN TPMPresentFlag;
    UINT16 MaxCommandSize;
    UINT16 MaxResponseSize;
    UINT32 ManufacturerID;
    UINT32 NumberOfPcrBanks;
    UINT32 ActivePcrBanks;
};

struct EFI_TCG2_PROTOCOL {
    EFI_STATUS(EFIAPI* GetCapability)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_BOOT_SERVICE_CAPABILITY* ProtocolCapability);
    EFI_STATUS(EFIAPI* GetEventLog)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                    EFI_PHYSICAL_ADDRESS* EventLogLocation, EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                    BOOLEAN* EventLogTruncated);
    EFI_STATUS(EFIAPI* HashLogExtendEvent)(EFI_TCG2_PROTOCOL* This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash,
                                           UINT64 DataToHashLen, EFI_TCG2_EVENT* EfiEvent);
    EFI_STATUS(EFIAPI* SubmitCommand)(EFI_TCG2_PROTOCOL* This, UINT32 InputParameterBlockSize,
                                      UINT8* InputParameterBlock, UINT32 OutputParameterBlockSize,
                                      UINT8* OutputParameterBlock);
    EFI_STATUS(EFIAPI* GetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32* ActivePcrBanks);
    EFI_STATUS(EFIAPI* SetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32 ActivePcrBanks);
    EFI_STATUS(EFIAPI* GetResultOfSetActivePcrBanks)(EFI_TCG2_PROTOCOL* This, UINT32* OperationPresent,
                                                     UINT32* Response);
};

// The final-events table header; crypto-agile entries follow from offset 16.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
    UINT64 Version;
    UINT64 NumberOfEvents;
};

typedef UINT32 EFI_CC_MR_INDEX;
typedef UINT32 EFI_CC_EVENT_LOG_FORMAT;
#define EFI_CC_EVENT_LOG_FORMAT_TCG_2 0x00000002u
#define EFI_CC_EVENT_HEADER_VERSION 1u

struct EFI_CC_TYPE {
    UINT8 Type;
    UINT8 SubType;
};

struct EFI_CC_VERSION {
    UINT8 Major;
    UINT8 Minor;
};

struct __attribute__((packed)) EFI_CC_EVENT_HEADER {
    UINT32 HeaderSize;
    UINT16 HeaderVersion;
    EFI_CC_MR_INDEX MrIndex;
    UINT32 EventType;
};

struct __attribute__((packed)) EFI_CC_EVENT {
    UINT32 Size;
    EFI_CC_EVENT_HEADER Header;
    UINT8 Event[1];
};

struct __attribute__((packed)) EFI_CC_BOOT_SERVICE_CAPABILITY {
    UINT8 Size;
    EFI_CC_VERSION StructureVersion;
    EFI_CC_VERSION ProtocolVersion;
    UINT32 HashAlgorithmBitmap;
    UINT32 SupportedEventLogs;
    EFI_CC_TYPE CcType;
};

struct EFI_CC_MEASUREMENT_PROTOCOL {
    EFI_STATUS(EFIAPI* GetCapability)(EFI_CC_MEASUREMENT_PROTOCOL* This,
                                      EFI_CC_BOOT_SERVICE_CAPABILITY* ProtocolCapability);
    EFI_STATUS(EFIAPI* GetEventLog)(EFI_CC_MEASUREMENT_PROTOCOL* This, EFI_CC_EVENT_LOG_FORMAT EventLogFormat,
                                    EFI_PHYSICAL_ADDRESS* EventLogLocation, EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                    BOOLEAN* EventLogTruncated);
    EFI_STATUS(EFIAPI* HashLogExtendEvent)(EFI_CC_MEASUREMENT_PROTOCOL* This, UINT64 Flags,
                                           EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                           EFI_CC_EVENT* CcEvent);
    EFI_STATUS(EFIAPI* MapPcrToMrIndex)(EFI_CC_MEASUREMENT_PROTOCOL* This, UINT32 PcrIndex, EFI_CC_MR_INDEX* MrIndex);
};
