// Pieces of the real processor table run under QEMU on inputs chosen here
// (the bare program cache_model.elf, built from the traced assembly), their
// results compared with what the table and its routines must do: the
// assembled table itself, mmu_build_section_table's entries, the line walk
// of cache_flush_v7 and the read area of cache_flush_v4_by_reading.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cache/cpu_cache_table.h"
#include "section_table_model.h"

namespace {

// exit_code stays -1 when popen fails and becomes -1 when the command is ended by a signal, so
// neither passes for a clean run.
struct model_output {
    int exit_code = -1;
    std::vector<std::string> lines;
};

// One QEMU run of the model program with ARGS as its command line.
model_output run_model(const std::string& cpu, const std::string& memory,
                       const std::vector<std::string>& args) {
    // timeout ends a hung model with a nonzero status. The string goes through the shell and QEMU
    // splits options at commas, so the arguments must hold no blanks, commas or shell characters.
    // Redirecting stderr puts QEMU's own messages among the lines.
    std::string cmd = "timeout 60 qemu-system-arm -M none -cpu " + cpu + " -m " + memory +
                      " -display none -monitor none -serial none -nic none"
                      " -semihosting-config enable=on,target=native";
    for (const auto& a : args) cmd += ",arg=" + a;
    cmd += " -device loader,file=" KELVO_CACHE_MODEL_ELF ",cpu-num=0 2>&1";
    model_output out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    std::string pending;
    while (fgets(buf, sizeof buf, p)) {
        // fgets returns at most 511 characters here, so a longer line arrives in pieces and is
        // stored once its newline comes.
        pending += buf;
        if (!pending.empty() && pending.back() == '\n') {
            pending.pop_back();
            out.lines.push_back(pending);
            pending.clear();
        }
    }
    if (!pending.empty()) out.lines.push_back(pending);
    const int status = pclose(p);
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

uint32_t word(const std::string& s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 16)); }

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return f;
}

// A run must end cleanly and keep the registers its contract keeps.
void expect_clean(const model_output& out) {
    // A failed ASSERT leaves this function but not its caller, so build_table and flush go on to
    // parse whatever lines there are.
    ASSERT_EQ(out.exit_code, 0);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines.back(), "model done");
    bool kept = false;
    for (const auto& l : out.lines) kept = kept || l == "kept ok";
    EXPECT_TRUE(kept) << "registers the contract keeps were changed";
}

// ---------------------------------------------------------------- the table

TEST(CacheModel, AssembledTableIsTheHeaderTable) {
    struct row_info {
        uint32_t number, value, mask;
        const char *enable, *disable, *flush;
    };
// Turns the routine names of the header table into strings, to compare with the names the bare
// program finds by decoding the branches.
#define ROW_INFO(n, v, m, e, d, f) {n, v, m, #e, #d, #f},
    const row_info rows[] = {CPU_CACHE_TABLE(ROW_INFO)};
    const model_output out = run_model("cortex-a15", "16M", {"rows"});
    ASSERT_EQ(out.exit_code, 0);
    std::vector<std::vector<std::string>> got;
    for (const auto& l : out.lines)
        if (l.rfind("row ", 0) == 0) got.push_back(fields(l));
    // Must hold before the loop, which indexes got by row number. Numbers start at 1 and the model
    // prints the rows in order.
    ASSERT_EQ(got.size(), size_t(CPU_CACHE_ROWS));
    for (const auto& r : rows) {
        const auto& g = got[r.number - 1];
        ASSERT_EQ(g.size(), 7u);
        SCOPED_TRACE("row " + std::to_string(r.number));
        EXPECT_EQ(word(g[1]), r.number);
        EXPECT_EQ(word(g[2]), r.value);
        EXPECT_EQ(word(g[3]), r.mask);
        EXPECT_EQ(g[4], r.enable);
        EXPECT_EQ(g[5], r.disable);
        EXPECT_EQ(g[6], r.flush);
    }
}

// ------------------------------------------------------ the section table

struct table_result {
    uint32_t table = 0;
    std::map<uint32_t, uint32_t> entries;   // every entry that is not base | 0xc12
    bool guard_ok = false;
};

table_result build_table(const section_table_case& c) {
    // 4G of memory backs the whole 32-bit space, which the case with code at 0xfff00040 needs.
    const model_output out = run_model(
        "cortex-a15", "4G",
        {"table", hex(c.kernel_address), hex(c.flags), hex(c.code), hex(c.caller)});
    expect_clean(out);
    table_result r;
    for (const auto& l : out.lines) {
        const auto f = fields(l);
        if (f.size() == 2 && f[0] == "table") r.table = word(f[1]);
        if (f.size() == 3 && f[0] == "entry") r.entries[word(f[1])] = word(f[2]);
        if (l == "guard ok") r.guard_ok = true;
    }
    return r;
}

