// The random seed table: RNG protocol bytes, the "RandomSeed" variable
// (deleted once read, so that no later boot sees the same seed) and an
// earlier stage's seed table, in one record. Seed bytes never go back to the
// firmware unwiped: every pool freed here is zeroed first, and so are the
// merged bytes of the earlier table.
#include "uefi/random_seed.h"

#include "lib/string.h"
#include "uefi/byte_order.h"
#include "uefi/config_table.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_rng.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

const CHAR16 random_seed_variable[] = u"RandomSeed";

void wipe(void* p, uint32_t size) {
    // Through a volatile pointer: a wipe before a free must not be dropped.
    auto* b = static_cast<volatile uint8_t*>(p);
    for (uint32_t i = 0; i < size; ++i) b[i] = 0;
}

void give_up_warnings(bool earlier_present, const char* first) {
    stub_log(first);
    if (earlier_present) stub_log(STUB_LOG_MARK_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

// Nothing new for the kernel: the pool goes back wiped.
void discard_pool(uint8_t* pool, uint32_t size, bool earlier_present) {
    wipe(pool, size);
    (void)stub_system_table->BootServices->FreePool(pool);
    give_up_warnings(earlier_present,
                     STUB_LOG_MARK_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
}

uint32_t saturating_add(uint32_t a, uint32_t b) { return a > 0xffffffffu - b ? 0xffffffffu : a + b; }

}  // namespace

EFI_STATUS rng_protocol_bytes(uint32_t size, uint8_t* buffer) {
    void* interface = nullptr;
    EFI_STATUS status = stub_system_table->BootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
    if (status != EFI_SUCCESS) return status;
    if (interface == nullptr) return EFI_NOT_FOUND;
    auto* rng = static_cast<EFI_RNG_PROTOCOL*>(interface);
    return rng->GetRNG(rng, nullptr, size, buffer);
}

EFI_STATUS install_random_seed_table() {
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    EFI_RUNTIME_SERVICES* rt = stub_system_table->RuntimeServices;

    void* interface = nullptr;
    EFI_STATUS status = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
    auto* rng = status == EFI_SUCCESS ? static_cast<EFI_RNG_PROTOCOL*>(interface) : nullptr;
    if (status == EFI_SUCCESS && rng == nullptr) status = EFI_NOT_FOUND;

    // Only the size the firmware writes back counts, whatever the status.
    UINTN probed = 0;
    (void)rt->GetVariable(random_seed_variable, &random_seed_table_guid, nullptr, &probed, nullptr);
    uint32_t variable_size = static_cast<uint32_t>(probed);
    if (rng == nullptr && variable_size == 0) return status;

    auto* earlier = static_cast<uint8_t*>(find_config_table(random_seed_table_guid));
    uint32_t earlier_size = earlier != nullptr ? load_le32(earlier) : 0;
    bool merge = earlier != nullptr && earlier_size <= SEED_EARLIER_MAX_BYTES;
    if (!merge) earlier_size = 0;

    uint32_t pool_size = saturating_add(SEED_RECORD_HEADER_SIZE, variable_size);
    if (rng != nullptr) pool_size = saturating_add(pool_size, SEED_RNG_BYTES);
    pool_size = saturating_add(pool_size, earlier_size);
    void* pool_memory = nullptr;
    status = bs->AllocatePool(EfiACPIReclaimMemory, pool_size, &pool_memory);
    if (status != EFI_SUCCESS) {
        give_up_warnings(earlier != nullptr,
                         STUB_LOG_MARK_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        return status;
    }
    auto* pool = static_cast<uint8_t*>(pool_memory);
    uint8_t* seed = pool + SEED_RECORD_HEADER_SIZE;

    uint32_t count = 0;
    if (rng != nullptr) {
        status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, SEED_RNG_BYTES, seed);
        if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, SEED_RNG_BYTES, seed);
        if (status == EFI_SUCCESS) count = SEED_RNG_BYTES;
    }

    if (variable_size != 0) {
        UINTN read = variable_size;
        EFI_STATUS read_status =
            rt->GetVariable(random_seed_variable, &random_seed_table_guid, nullptr, &read, seed + count);
        if (read_status == EFI_SUCCESS) {
            read_status = rt->SetVariable(random_seed_variable, &random_seed_table_guid, 0, 0, nullptr);
        }
        if (read_status == EFI_SUCCESS) {
            // A firmware can only have written what the buffer held.
            count += read < variable_size ? static_cast<uint32_t>(read) : variable_size;
        } else {
            wipe(seed + count, variable_size);
            status = read_status;
        }
    }

    if (count == 0) {
        discard_pool(pool, pool_size, earlier != nullptr);
        return status;
    }

    if (earlier_size != 0) KELVO_STRING_NAME(memcpy)(seed + count, earlier + SEED_RECORD_HEADER_SIZE, earlier_size);
    count += earlier_size;
    store_le32(pool, count);
    status = bs->InstallConfigurationTable(&random_seed_table_guid, pool);
    if (status != EFI_SUCCESS) {
        discard_pool(pool, pool_size, earlier != nullptr);
        return status;
    }
    if (merge) {
        wipe(earlier + SEED_RECORD_HEADER_SIZE, earlier_size);
        (void)bs->FreePool(earlier);
    }
    return EFI_SUCCESS;
}
