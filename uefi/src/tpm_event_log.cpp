// The TPM event log lies in boot-services memory, which the kernel may reuse:
// a copy of its complete part goes into a pool that outlives boot services.
//
// A crypto-agile entry has no length field: its length follows from the
// digest sizes that the log's first entry, the Spec ID event, lists for each
// algorithm. An entry that cannot be measured that way (no Spec ID event, a
// digest count or an algorithm that the Spec ID event does not know, or an
// all-zero type and size) is left out of the copy, and ends the count of the
// final-events table. The firmware's log is read a byte at a time: nothing
// in it is aligned.
#include "uefi/tpm_event_log.h"

#include "lib/string.h"
#include "uefi/byte_order.h"
#include "uefi/config_table.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

#include "tpm_event_log_internal.h"

namespace {

const uint8_t* at_address(EFI_PHYSICAL_ADDRESS address) {
    // On the 32-bit target the cast keeps the low 32 bits of the address.
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// The log's first entry is a Spec ID event: PCR 0, EV_NO_ACTION, a zero
// SHA-1 digest and the signature "Spec ID Event03" with its NUL. Gives the
// number of algorithms it lists (not 0). The list must lie inside the
// event's own data.
bool spec_id_algorithm_count(const uint8_t* log, uint32_t* count) {
    static const char signature[TCG_SPEC_ID_SIGNATURE_SIZE] = "Spec ID Event03";
    if (load_le32(log) != 0 || load_le32(log + 4) != EV_NO_ACTION) return false;
    for (unsigned i = 0; i < TCG_PCR_EVENT_DIGEST_SIZE; ++i) {
        if (log[TCG_PCR_EVENT_DIGEST_OFFSET + i] != 0) return false;
    }
    if (KELVO_STRING_NAME(memcmp)(log + TCG_SPEC_ID_SIGNATURE_OFFSET, signature, sizeof signature) != 0) return false;
    uint32_t n = load_le32(log + TCG_SPEC_ID_ALGORITHM_COUNT_OFFSET);
    uint64_t event_end = TCG_PCR_EVENT_DATA_OFFSET + static_cast<uint64_t>(load_le32(log + TCG_PCR_EVENT_SIZE_OFFSET));
    uint64_t list_end = TCG_SPEC_ID_ALGORITHMS_OFFSET + static_cast<uint64_t>(n) * TCG_SPEC_ID_ALGORITHM_ENTRY_SIZE;
    if (n == 0 || list_end > event_end) return false;
    *count = n;
    return true;
}

// The digest size that the Spec ID event lists first for `algorithm`.
bool spec_id_digest_size(const uint8_t* log, uint32_t count, uint16_t algorithm, uint32_t* size) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* entry = log + TCG_SPEC_ID_ALGORITHMS_OFFSET + k * TCG_SPEC_ID_ALGORITHM_ENTRY_SIZE;
        if (load_le16(entry) == algorithm) {
            *size = load_le16(entry + 2);
            return true;
        }
    }
    return false;
}

// The length of the crypto-agile entry at `entry`, digest sizes taken from
// the Spec ID event at the start of `log`.
bool crypto_agile_entry_length(const uint8_t* log, const uint8_t* entry, uint64_t* length) {
    uint32_t algorithms;
    if (!spec_id_algorithm_count(log, &algorithms)) return false;
    uint32_t digests = load_le32(entry + TCG_PCR_EVENT2_DIGEST_COUNT_OFFSET);
    if (digests != algorithms) return false;
    uint64_t at = TCG_PCR_EVENT2_DIGESTS_OFFSET;
    for (uint32_t d = 0; d < digests; ++d) {
        uint32_t digest_size;
        if (!spec_id_digest_size(log, algorithms, load_le16(entry + at), &digest_size)) return false;
        at += 2 + digest_size;
    }
    uint32_t event_type = load_le32(entry + 4);
    uint32_t event_size = load_le32(entry + at);
    if (event_type == 0 && event_size == 0) return false;
    *length = at + 4 + event_size;
    return true;
}