// Uses the same sparse form as the model's output, so comparing the two maps finds a wrong entry,
// a missing one and one too many.
std::map<uint32_t, uint32_t> expected_entries(const section_table_case& c) {
    std::map<uint32_t, uint32_t> e;
    for (uint32_t i = 0; i < SECTION_TABLE_ENTRIES; i++) {
        const uint32_t v = expected_section_entry(c, i);
        if (v != ((i << SECTION_SHIFT) | SECTION_UNCACHED)) e[i] = v;
    }
    return e;
}

struct named_table_case {
    const char* what;
    section_table_case c;
};

// The routine runs from CODE (a copy of it), called from CALLER. Neither
// lies in the table's 16 KiB or in the model program's first MiB.
const named_table_case table_cases[] = {
    {"window 0x60000000-0x6fffffff, code elsewhere",
     {0x60008000, SECTION_FLAGS_V4, 0x01000040, 0x01000000}},
    {"the same with the v7 flags", {0x60008000, SECTION_FLAGS_V7, 0x01000040, 0x01000000}},
    {"window start 0xf0000000: the end wraps, no window section",
     {0xf0008000, SECTION_FLAGS_V4, 0x01000040, 0x01000000}},
    {"window start 0xf0040000", {0xf0048000, SECTION_FLAGS_V7, 0x01000040, 0x01000000}},
    {"running code at 0x80100000", {0x60008000, SECTION_FLAGS_V4, 0x80100040, 0x80100000}},
    {"running code in the last MiB", {0x60008000, SECTION_FLAGS_V4, 0xfff00040, 0xfff00000}},
    {"caller in the MiB before the code",
     {0x90008000, SECTION_FLAGS_V7, 0x40100040, 0x400ffff0}},
    {"window from a 256 KiB boundary inside a MiB",
     {0x60048000, SECTION_FLAGS_V4, 0x01000040, 0x01000000}},
    {"the lowest kernel_address: table in the first MiB above the program",
     {0x00104000, SECTION_FLAGS_V4, 0x01000040, 0x01000000}},
};

TEST(CacheModel, SectionTableMatchesTheRule) {
    for (const auto& tc : table_cases) {
        SCOPED_TRACE(tc.what);
        const table_result r = build_table(tc.c);
        EXPECT_EQ(r.table, section_table_address(tc.c.kernel_address));
        EXPECT_TRUE(r.guard_ok) << "a word next to the table was written";
        EXPECT_EQ(r.entries, expected_entries(tc.c));
    }
}

// Checks against fixed numbers, so a mistake shared by the routine and section_table_model.h would
// still show. Cases are picked by position in table_cases, so reordering that array breaks this
// test.
TEST(CacheModel, SectionTableExamples) {
    table_result r = build_table(table_cases[0].c);
    // The table lies 0x4000 below kernel_address. An entry's index is its address >> 20, so
    // 0x60000000 has index 0x600 and the 256 MiB window ends with 0x6ff.
    EXPECT_EQ(r.table, 0x60004000u);
    EXPECT_EQ(r.entries[0x600], 0x60000c1eu);
    EXPECT_EQ(r.entries[0x6ff], 0x6ff00c1eu);
    // count() looks without inserting, where operator[] would add a zero entry to the map.
    EXPECT_FALSE(r.entries.count(0x5ff));
    EXPECT_FALSE(r.entries.count(0x700));                   // 0x70000c12
    EXPECT_EQ(r.entries[0x010], 0x01000c1eu);               // the running code
    EXPECT_EQ(r.entries[0x011], 0x01100c1eu);

    r = build_table(table_cases[1].c);
    EXPECT_EQ(r.entries[0x600], 0x60000c0eu);

    r = build_table(table_cases[2].c);                      // wrapped window
    // What remains is the MiB of the running code and the one after it.
    EXPECT_EQ(r.entries.size(), 2u);

    r = build_table(table_cases[4].c);
    EXPECT_EQ(r.entries[0x801], 0x80100c1eu);
    EXPECT_EQ(r.entries[0x802], 0x80200c1eu);

    r = build_table(table_cases[5].c);                      // last MiB: one entry
    // The MiB after this one would have index 0x1000, one past the table; the intact guard shows
    // that it was not written.
    EXPECT_EQ(r.entries[0xfff], 0xfff00c1eu);
    EXPECT_TRUE(r.guard_ok);

    r = build_table(table_cases[6].c);                      // outside the window
    EXPECT_EQ(r.entries[0x400], 0x40000c0eu);
    EXPECT_EQ(r.entries[0x401], 0x40100c0eu);
    EXPECT_EQ(r.entries[0x402], 0x40200c0eu);
    // The caller's MiB 0x400, the code's 0x401 and the next one, 0x402, plus 256 window sections.
    EXPECT_EQ(r.entries.size(), 3u + 256u);
}

