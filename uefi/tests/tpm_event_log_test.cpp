// The TPM event log copy: the size rules of both log formats, the
// final-events count, which protocol and format are asked, and the failures.
#include "uefi/tpm_event_log.h"

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "stub_test_support.h"
#include "tpm_event_log_internal.h"
#include "uefi/byte_order.h"
#include "uefi/efi.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;
using bytes = std::vector<uint8_t>;

// TCG algorithm identifiers as they appear in the log. The logs here list SHA-1 and SHA-256 at
// most; SM3 serves as an algorithm that the Spec ID event does not list.
constexpr uint16_t sha1 = 0x0004, sha256 = 0x000b, sm3 = 0x0012;

// Low byte first, whatever the host's byte order, because the log fields are little-endian:
// 0x0000000b becomes 0b 00 00 00.
void put32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// TCG_PCR_EVENT: PCR, type, SHA-1 digest (20 bytes), size, data.
bytes tcg12_entry(uint32_t pcr, uint32_t type, const bytes& data, uint8_t digest_byte = 0x5a) {
    // The digest has a fixed length, so an entry is 32 bytes plus its data (4 + 4 + 20 + 4) and
    // can be measured without any algorithm list.
    bytes e;
    put32(e, pcr);
    put32(e, type);
    e.insert(e.end(), 20, digest_byte);
    put32(e, static_cast<uint32_t>(data.size()));
    append(e, data);
    return e;
}

// The Spec ID event listing `algorithms` (id, digest size); `claimed`
// overrides the algorithm count written.
bytes spec_id_event(const std::vector<std::pair<uint16_t, uint16_t>>& algorithms,
                    const char* signature = "Spec ID Event03", int claimed = -1) {
    // The signature field is 16 bytes, zero-padded: "Spec ID Event03" has 15 characters and leaves
    // one NUL. The strnlen bound keeps a longer signature from running past the field.
    bytes data(16, 0);
    memcpy(data.data(), signature, strnlen(signature, 16));
    put32(data, 0);     // platform class
    data.push_back(0);  // spec version minor
    data.push_back(2);  // major
    data.push_back(0);  // errata
    data.push_back(2);  // uintn size (in 32-bit words)
    // A negative `claimed` means the true count, so that 0 stays usable as a false one. The pairs
    // written below do not follow `claimed`, which lets a test announce more algorithms than the
    // event holds.
    put32(data, claimed >= 0 ? static_cast<uint32_t>(claimed) : static_cast<uint32_t>(algorithms.size()));
    for (auto [id, size] : algorithms) {
        put16(data, id);
        put16(data, size);
    }
    data.push_back(0);  // vendor info size
    // The first entry of a crypto-agile log still has the old layout, with a zero digest. With two
    // algorithms the data is 28 + 2 * 4 + 1 = 37 bytes and the entry 69.
    return tcg12_entry(0, EV_NO_ACTION, data, 0);
}

// TCG_PCR_EVENT2 with one digest of each (id, size).
bytes agile_entry(uint32_t type, const std::vector<std::pair<uint16_t, uint16_t>>& digests, size_t data_size) {
    // The length is 16 bytes, plus 2 + size for each digest, plus the data. SHA-256 alone with 20
    // data bytes gives 16 + 34 + 20 = 70; SHA-1 and SHA-256 together give 72 plus the data.
    bytes e;
    put32(e, 8);
    put32(e, type);
    put32(e, static_cast<uint32_t>(digests.size()));
    for (auto [id, size] : digests) {
        // The digest follows its identifier with no length field. A reader must take the size from
        // the Spec ID event, so an identifier missing there makes the whole entry unmeasurable.
        put16(e, id);
        e.insert(e.end(), size, 0x3c);
    }
    put32(e, static_cast<uint32_t>(data_size));
    e.insert(e.end(), data_size, 0x77);
    return e;
}

const std::vector<std::pair<uint16_t, uint16_t>> sha1_sha256 = {{sha1, 20}, {sha256, 32}};

