// The random seed table: the three sources in their order, the variable's
// deletion, the earlier table's merge, the warnings, and that no seed byte
// goes back to the firmware unwiped.
#include "uefi/random_seed.h"

#include <string.h>

#include <string>
#include <vector>

#include "fault_sweep.h"
#include "stub_test_support.h"
#include "uefi/byte_order.h"
#include "uefi/efi.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;
using bytes = std::vector<uint8_t>;

// The failure tests compare the whole console text with these strings, so a changed word, prefix
// or CR/LF in the stub's warnings fails them.
const std::string allocate_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string nothing_warning =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
// Unlike the two strings above, this one ends without CR/LF. It is compared as the last piece of
// the text, after one of the others.
const std::string retaining_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Every pool block as it was when FreePool was called on it.
struct freed_block {
    const void* address;
    bytes contents;
};
// File-wide because the hook below is a plain firmware function pointer and can carry no state of
// its own. The tests read it after the step has run.
std::vector<freed_block> freed;
EFI_STATUS(EFIAPI* real_free_pool)(VOID*);

// Stands in for the firmware's FreePool. It copies the block before passing the call on, since the
// contents can't be read once the pool is gone. The size comes from the fake's list of outstanding
// pools; a pointer not on that list is passed on without a record.
EFI_STATUS EFIAPI recording_free_pool(VOID* p) {
    for (const auto& b : fake_efi::fake_firmware::current().outstanding_pools()) {
        if (b.address == p) freed.push_back({p, bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + b.size)});
    }
    return real_free_pool(p);
}

// Call this once for each firmware. A second call on the same one would save the hook itself as
// the real function, and the next free would recurse without end.
void record_frees(fake_efi::fake_firmware& fw) {
    freed.clear();
    real_free_pool = fw.boot_services().FreePool;
    fw.boot_services().FreePool = recording_free_pool;
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// An earlier stage's table with `count` seed bytes valued 0xe0 and up.
uint8_t* install_earlier(fake_efi::fake_firmware& fw, uint32_t count) {
    void* p = nullptr;
    // This goes through the boot services like any other allocation, so the test's own call and
    // pool show up in the counts checked later.
    EXPECT_EQ(fw.boot_services().AllocatePool(EfiACPIReclaimMemory, 4 + count, &p), EFI_SUCCESS);
    auto* t = static_cast<uint8_t*>(p);
    // The layout used throughout: a 32-bit little-endian count of seed bytes, then the seed
    // itself. The count leaves out its own 4 bytes.
    store_le32(t, count);
    // The value wraps at 0x100: byte 31 is 0xff and byte 32 is 0x00. counting() wraps in the same
    // way, so the 513-byte comparison still holds.
    for (uint32_t i = 0; i < count; ++i) t[4 + i] = static_cast<uint8_t>(0xe0 + i);
    fw.install_config_table(random_seed_table_guid, t);
    return t;
}

bytes counting(uint8_t from, size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

// Takes the length from the table's own size field, so the table must really hold that many bytes
// after the field.
bytes seed_of(const void* table) {
    auto* t = static_cast<const uint8_t*>(table);
    return bytes(t + 4, t + 4 + load_le32(t));
}

class RandomSeed : public stub_test {
protected:
    RandomSeed() {
        fw.enable_all();
        record_frees(fw);
    }
    void set_seed_variable(const bytes& data) {
        fw.set_variable(u"RandomSeed", random_seed_table_guid,
                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, data);
    }
    // Freed blocks of the stub's own are zero throughout.
    void expect_wiped_frees(const void* except = nullptr) {
        for (const auto& f : freed) {
            if (f.address != except) EXPECT_TRUE(all_zero(f.contents.data(), f.contents.size()));
        }
    }
};

TEST_F(RandomSeed, AllThreeSourcesInOrder) {
    auto& rng = fw.add_rng();
    // The three sources have separate value ranges: 0x11 to 0x30 from the RNG, 0x80 to 0xbf from
    // the variable, 0xe0 to 0xff from the earlier table. A swapped, missing or repeated part
    // therefore shows in the comparison.
    set_seed_variable(counting(0x80, 64));
    uint8_t* earlier = install_earlier(fw, 32);
    EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);

    void* table = fw.config_table(random_seed_table_guid);
    ASSERT_NE(table, earlier);
    bytes want = counting(0x11, 32);  // the fake's RNG bytes
    bytes variable = counting(0x80, 64);
    bytes previous = counting(0xe0, 32);
    want.insert(want.end(), variable.begin(), variable.end());
    want.insert(want.end(), previous.begin(), previous.end());
    EXPECT_EQ(seed_of(table), want);
    ASSERT_EQ(rng.requests.size(), 1u);
    EXPECT_TRUE(rng.requests[0].raw);
    // The variable must be gone once its bytes are in the table, so that the same seed is not read
    // again on a later boot.
    EXPECT_FALSE(fw.variable(u"RandomSeed", random_seed_table_guid).has_value());

    // The earlier table: its seed bytes wiped (its size field kept), then freed.
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].address, earlier);
    EXPECT_EQ(load_le32(freed[0].contents.data()), 32u);
    EXPECT_TRUE(all_zero(freed[0].contents.data() + 4, 32));
    auto pools = fw.outstanding_pools();
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].type, EfiACPIReclaimMemory);
    // One pool is left, the new table: a 4-byte size field and 32 + 64 + 32 seed bytes, 132 in
    // all.
    EXPECT_EQ(pools[0].size, 4u + 32 + 64 + 32);
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(RandomSeed, DefaultAlgorithmWhenRawIsRefused) {
    auto& rng = fw.add_rng();
    rng.raw_supported = false;
    EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(seed_of(fw.config_table(random_seed_table_guid)), counting(0x11, 32));
    ASSERT_EQ(rng.requests.size(), 1u);
    EXPECT_FALSE(rng.requests[0].raw);
    // Two calls but one recorded request: the refused raw attempt counts as a call, and the retry
    // with the default algorithm is the one that delivered.
    EXPECT_EQ(fw.calls(service::rng_get_rng), 2u);
}

