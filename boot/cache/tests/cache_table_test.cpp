// Which row of cpu_cache_table a main ID register value selects, and so
// which enable, disable and flush routines the three entry points reach.
// The cases name real cores where one exists; each row is reached by at
// least one of them. That the assembled table holds exactly these rows is
// checked under QEMU (cache_model_test, AssembledTableIsTheHeaderTable).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cache/cpu_cache_table.h"
#include "cache_rows.h"

namespace {

using row_info = cache_row_info;
// Bound as a reference, so the array type survives: sizeof and the range loops below see the whole
// table.
constexpr const auto& rows = cache_rows;

// The XOR leaves the bits in which midr and the row's value differ, and the mask drops those the
// row ignores. Rows overlap, so table order decides. With a last row of mask 0 the loop always
// returns; the lines after it report a table that lost that row and still yield a valid reference.
const row_info& first_match(uint32_t midr) {
    for (const auto& r : rows)
        if (((midr ^ r.value) & r.mask) == 0) return r;
    ADD_FAILURE() << "no row matched";
    return rows[CPU_CACHE_ROWS - 1];
}

// row counts from 1, as the table's own numbers do, while the array index counts from 0.
struct midr_case {
    uint32_t midr;
    uint32_t row;
    const char *enable, *disable, *flush;
    const char* why;
};

// These must be spelled as the table spells its arguments, which cache_rows.h turns into strings.
constexpr const char* RET = "ret";
constexpr const char* V4 = "cache_enable_mmu_v4";
constexpr const char* OFF_V4 = "cache_disable_mmu_v4";
constexpr const char* TEST_CLEAN = "cache_flush_v5_test_clean";
constexpr const char* BY_READING = "cache_flush_v4_by_reading";

// Near misses pin the masks: 0x66015261 selects row 13, but 0x66015260, with bit 0 clear, falls
// through to row 19.
const midr_case cases[] = {
    {0x410fc075, 18, "cache_enable_mmu_v7", "cache_disable_mmu_v7", "cache_flush_v7",
     "Cortex-A7: rows 1-17 do not match, architecture 0xf does"},
    {0x41069265, 6, V4, OFF_V4, TEST_CLEAN, "ARM926: row 6 before row 16"},
    {0x00000000, 19, RET, RET, RET, "only the last row matches"},
    {0x410f0000, 1, RET, RET, RET, "implementer 0x41, bits 15:12 = 0: row 1 before row 18"},
    {0x41047100, 2, RET, RET, RET, "implementer 0x41, part 0x710, bit 19 clear"},
    {0x41807204, 3, V4, OFF_V4, RET, "ARM720T"},
    {0x41807400, 4, "cache_enable_mpu_740", "cache_disable_mpu_740", "cache_flush_mpu_740",
     "ARM740T"},
    {0x41129400, 5, "cache_enable_mpu_940", "cache_disable_mpu_940", "cache_flush_mpu_940",
     "ARM940T"},
    {0x41059461, 5, "cache_enable_mpu_940", "cache_disable_mpu_940", "cache_flush_mpu_940",
     "ARM946 (part 0x946 within 0x940-0x94f)"},
    {0x41069270, 16, V4, OFF_V4, TEST_CLEAN, "part 0x927 misses row 6, architecture 6"},
    {0x44007000, 7, RET, RET, RET, "bits 15:12 = 7, implementer 0x44"},
    {0x4401a11b, 8, V4, OFF_V4, BY_READING, "SA-1100"},
    {0x6901b119, 9, V4, OFF_V4, BY_READING, "SA-1110"},
    {0x56056930, 10, V4, OFF_V4, BY_READING, "implementer 0x56, architecture 5, part 0x693"},
    {0x56158020, 11, V4, OFF_V4, TEST_CLEAN, "implementer 0x56, variant 1, part 0x802"},
    {0x56050100, 12, V4, OFF_V4, TEST_CLEAN, "implementer 0x56, architecture 5, other part"},
    {0x66015261, 13, "cache_enable_mmu_fa", OFF_V4, "cache_flush_fa", "FA526"},
    {0x66015260, 19, RET, RET, RET, "FA526 pattern with bit 0 clear matches no family row"},
    {0x54029252, 14, V4, OFF_V4, BY_READING, "TI925T: architecture 2"},
    {0x69052100, 15, V4, OFF_V4, BY_READING, "PXA250: architecture 5"},
    {0x4106a262, 16, V4, OFF_V4, TEST_CLEAN, "ARM1026: architecture 6"},
    {0x4117b363, 17, "cache_enable_mmu_v6", OFF_V4, "cache_flush_v6", "ARM1136"},
    {0x410fb767, 18, "cache_enable_mmu_v7", "cache_disable_mmu_v7", "cache_flush_v7",
     "ARM1176: the CPUID scheme, not row 17"},
    {0x411fc153, 18, "cache_enable_mmu_v7", "cache_disable_mmu_v7", "cache_flush_v7",
     "Cortex-R5"},
};

TEST(CpuCacheTable, MidrSelectsItsRowAndRoutines) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const row_info& r = first_match(c.midr);
        // The number is compared as well as the names because rows share routines: 0x41069265 (row
        // 6) and 0x41069270 (row 16) expect the same three.
        EXPECT_EQ(r.number, c.row) << std::hex << "MIDR 0x" << c.midr;
        EXPECT_STREQ(r.enable, c.enable);
        EXPECT_STREQ(r.disable, c.disable);
        EXPECT_STREQ(r.flush, c.flush);
    }
}

// This looks only at the expected numbers. Together with the test above it shows that no row is
// hidden entirely by earlier ones, and a row added to the table fails here until it has a case.
TEST(CpuCacheTable, EveryRowIsReachedByACase) {
    std::set<uint32_t> reached;
    for (const auto& c : cases) reached.insert(c.row);
    for (uint32_t n = 1; n <= CPU_CACHE_ROWS; n++) EXPECT_TRUE(reached.count(n)) << "row " << n;
}

TEST(CpuCacheTable, LastRowMatchesEveryCore) {
    const row_info& last = rows[CPU_CACHE_ROWS - 1];
    EXPECT_EQ(last.value, 0u);
    EXPECT_EQ(last.mask, 0u);
    // Shows that index CPU_CACHE_ROWS - 1, used above and in first_match, really is the end of the
    // array.
    EXPECT_EQ(sizeof rows / sizeof rows[0], size_t(CPU_CACHE_ROWS));
}

}  // namespace