// A log made of entries, kept alive with the offset of its last entry.
struct event_log {
    bytes data;
    // An offset and not a pointer, because add() may reallocate `data`.
    size_t last = 0;
    void add(const bytes& entry) {
        last = data.size();
        append(data, entry);
    }
    // Take the addresses after the last add(), which can move the buffer, and keep the object
    // alive until the copy has been made.
    EFI_PHYSICAL_ADDRESS location() const { return reinterpret_cast<uintptr_t>(data.data()); }
    EFI_PHYSICAL_ADDRESS last_entry() const { return location() + last; }
};

// A 16-byte header, a 64-bit version of 1 and a 64-bit event count, then the events. `claimed` is
// written as given, so the count can disagree with the entries present.
bytes final_events_table(const std::vector<bytes>& entries, uint64_t claimed) {
    bytes t;
    put32(t, 1);
    put32(t, 0);
    put32(t, static_cast<uint32_t>(claimed));
    put32(t, static_cast<uint32_t>(claimed >> 32));
    for (const bytes& e : entries) append(t, e);
    return t;
}

class TpmEventLog : public stub_test {
protected:
    TpmEventLog() { fw.enable_all(); }

    // The installed copy: its header fields and log bytes, after checking
    // the pool it lives in.
    struct copy {
        uint32_t size, final_events;
        uint8_t version;
        bytes log;
    };
    // Works for a successful capture only, and expects the table to be the one pool still
    // allocated, so a leaked temporary buffer fails the test too.
    copy installed() {
        auto* t = static_cast<const uint8_t*>(fw.config_table(tpm_event_log_table_guid));
        EXPECT_NE(t, nullptr);
        // EXPECT_NE does not stop the function, and the reads below would go through a null
        // pointer.
        if (t == nullptr) return {};
        copy c{load_le32(t), load_le32(t + 4), t[8], {}};
        // The header fields take 9 bytes (4 + 4 + 1) and the log starts right behind them,
        // unaligned.
        c.log.assign(t + 9, t + 9 + c.size);
        auto pools = fw.outstanding_pools();
        EXPECT_EQ(pools.size(), 1u);
        if (pools.size() == 1) {
            EXPECT_EQ(pools[0].type, EfiACPIReclaimMemory);
            // The pool is 12 bytes larger than the log while the header fills 9, so 3 bytes remain
            // behind the log. They must be zero: a 100-byte log gives a pool of 112 with bytes 109
            // to 111 cleared.
            EXPECT_EQ(pools[0].size, c.size + 12u);
            for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(t[9 + c.size + i], 0);
        }
        return c;
    }
};

TEST_F(TpmEventLog, CryptoAgileLogCopiedWhole) {
    event_log log;
    log.add(spec_id_event(sha1_sha256));
    log.add(agile_entry(13, sha1_sha256, 40));
    log.add(agile_entry(6, sha1_sha256, 7));
    auto& tcg2 = fw.add_tcg2();
    tcg2.event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, log.location(), log.last_entry(), 1};
    capture_tpm_event_log();
    copy c = installed();
    EXPECT_EQ(c.version, 2);
    EXPECT_EQ(c.final_events, 0u);  // no final-events table
    EXPECT_EQ(c.log, log.data);     // the truncated flag changes nothing
    // One request shows that the older format is not asked for once the crypto-agile log has been
    // delivered.
    EXPECT_EQ(fw.calls(service::tcg2_get_event_log), 1u);
    EXPECT_TRUE(fw.console_calls().empty());
}

