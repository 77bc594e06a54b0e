// Measuring a memory range into a PCR with a tagged event.
#include "uefi/measure.h"

#include "lib/string.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

const tagged_event_row tagged_event_table[2] = {
    {9, 0x8f3b22ec, 13, "Kelvo initrd"},
    {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

void* locate_protocol(EFI_BOOT_SERVICES* bs, const EFI_GUID& guid) {
    // Present when an interface comes back, whatever the status says.
    void* interface = nullptr;
    (void)bs->LocateProtocol(&guid, nullptr, &interface);
    return interface;
}

}  // namespace

EFI_STATUS measure_buffer_into_pcr(const void* address, uint32_t size, uint32_t event_index) {
    if (event_index >= sizeof tagged_event_table / sizeof tagged_event_table[0]) return EFI_INVALID_PARAMETER;
    const tagged_event_row& row = tagged_event_table[event_index];
    uint32_t event_size = row.description_size + TAGGED_EVENT_HEADER_SIZE;
    if (event_size < row.description_size) event_size = 0xffffffff;

    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(locate_protocol(bs, EFI_TCG2_PROTOCOL_GUID));
    EFI_CC_MEASUREMENT_PROTOCOL* cc = nullptr;
    uint32_t register_index = row.pcr_index;
    EFI_STATUS status = EFI_SUCCESS;
    if (tcg2 == nullptr) {
        cc = static_cast<EFI_CC_MEASUREMENT_PROTOCOL*>(locate_protocol(bs, EFI_CC_MEASUREMENT_PROTOCOL_GUID));
        if (cc == nullptr) return EFI_UNSUPPORTED;
        // Through an aligned word: the index field of the packed record is not.
        EFI_CC_MR_INDEX mr_index = 0;
        status = cc->MapPcrToMrIndex(cc, row.pcr_index, &mr_index);
        register_index = mr_index;
    }

    if (status == EFI_SUCCESS) {
        void* pool = nullptr;
        status = bs->AllocatePool(EfiLoaderData, event_size, &pool);
        if (status == EFI_SUCCESS) {
            tagged_event_header header;
            header.Size = event_size;
            header.Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
            header.Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
            header.Header.PCRIndex = register_index;
            header.Header.EventType = EV_EVENT_TAG;
            header.taggedEventID = row.tagged_event_id;
            header.taggedEventDataSize = row.description_size;
            auto* record = static_cast<unsigned char*>(pool);
            KELVO_STRING_NAME(memcpy)(record, &header, TAGGED_EVENT_HEADER_SIZE);
            KELVO_STRING_NAME(memcpy)(record + TAGGED_EVENT_HEADER_SIZE, row.description, row.description_size);

            EFI_PHYSICAL_ADDRESS data = reinterpret_cast<uintptr_t>(address);
            if (tcg2 != nullptr) {
                status = tcg2->HashLogExtendEvent(tcg2, 0, data, size, static_cast<EFI_TCG2_EVENT*>(pool));
            } else {
                status = cc->HashLogExtendEvent(cc, 0, data, size, static_cast<EFI_CC_EVENT*>(pool));
            }
            (void)bs->FreePool(pool);
        }
    }

    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n",
                 static_cast<int>(event_index), status);
    }
    return status;
}