// Bytes from the log's start to the end of its last complete entry. False
// when the firmware's addresses describe no log at all (the last entry
// before the first) or one too large for a 32-bit pool.
bool log_copy_size(uint32_t version, const uint8_t* log, const uint8_t* last, uint32_t* size) {
    if (last == nullptr) {
        *size = 0;
        return true;
    }
    uintptr_t first_address = reinterpret_cast<uintptr_t>(log);
    uintptr_t last_address = reinterpret_cast<uintptr_t>(last);
    if (last_address < first_address) return false;
    uint64_t before_last = last_address - first_address;
    uint64_t total;
    if (version == TPM_EVENT_LOG_VERSION_TCG_1_2) {
        total = before_last + TCG_PCR_EVENT_DATA_OFFSET + load_le32(last + TCG_PCR_EVENT_SIZE_OFFSET);
    } else {
        uint64_t last_length;
        total = before_last;
        if (crypto_agile_entry_length(log, last, &last_length)) total += last_length;
    }
    if (total > 0xffffffffull - TPM_EVENT_LOG_POOL_EXTRA) return false;
    *size = static_cast<uint32_t>(total);
    return true;
}

// Bytes that the events already in the final-events table occupy.
uint32_t final_events_size(const uint8_t* log, const uint8_t* table) {
    uint64_t events = load_le32(table + 8) | (static_cast<uint64_t>(load_le32(table + 12)) << 32);
    const uint8_t* entry = table + TCG_FINAL_EVENTS_ENTRIES_OFFSET;
    uint64_t total = 0;
    for (uint64_t i = 0; i < events; ++i) {
        uint64_t length;
        if (!crypto_agile_entry_length(log, entry, &length) || total + length > 0xffffffffull) break;
        total += length;
        entry += length;
    }
    return static_cast<uint32_t>(total);
}

}  // namespace

void copy_tpm_event_log(uint32_t version, EFI_PHYSICAL_ADDRESS log_location, EFI_PHYSICAL_ADDRESS last_entry,
                        BOOLEAN truncated, const void* final_events_table) {
    (void)truncated;  // a truncated log is copied all the same
    const uint8_t* log = at_address(log_location);
    uint32_t size;
    if (!log_copy_size(version, log, at_address(last_entry), &size)) return;
    uint32_t final_size = 0;
    if (final_events_table != nullptr) {
        final_size = final_events_size(log, static_cast<const uint8_t*>(final_events_table));
    }

    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    void* pool = nullptr;
    if (bs->AllocatePool(EfiACPIReclaimMemory, size + TPM_EVENT_LOG_POOL_EXTRA, &pool) != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }
    auto* record = static_cast<uint8_t*>(pool);
    KELVO_STRING_NAME(memset)(record, 0, size + TPM_EVENT_LOG_POOL_EXTRA);
    store_le32(record, size);
    store_le32(record + 4, final_size);
    record[8] = static_cast<uint8_t>(version);
    KELVO_STRING_NAME(memcpy)(record + TPM_EVENT_LOG_HEADER_SIZE, log, size);
    if (bs->InstallConfigurationTable(&tpm_event_log_table_guid, pool) != EFI_SUCCESS) (void)bs->FreePool(pool);
}

void capture_tpm_event_log() {
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last = 0;
    BOOLEAN truncated = 0;
    uint32_t version;
    const void* final_events = nullptr;

    void* interface = nullptr;
    if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) == EFI_SUCCESS && interface != nullptr) {
        auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);
        if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated) == EFI_SUCCESS &&
            location != 0) {
            version = TPM_EVENT_LOG_VERSION_TCG_2;
            final_events = find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
        } else {
            location = 0;
            last = 0;
            truncated = 0;
            if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last, &truncated) !=
                EFI_SUCCESS) {
                return;
            }
            version = TPM_EVENT_LOG_VERSION_TCG_1_2;
        }
    } else {
        interface = nullptr;
        if (bs->LocateProtocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS ||
            interface == nullptr) {
            return;
        }
        auto* cc = static_cast<EFI_CC_MEASUREMENT_PROTOCOL*>(interface);
        EFI_STATUS status = cc->GetEventLog(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated);
        final_events = find_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID);
        if (status != EFI_SUCCESS) return;
        version = TPM_EVENT_LOG_VERSION_TCG_2;
    }
    if (location == 0) return;
    copy_tpm_event_log(version, location, last, truncated, final_events);
}
