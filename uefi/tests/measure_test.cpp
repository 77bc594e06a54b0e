// Measurement into the TPM: the exact event records, the protocol chosen,
// the confidential-computing index, and the failure paths.
#include <string.h>

#include <string>
#include <vector>

#include "lib/bytes.h"
#include "stub_test_support.h"
#include "uefi/efi.h"
#include "uefi/measure.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;

class Measure : public stub_test {
protected:
    Measure() { fw.enable_all(); }
};

// The record a measurement of event `index` must hand over, with the index
// field `register_index`.
std::vector<uint8_t> expected_record(uint32_t index, uint32_t register_index) {
    // Index 0 is the initial RAM disk and index 1 the load options; the text and the identifier
    // must change together.
    const char* text = index == 0 ? "Kelvo initrd" : "LOADED_IMAGE::LoadOptions";
    // The terminator is part of the description: 12 + 1 = 13 bytes for the disk and 25 + 1 = 26
    // for the load options.
    uint32_t description = static_cast<uint32_t>(strlen(text) + 1);
    // 26 fixed bytes come first: the 4-byte size, the 14-byte header, the 4-byte identifier and
    // the 4-byte description length. The totals are 39 and 52, the sizes checked in
    // Tcg2EventRecords.
    std::vector<uint8_t> r(26 + description);
    store_le32(&r[0], 26 + description);
    // The header's own length: 4 for this field, 2 for the version, 4 for the register index and 4
    // for the type. The total size in front of it is not counted.
    store_le32(&r[4], 14);
    store_le16(&r[8], 1);
    // Offset 10 is not a multiple of 4, so the field is stored bytewise instead of through a
    // uint32_t pointer.
    store_le32(&r[10], register_index);
    store_le32(&r[14], 6);
    store_le32(&r[18], index == 0 ? 0x8f3b22ec : 0x8f3b22ed);
    store_le32(&r[22], description);
    memcpy(&r[26], text, description);
    return r;
}

