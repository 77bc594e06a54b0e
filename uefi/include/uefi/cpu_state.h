// The processor checks under boot services and the processor-state record
// handed to the kernel.
#pragma once

#include <stdint.h>

#include "uefi/efi_types.h"

// 16 bytes published under cpu_state_table_guid (EfiLoaderData pool).
struct cpu_state_record {
    uint32_t entry_cpsr;      // CPSR when the checks ran
    uint32_t entry_sctlr;     // HSCTLR in HYP mode, else SCTLR, at the same time
    uint32_t handover_cpsr;   // CPSR right before the hand-over to the start code
    uint32_t handover_sctlr;  // HSCTLR or SCTLR then
};
static_assert(sizeof(cpu_state_record) == 16, "cpu_state_record is 16 bytes");

// The published record, between the checks and the hand-over.
extern cpu_state_record* cpu_state_record_ptr;

// Logs the mode and MMU state, publishes the record's entry half, and
// refuses a core without long descriptors (EFI_UNSUPPORTED, record withdrawn
// and freed). The firmware's status when the pool or the table fails.
[[nodiscard]] EFI_STATUS check_cpu_and_record_state();

// Fills the record's hand-over half; after ExitBootServices, just before
// uefi_reentry. Relies on a successful check_cpu_and_record_state.
void record_cpu_state_at_handover();