// ------------------------------------------------------- the flush walks

struct op {
    uint32_t id, first, count, step;
    bool operator==(const op& o) const {
        return id == o.id && first == o.first && count == o.count && step == o.step;
    }
};

std::ostream& operator<<(std::ostream& s, const op& o) {
    return s << std::hex << "{op " << o.id << " first " << o.first << " count " << o.count
             << " step " << o.step << "}";
}

struct flush_result {
    std::vector<op> ops;
    uint32_t sctlr = 0;
    uint32_t v4read = 0;    // cache_flush_v4_by_reading
};

flush_result flush(const std::string& cpu, std::vector<std::string> args) {
    // ARGS is a copy, so inserting the command name leaves the case's own list unchanged.
    args.insert(args.begin(), "flush");
    const model_output out = run_model(cpu, "16M", args);
    expect_clean(out);
    flush_result r;
    for (const auto& l : out.lines) {
        const auto f = fields(l);
        if (f.size() == 5 && f[0] == "op")
            r.ops.push_back({word(f[1]), word(f[2]), word(f[3]), word(f[4])});
        if (f.size() == 2 && f[0] == "sctlr") r.sctlr = word(f[1]);
        if (f.size() == 2 && f[0] == "v4read") r.v4read = word(f[1]);
        EXPECT_NE(l, "op overflow");
    }
    return r;
}

constexpr uint32_t DSB = 0x7a4, ICIALLU = 0x750, ISB = 0x754, SCTLR_WRITE = 0x100,
                   DCCIMVAC = 0x7e1, CLEAN_INV_ALL = 0x7e0, DCACHE_INV_ALL = 0x760,
                   LOAD = 0x10000;
// What cache_flush_v7 does after its data-cache work, and all that is expected of it when there is
// none. The operands are zero, and an unmerged operation has count 1 and step 0.
const std::vector<op> V7_TAIL = {{DSB, 0, 1, 0}, {ICIALLU, 0, 1, 0}, {DSB, 0, 1, 0},
                                 {ISB, 0, 1, 0}};

std::vector<op> with_tail(std::vector<op> ops) {
    ops.insert(ops.end(), V7_TAIL.begin(), V7_TAIL.end());
    return ops;
}

// The lines of [start, end) for a line of LINE bytes, one run.
op lines(uint32_t start, uint32_t end, uint32_t line) {
    // END is exclusive, hence end - 1. For 0x60008004 to 0x60008041 and 64-byte lines, first is
    // 0x60008000 and last 0x60008040, so the count is 2. The range must not be empty. A range
    // within one line would give step LINE where the trace has 0, so those cases spell out their
    // op.
    const uint32_t first = start & ~(line - 1), last = (end - 1) & ~(line - 1);
    return {DCCIMVAC, first, (last - first) / line + 1, line};
}

// Two kinds of range test the loop's end condition. Across 2 GiB, 0x80100000 is negative as a
// signed number, so a signed compare would stop at once; the right walk is 2 MiB / 64 = 0x8000
// lines in one run. At the top, 0xffffffc0 + 64 wraps to 0, below END, so a plain address compare
// would keep going.
struct walk_case {
    const char* what;
    std::vector<std::string> args;   // START END R4 and overrides
    std::vector<op> want;
};