// When the last entry's length cannot be taken, the copy ends where it
// starts.
TEST(TpmEventLogRule, LastEntryLeftOutWhenItCannotBeMeasured) {
    const struct {
        const char* name;
        bytes spec_id;
        bytes last;
        // True when the copy must include the last entry. For the first case that is 69 + 77 + 75
        // = 221 bytes; a last entry that cannot be measured leaves 69 + 77 = 146.
        bool whole;
    } cases[] = {
        {"known algorithms", spec_id_event(sha1_sha256), agile_entry(1, sha1_sha256, 3), true},
        {"zero type, some data", spec_id_event(sha1_sha256), agile_entry(0, sha1_sha256, 3), true},
        {"zero type and size", spec_id_event(sha1_sha256), agile_entry(0, sha1_sha256, 0), false},
        {"algorithm not listed", spec_id_event(sha1_sha256), agile_entry(1, {{sha1, 20}, {sm3, 32}}, 3), false},
        {"fewer digests than algorithms", spec_id_event(sha1_sha256), agile_entry(1, {{sha256, 32}}, 3), false},
        {"no Spec ID signature", spec_id_event(sha1_sha256, "Spec ID Event02"), agile_entry(1, sha1_sha256, 3), false},
        {"no algorithms", spec_id_event({}), agile_entry(1, {}, 3), false},
        // A count of 3 with two entries listed: a third "entry" would be read
        // from the bytes after the event (vendor info size 0, then the next
        // entry's PCR 8), giving algorithm 0x0800 of size 0.
        {"algorithm list past the event", spec_id_event(sha1_sha256, "Spec ID Event03", 3),
         agile_entry(1, {{sha1, 20}, {sha256, 32}, {0x0800, 0}}, 3), false},
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware fw;
        fw.enable_all();
        reset_stub_globals();
        stub_system_table = fw.system_table();
        event_log log;
        log.add(c.spec_id);
        // This middle entry is expected in the copy in every case, even where the Spec ID event is
        // unusable: the size comes from the last entry's offset, not from walking the entries
        // before it.
        log.add(agile_entry(2, sha1_sha256, 5));
        log.add(c.last);
        // Called directly, with no protocol added, so the outcome depends on the log bytes alone.
        copy_tpm_event_log(2, log.location(), log.last_entry(), 0, nullptr);
        auto* t = static_cast<const uint8_t*>(fw.config_table(tpm_event_log_table_guid));
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(load_le32(t), c.whole ? log.data.size() : log.last) << c.name;
        EXPECT_EQ(memcmp(t + 9, log.data.data(), load_le32(t)), 0) << c.name;
        // `fw` is destroyed at the end of each pass, and the global must not keep pointing into
        // it.
        stub_system_table = nullptr;
    }
}

TEST_F(TpmEventLog, Tcg12LogWhenTheCryptoAgileOneIsRefused) {
    event_log log;
    log.add(tcg12_entry(0, 8, bytes(10, 1)));
    log.add(tcg12_entry(4, 13, bytes(33, 2)));
    // A final-events table that is present but holds no events must give the same count of 0 as a
    // missing one.
    bytes final_table = final_events_table({}, 0);
    fw.install_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_table.data());
    auto& tcg2 = fw.add_tcg2();
    tcg2.event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_UNSUPPORTED};
    tcg2.event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    capture_tpm_event_log();
    copy c = installed();
    EXPECT_EQ(c.version, 1);
    EXPECT_EQ(c.final_events, 0u);
    EXPECT_EQ(c.log, log.data);
}

TEST_F(TpmEventLog, LocationZeroAsksForTheOldFormat) {
    event_log log;
    log.add(tcg12_entry(0, 8, bytes(4, 1)));
    auto& tcg2 = fw.add_tcg2();
    // Success with a null location counts as no log, so a second request for the 1.2 format
    // follows.
    tcg2.event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, 0, 0, 0};
    tcg2.event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    capture_tpm_event_log();
    EXPECT_EQ(fw.calls(service::tcg2_get_event_log), 2u);
    EXPECT_EQ(installed().version, 1);
}

TEST_F(TpmEventLog, Tcg2WinsAndCcIsNotAsked) {
    event_log log;
    log.add(spec_id_event(sha1_sha256));
    log.add(agile_entry(1, sha1_sha256, 9));
    fw.add_tcg2().event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    // The address is off by one so that a copy taken from this protocol would differ from
    // log.data.
    fw.add_cc().event_logs[EFI_CC_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, log.location() + 1, 0, 0};
    capture_tpm_event_log();
    EXPECT_EQ(fw.calls(service::cc_get_event_log), 0u);
    EXPECT_EQ(installed().log, log.data);
}

