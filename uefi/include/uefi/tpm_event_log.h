// The copy of the firmware's TPM event log handed to the kernel, and the
// log formats it reads.
//
// tpm_event_log_table, under tpm_event_log_table_guid, an EfiACPIReclaimMemory
// pool of 12 + size bytes, little-endian and packed:
//   0  u32  size: log bytes copied
//   4  u32  final_events_size_at_copy: bytes of the events that the firmware's
//           final-events table already held at the copy (those events are in
//           the copy too; the kernel skips that much of the final table)
//   8  u8   version: 1 TCG 1.2 log, 2 crypto-agile log
//   9       the log, from its first byte; then 3 zero bytes
#pragma once

#include <stdint.h>

#include "uefi/efi_tcg2.h"
#include "uefi/efi_types.h"

#define TPM_EVENT_LOG_HEADER_SIZE 9u
#define TPM_EVENT_LOG_POOL_EXTRA 12u

#define TPM_EVENT_LOG_VERSION_TCG_1_2 1u
#define TPM_EVENT_LOG_VERSION_TCG_2 2u

// TCG_PCR_EVENT (the TCG 1.2 entry, also the Spec ID event's layout).
#define TCG_PCR_EVENT_DIGEST_OFFSET 8u
#define TCG_PCR_EVENT_DIGEST_SIZE 20u
#define TCG_PCR_EVENT_SIZE_OFFSET 28u
#define TCG_PCR_EVENT_DATA_OFFSET 32u

// TCG_EfiSpecIDEventStruct inside the first entry of a crypto-agile log,
// offsets from the start of the log.
#define TCG_SPEC_ID_SIGNATURE_OFFSET 32u
#define TCG_SPEC_ID_SIGNATURE_SIZE 16u
#define TCG_SPEC_ID_ALGORITHM_COUNT_OFFSET 56u
#define TCG_SPEC_ID_ALGORITHMS_OFFSET 60u
#define TCG_SPEC_ID_ALGORITHM_ENTRY_SIZE 4u

// TCG_PCR_EVENT2: PCR index, event type, digest count, then the digests.
#define TCG_PCR_EVENT2_DIGEST_COUNT_OFFSET 8u
#define TCG_PCR_EVENT2_DIGESTS_OFFSET 12u

// The final-events table's entries follow its 16-byte header.
#define TCG_FINAL_EVENTS_ENTRIES_OFFSET 16u

// Asks the TCG2 protocol for its log (crypto-agile, else TCG 1.2) or, without
// it, the confidential-computing protocol, and publishes the copy. Nothing
// is published, silently, when neither protocol gives a log.
void capture_tpm_event_log();