// Cortex-A15: CTR gives 64-byte lines, ID_MMFR1 no whole-cache operation.
const walk_case walk_cases[] = {
    {"two lines around a short range", {"60008004", "60008041", "60008000"},
     with_tail({lines(0x60008004, 0x60008041, 64)})},
    {"a range across 2 GiB", {"7ff00000", "80100000", "60008000"},
     with_tail({{DCCIMVAC, 0x7ff00000, 0x8000, 64}})},
    {"the top of the address space, no wrap", {"fffff000", "fffffff0", "60008000"},
     with_tail({{DCCIMVAC, 0xfffff000, 64, 64}})},
    {"the top line alone", {"ffffffc0", "ffffffff", "60008000"},
     with_tail({{DCCIMVAC, 0xffffffc0, 1, 0}})},
    {"an empty range", {"60008000", "60008000", "60008000"}, V7_TAIL},
    {"an inverted range", {"60009000", "60008000", "60008000"}, V7_TAIL},
    {"32-byte lines", {"1001", "1041", "60008000", "ctr=8443c004"},
     with_tail({lines(0x1001, 0x1041, 32)})},
    {"one byte, 4-byte lines", {"1003", "1004", "60008000", "ctr=8440c004"},
     with_tail({{DCCIMVAC, 0x1000, 1, 0}})},
    {"whole-cache operation offered", {"60008000", "60009000", "60008000", "mmfr1=00010000"},
     with_tail({{CLEAN_INV_ALL, 0, 1, 0}})},
    {"caches_off_flag: no data-cache work", {"60008000", "60009000", "60008001"}, V7_TAIL},
};

TEST(CacheModel, FlushV7LineWalk) {
    for (const auto& c : walk_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flush("cortex-a15", c.args).ops, c.want);
    }
}

// Bit 0 of R4 suppresses the line walk, but SCTLR bit 5 must still be set before the tail: while
// it is clear, the CP15 forms of DSB and ISB are undefined instructions on ARMv7.
TEST(CacheModel, FlushV7SetsCp15benEvenWithCachesOff) {
    const flush_result r =
        flush("cortex-a15", {"60008000", "60009000", "60008001", "cp15ben=0"});
    ASSERT_FALSE(r.ops.empty());
    EXPECT_EQ(r.ops[0].id, SCTLR_WRITE);
    EXPECT_TRUE(r.ops[0].first & (1u << 5));
    EXPECT_TRUE(r.sctlr & (1u << 5));
    // The ISB instruction that follows is not traced; then the tail alone.
    EXPECT_EQ(std::vector<op>(r.ops.begin() + 1, r.ops.end()), V7_TAIL);
}

// loads times step is the area read: 1 KiB shifted left by the size field, and half as much again
// with M set. Size 4 gives 16 KiB, with M 24 KiB, and 24 KiB / 32 = 768 loads; size 7 with M gives
// 192 KiB / 64 = 3072.
struct read_case {
    const char* what;
    std::vector<std::string> args;
    uint32_t loads, step;
};

// SA-1100 (row 8): QEMU's cache type register reads 0.
const read_case read_cases[] = {
    {"no cache type register: the read returns MIDR", {"ctr=4401a11b"}, 2048, 32},
    {"size 4, M set, line length 2: 24 KiB in 32-byte steps", {"ctr=00106000"}, 768, 32},
    {"size 7, M set, line length 3: 192 KiB in 64-byte steps", {"ctr=001c7000"}, 3072, 64},
    {"all fields 0: 1 KiB in 8-byte steps", {}, 128, 8},
};

TEST(CacheModel, FlushV4ByReadingArea) {
    for (const auto& c : read_cases) {
        SCOPED_TRACE(c.what);
        // START and END are both 0, yet loads are expected: this flush reads its whole area
        // whatever the range. Bit 0 of 808000 is clear, so the data-cache work is not skipped.
        std::vector<std::string> args = {"0", "0", "808000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const flush_result r = flush("sa1100", args);
        ASSERT_EQ(r.ops.size(), 4u);
        const op& reads = r.ops[0];
        EXPECT_EQ(reads.id, LOAD);
        EXPECT_EQ(reads.count, c.loads);
        EXPECT_EQ(reads.step, c.step);
        // The area starts inside the routine, rounded down to 64 bytes.
        EXPECT_EQ(reads.first % 64, 0u);
        // The loaded addresses depend on where the routine was linked, which the model reports.
        // Rounding down can put the start up to 63 bytes below the routine's entry.
        EXPECT_GE(reads.first, r.v4read & ~63u);
        EXPECT_LT(reads.first, r.v4read + 0x100);
        EXPECT_EQ(std::vector<op>(r.ops.begin() + 1, r.ops.end()),
                  (std::vector<op>{{ICIALLU, 0, 1, 0}, {DCACHE_INV_ALL, 0, 1, 0}, {DSB, 0, 1, 0}}));
    }
}

TEST(CacheModel, FlushV4ByReadingSkipsWithCachesOff) {
    // Unlike cache_flush_v7, which still runs its tail, this routine must leave an empty trace
    // when bit 0 of R4 is set.
    EXPECT_TRUE(flush("sa1100", {"0", "0", "808001"}).ops.empty());
}

}  // namespace