TEST_F(RandomSeed, VariableAloneIsEnough) {
    set_seed_variable(counting(0x40, 16));
    EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(seed_of(fw.config_table(random_seed_table_guid)), counting(0x40, 16));
    EXPECT_FALSE(fw.variable(u"RandomSeed", random_seed_table_guid).has_value());
}

TEST_F(RandomSeed, NothingToGetLeavesTheEarlierTableAlone) {
    uint8_t* earlier = install_earlier(fw, 16);
    // Without an RNG protocol or a variable the step stops before allocating. An earlier table
    // alone is no reason to build a new one.
    EXPECT_EQ(install_random_seed_table(), EFI_NOT_FOUND);
    EXPECT_EQ(fw.config_table(random_seed_table_guid), earlier);
    EXPECT_EQ(seed_of(earlier), counting(0xe0, 16));
    EXPECT_EQ(fw.calls(service::AllocatePool), 1u);  // the test's own
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(RandomSeed, EarlierTableSizeLimit) {
    // 512 is the largest earlier seed that is merged, giving 32 + 512 = 544 bytes; 513 is the
    // first that is not.
    for (uint32_t size : {512u, 513u}) {
        fw.add_rng();
        uint8_t* earlier = install_earlier(fw, size);
        // Drops the first round's record, as the second round expects no free at all.
        freed.clear();
        EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS);
        void* table = fw.config_table(random_seed_table_guid);
        ASSERT_NE(table, earlier);
        if (size == 512) {
            EXPECT_EQ(load_le32(table), 32u + 512);
            ASSERT_EQ(freed.size(), 1u);
            EXPECT_EQ(freed[0].address, earlier);
        } else {
            // Too large to merge: replaced in the configuration table, but
            // neither wiped nor freed.
            EXPECT_EQ(load_le32(table), 32u);
            EXPECT_TRUE(freed.empty());
            EXPECT_EQ(seed_of(earlier), counting(0xe0, 513));
        }
    }
}

TEST(RandomSeedVariable, UnreadableOrUndeletableIsNotUsed) {
    for (service s : {service::GetVariable, service::SetVariable}) {
        // A new firmware for each fault, so neither the variable nor the call counts carry over.
        // The stub's globals must be reset and pointed at it by hand, because no fixture does so
        // here.
        fake_efi::fake_firmware fw;
        fw.enable_all();
        reset_stub_globals();
        stub_system_table = fw.system_table();
        fw.add_rng();
        fw.set_variable(u"RandomSeed", random_seed_table_guid, EFI_VARIABLE_NON_VOLATILE, counting(0x80, 8));
        // The second GetVariable is the read; the only SetVariable the deletion.
        fw.fail_once(s, EFI_DEVICE_ERROR, s == service::GetVariable ? 2 : 1);
        EXPECT_EQ(install_random_seed_table(), EFI_SUCCESS) << fake_efi::service_name(s);
        auto* table = static_cast<const uint8_t*>(fw.config_table(random_seed_table_guid));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(seed_of(table), counting(0x11, 32)) << fake_efi::service_name(s);
        // The pool has room for 32 + 8 seed bytes, but the size field says 32. The last 8, at
        // offsets 36 to 43, lie beyond the published seed and must still hold nothing of the
        // variable.
        EXPECT_TRUE(all_zero(table + 4 + 32, 8)) << fake_efi::service_name(s);  // the variable's area wiped
        EXPECT_TRUE(fw.variable(u"RandomSeed", random_seed_table_guid).has_value()) << fake_efi::service_name(s);
        stub_system_table = nullptr;
    }
}