TEST_F(Measure, Tcg2EventRecords) {
    auto& tcg2 = fw.add_tcg2();
    const char data[] = "payload bytes";
    EXPECT_EQ(measure_buffer_into_pcr(data, sizeof data, MEASURED_EVENT_LOAD_OPTIONS), EFI_SUCCESS);
    // A length shorter than the array shows that the caller's length is used and that the event's
    // size does not depend on it.
    EXPECT_EQ(measure_buffer_into_pcr(data, 4, MEASURED_EVENT_INITRD), EFI_SUCCESS);
    ASSERT_EQ(tcg2.events.size(), 2u);
    EXPECT_EQ(tcg2.events[0].event.size(), 52u);
    EXPECT_EQ(tcg2.events[0].event, expected_record(1, 9));
    EXPECT_EQ(tcg2.events[1].event.size(), 39u);
    EXPECT_EQ(tcg2.events[1].event, expected_record(0, 9));
    EXPECT_EQ(tcg2.events[0].flags, 0u);
    // The protocol gets the caller's own buffer, not a copy, and the full 14 bytes including the
    // terminator.
    EXPECT_EQ(tcg2.events[0].data_address, reinterpret_cast<uintptr_t>(data));
    EXPECT_EQ(tcg2.events[0].data_length, sizeof data);
    EXPECT_TRUE(fw.outstanding_pools().empty());
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(Measure, Tcg2WinsOverCc) {
    auto& tcg2 = fw.add_tcg2();
    auto& cc = fw.add_cc();
    EXPECT_EQ(measure_buffer_into_pcr("x", 1, 1), EFI_SUCCESS);
    EXPECT_EQ(tcg2.events.size(), 1u);
    EXPECT_TRUE(cc.events.empty());
    EXPECT_TRUE(cc.mapped_pcrs.empty());
    // With both protocols present the second one is not even asked for its register mapping.
    EXPECT_EQ(fw.calls(service::cc_map_pcr_to_mr_index), 0u);
}

TEST_F(Measure, CcUsesTheMappedRegister) {
    auto& cc = fw.add_cc();
    // A mapping to a number other than 9 exposes a record that carries the unmapped index.
    cc.pcr_to_mr[9] = 3;
    EXPECT_EQ(measure_buffer_into_pcr("x", 1, MEASURED_EVENT_LOAD_OPTIONS), EFI_SUCCESS);
    ASSERT_EQ(cc.events.size(), 1u);
    EXPECT_EQ(cc.mapped_pcrs, std::vector<uint32_t>{9});
    EXPECT_EQ(cc.events[0].event, expected_record(1, 3));
    EXPECT_TRUE(fw.errors().empty());  // the index was written through an aligned pointer
    EXPECT_TRUE(fw.outstanding_pools().empty());
}

TEST_F(Measure, NoProtocolIsSilent) {
    // The missing protocol is reported to the caller by status alone. No pool is allocated, so the
    // lookup has to come before the record is built.
    EXPECT_EQ(measure_buffer_into_pcr("x", 1, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(Measure, LocateProtocolStatusIsNotTrustedOverItsInterface) {
    // A firmware that reports a failure but still hands back an interface:
    // presence is judged by the interface alone.
    auto& tcg2 = fw.add_tcg2();
    // A lambda without captures, since it must convert to a plain function pointer; it therefore
    // reaches the fake through current(). Other GUIDs get a null interface, as a real miss would.
    fw.boot_services().LocateProtocol = [](const EFI_GUID* g, VOID*, VOID** i) -> EFI_STATUS {
        *i = efi_guid_equal(*g, EFI_TCG2_PROTOCOL_GUID)
                 ? &fake_efi::fake_firmware::current().tcg2()[0]->protocol
                 : nullptr;
        return EFI_NOT_FOUND;
    };
    EXPECT_EQ(measure_buffer_into_pcr("x", 1, 0), EFI_SUCCESS);
    EXPECT_EQ(tcg2.events.size(), 1u);
}

// Each row needs its own firmware, so the set-up of the globals is done by hand here instead of by
// the fixture.
TEST(MeasureFailure, WarnsWithIndexAndStatus) {
    const struct {
        const char* name;
        bool cc;
        service faulted;
        EFI_STATUS status;
    } cases[] = {
        {"hash", false, service::tcg2_hash_log_extend_event, EFI_OUT_OF_RESOURCES},
        {"pool", false, service::AllocatePool, EFI_OUT_OF_RESOURCES},
        {"map", true, service::cc_map_pcr_to_mr_index, EFI_INVALID_PARAMETER},
        {"cc hash", true, service::cc_hash_log_extend_event, EFI_DEVICE_ERROR},
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware f;
        f.enable_all();
        reset_stub_globals();
        stub_system_table = f.system_table();
        if (c.cc) {
            f.add_cc();
        } else {
            f.add_tcg2();
        }
        f.fail(c.faulted, c.status);
        EXPECT_EQ(measure_buffer_into_pcr("x", 1, 1), c.status) << c.name;
        char line[128];
        snprintf(line, sizeof line, "EFI stub: WARNING: Failed to measure data for event 1: 0x%x\r\n", c.status);
        EXPECT_EQ(f.console_text(), line) << c.name;
        EXPECT_TRUE(f.outstanding_pools().empty()) << c.name;  // freed whatever the result
        // The register is mapped before the record is allocated, so a failed mapping leaves
        // nothing to free.
        if (c.faulted == service::cc_map_pcr_to_mr_index) EXPECT_EQ(f.calls(service::AllocatePool), 0u);
        // The firmware dies at the end of this round; the global must not keep pointing at its
        // system table.
        stub_system_table = nullptr;
    }
}

TEST_F(Measure, EventIndexOutsideTheTableIsRefused) {
    auto& tcg2 = fw.add_tcg2();
    // Valid indexes are 0 and 1, so 2 is the first one past the end. It is refused although a
    // protocol is there to take the event.
    EXPECT_EQ(measure_buffer_into_pcr("x", 1, 2), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(tcg2.events.empty());
}

}  // namespace
