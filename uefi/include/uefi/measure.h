// Measurement of a memory range into a TPM PCR with a tagged event, through
// the TCG2 protocol or, without it, the confidential-computing one.
#pragma once

#include <stdint.h>

#include "uefi/efi_tcg2.h"
#include "uefi/efi_types.h"

enum measured_event : uint32_t {
    MEASURED_EVENT_INITRD = 0,
    MEASURED_EVENT_LOAD_OPTIONS = 1,
};

// One row of tagged_event_table: 64 bytes.
struct tagged_event_row {
    uint32_t pcr_index;
    uint32_t tagged_event_id;
    uint32_t description_size;  // bytes written into the event, NUL counted
    char description[52];
};

extern const tagged_event_row tagged_event_table[2];

// The packed header of the event record handed to HashLogExtendEvent (an
// EFI_TCG2_EVENT, or the same bytes as an EFI_CC_EVENT, whose event data is a
// TCG_PCClientTaggedEvent); the description follows at offset 26.
struct __attribute__((packed)) tagged_event_header {
    UINT32 Size;
    EFI_TCG2_EVENT_HEADER Header;
    UINT32 taggedEventID;
    UINT32 taggedEventDataSize;
};

#define TAGGED_EVENT_HEADER_SIZE 26u

// EFI_SUCCESS once the firmware accepted the measurement; EFI_UNSUPPORTED,
// silently, when neither protocol exists; otherwise the failing call's status
// after a warning line. address and size describe identity-mapped memory.
[[nodiscard]] EFI_STATUS measure_buffer_into_pcr(const void* address, uint32_t size, uint32_t event_index);