TEST(RandomSeedFailures, WarningsAndWipes) {
    const struct {
        const char* name;
        bool earlier;
        service faulted;
        EFI_STATUS status;
        std::string lines;
    } cases[] = {
        {"no pool", false, service::AllocatePool, EFI_OUT_OF_RESOURCES, allocate_warning},
        {"no pool, earlier table", true, service::AllocatePool, EFI_OUT_OF_RESOURCES,
         allocate_warning + retaining_warning},
        {"RNG fails", false, service::rng_get_rng, EFI_DEVICE_ERROR, nothing_warning},
        {"install fails, earlier table", true, service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES,
         nothing_warning + retaining_warning},
    };
    for (const auto& c : cases) {
        fake_efi::fake_firmware fw;
        fw.enable_all();
        reset_stub_globals();
        stub_system_table = fw.system_table();
        fw.add_rng();
        uint8_t* earlier = c.earlier ? install_earlier(fw, 24) : nullptr;
        record_frees(fw);
        // Set after install_earlier(), which allocates and installs through the same firmware and
        // could otherwise hit the fault itself.
        fw.fail(c.faulted, c.status);
        EXPECT_EQ(install_random_seed_table(), c.status) << c.name;
        EXPECT_EQ(fw.console_text(), c.lines) << c.name;
        // Without an earlier table this expects NULL: a failed step publishes nothing.
        EXPECT_EQ(fw.config_table(random_seed_table_guid), earlier) << c.name;
        if (earlier != nullptr) EXPECT_EQ(seed_of(earlier), counting(0xe0, 24)) << c.name;
        EXPECT_EQ(fw.outstanding_pools().size(), c.earlier ? 1u : 0u) << c.name;
        // No size field is skipped here: the earlier table is kept in these cases, so the freed
        // blocks are the stub's own and must be zero from the first byte.
        for (const auto& f : freed) EXPECT_TRUE(all_zero(f.contents.data(), f.contents.size())) << c.name;
        stub_system_table = nullptr;
    }
}

// One call failing at a time on the full road: whatever happens, every pool
// the step frees is zero, nothing leaks, and the kernel finds either a new
// table or the earlier one.
TEST(RandomSeedFailures, EveryCallFailing) {
    // Set by the setup step for each run and read by the check, so it lives outside both.
    uint8_t* earlier = nullptr;
    sweep_faults(
        [&](fake_efi::fake_firmware& fw) {
            fw.add_rng();
            fw.set_variable(u"RandomSeed", random_seed_table_guid, EFI_VARIABLE_NON_VOLATILE, counting(0x80, 16));
            earlier = install_earlier(fw, 8);
            record_frees(fw);
        },
        [&](fake_efi::fake_firmware&) { (void)install_random_seed_table(); },
        [&](fake_efi::fake_firmware& fw, const std::optional<fault_point>& fault) {
            void* table = fw.config_table(random_seed_table_guid);
            ASSERT_NE(table, nullptr);
            // When FreePool itself fails, its block stays outstanding, which adds one pool to the
            // counts below. The hook has recorded it all the same, so its wipe is still checked.
            bool free_failed = fault && fault->which == service::FreePool;
            for (const auto& f : freed) {
                size_t from = f.address == earlier ? 4 : 0;  // the earlier table keeps its size field
                EXPECT_TRUE(all_zero(f.contents.data() + from, f.contents.size() - from));
            }
            if (table == earlier) {
                EXPECT_EQ(seed_of(earlier), counting(0xe0, 8));
                EXPECT_EQ(fw.outstanding_pools().size(), 1u + (free_failed ? 1u : 0u));
            } else {
                bytes seed = seed_of(table);
                EXPECT_GE(seed.size(), 8u);
                // The full seed is 32 + 16 + 8 = 56 bytes. Losing the RNG or the variable shortens
                // it, but the earlier table's 8 bytes stay at the end.
                EXPECT_EQ(bytes(seed.end() - 8, seed.end()), counting(0xe0, 8));
                EXPECT_EQ(fw.outstanding_pools().size(), free_failed ? 2u : 1u);
            }
            EXPECT_TRUE(fw.errors().empty());
            std::string text = fw.console_text();
            // Every run has an earlier table, so a warning about the new one is followed by the
            // line on keeping the old.
            EXPECT_TRUE(text.empty() || text == allocate_warning + retaining_warning ||
                        text == nothing_warning + retaining_warning)
                << text;
        });
}

TEST_F(RandomSeed, ProtocolBytesReader) {
    uint8_t buffer[16] = {};
    EXPECT_EQ(rng_protocol_bytes(sizeof buffer, buffer), EFI_NOT_FOUND);
    auto& rng = fw.add_rng();
    EXPECT_EQ(rng_protocol_bytes(sizeof buffer, buffer), EFI_SUCCESS);
    EXPECT_EQ(bytes(buffer, buffer + 16), counting(0x11, 16));
    ASSERT_EQ(rng.requests.size(), 1u);
    // This reader asks for the default algorithm at once, while the table step tries raw first.
    EXPECT_FALSE(rng.requests[0].raw);
}

}  // namespace