// Three final events of 70, 80 and 90 bytes, then one that cannot be
// measured: the count stops at 240 although the table claims five. On the
// confidential-computing road, whose final table has its own GUID.
TEST_F(TpmEventLog, FinalEventsCountedUpToTheFirstUnmeasurable) {
    const std::vector<std::pair<uint16_t, uint16_t>> only_sha256 = {{sha256, 32}};
    event_log log;
    log.add(spec_id_event(only_sha256));
    log.add(agile_entry(1, only_sha256, 11));
    // The decoy holds one valid 70-byte event under the TCG2 GUID. Reading the wrong table would
    // therefore give 70 and not 240.
    bytes decoy = final_events_table({agile_entry(1, only_sha256, 20)}, 1);
    fw.install_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, decoy.data());
    // The fourth event carries a SHA-1 digest, which this log's Spec ID event does not list. The
    // fifth is well formed, but its start cannot be found without the fourth's length, so it is
    // not counted either.
    bytes final_table = final_events_table(
        {agile_entry(1, only_sha256, 20), agile_entry(1, only_sha256, 30), agile_entry(1, only_sha256, 40),
         agile_entry(1, {{sha1, 20}}, 5), agile_entry(1, only_sha256, 50)},
        5);
    fw.install_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID, final_table.data());
    fw.add_cc().event_logs[EFI_CC_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    capture_tpm_event_log();
    copy c = installed();
    EXPECT_EQ(c.final_events, 240u);
    EXPECT_EQ(c.version, 2);
    EXPECT_EQ(c.log, log.data);
}

TEST_F(TpmEventLog, CcFormatRefusedIsTheEnd) {
    // Unlike the TCG2 road, a refusal here has no older format to fall back on, and it ends
    // without a table or a message.
    fw.add_cc().event_logs[EFI_CC_EVENT_LOG_FORMAT_TCG_2] = {EFI_UNSUPPORTED};
    capture_tpm_event_log();
    EXPECT_EQ(fw.calls(service::cc_get_event_log), 1u);  // no format-1 request on this road
    EXPECT_EQ(fw.config_table(tpm_event_log_table_guid), nullptr);
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(TpmEventLog, EmptyLogGivesAnEmptyTable) {
    event_log log;
    log.add(spec_id_event(sha1_sha256));
    // A location with a last entry of 0 means that nothing has been logged. The Spec ID event in
    // memory is not copied, but the table is still installed, with size 0.
    fw.add_tcg2().event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, log.location(), 0, 0};
    capture_tpm_event_log();
    copy c = installed();
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(c.version, 2);
}

// Everything that ends the step without a table, and what it says.
TEST(TpmEventLogFailures, NoTableAndOnlyTheAllocationSpeaks) {
    const struct {
        const char* name;
        bool tcg2;
        // The service made to fail; service::count stands for none.
        service faulted;
        bool last_before_location;
        std::string lines;
    } cases[] = {
        {"no protocol", false, service::count, false, ""},
        {"both formats refused", true, service::tcg2_get_event_log, false, ""},
        {"no pool", true, service::AllocatePool, false, "EFI stub: ERROR: Unable to allocate memory for event log\r\n"},
        {"install refused", true, service::InstallConfigurationTable, false, ""},
        {"last entry before the log", true, service::count, true, ""},
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware fw;
        fw.enable_all();
        reset_stub_globals();
        stub_system_table = fw.system_table();
        event_log log;
        log.add(tcg12_entry(0, 8, bytes(4, 1)));
        log.add(tcg12_entry(0, 8, bytes(4, 1)));
        if (c.tcg2) {
            auto& tcg2 = fw.add_tcg2();
            // An address 64 bytes below the log would make the last entry's offset negative, which
            // as an unsigned size would be huge. The step must give up before allocating or
            // copying.
            EFI_PHYSICAL_ADDRESS last = c.last_before_location ? log.location() - 64 : log.last_entry();
            tcg2.event_logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2] = {EFI_SUCCESS, log.location(), last, 0};
        }
        if (c.faulted != service::count) fw.fail(c.faulted, EFI_OUT_OF_RESOURCES);
        capture_tpm_event_log();
        EXPECT_EQ(fw.config_table(tpm_event_log_table_guid), nullptr) << c.name;
        // Matters most for "install refused", where the pool has already been allocated and must
        // be freed again.
        EXPECT_TRUE(fw.outstanding_pools().empty()) << c.name;
        EXPECT_EQ(fw.console_text(), c.lines) << c.name;
        EXPECT_TRUE(fw.errors().empty()) << c.name;
        stub_system_table = nullptr;
    }
}

}  // namespace
