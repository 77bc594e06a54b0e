// One emulated core, the real processor table: calls caches_flush_range,
// caches_enable, caches_flush_range and caches_disable as the start code
// does (r4 = kernel_address with its caches_off_flag bit), and checks after
// each call the registers the contract keeps, the untouched stack, the
// core's control, translation and protection registers and the section
// table. Built twice: against the image's objects, and against the traced
// assembly of the same sources, where it also checks which cache operations
// ran, in which order.
//
// Command line: the table row this core must match (decimal).
// Passes with "cache core test passed" and exit code 0.
#include "../cache_rows.h"
#include "../section_table_model.h"
#include "bare.h"
#include "cache/cpu_cache_table.h"
#include "cache_call.h"
#include "trace.h"

extern "C" char caches_enable[], caches_disable[], caches_flush_range[], mmu_build_section_table[],
    cache_flush_v4_by_reading[];

namespace {

using row_info = cache_row_info;
const auto& rows = cache_rows;

const row_info& match_row(uint32_t midr) {
    for (const auto& r : rows)
        if (((midr ^ r.value) & r.mask) == 0) return r;
    return rows[CPU_CACHE_ROWS - 1];
}

enum class family { mmu_v4, mmu_v6, mmu_v7, pmsa_v7, mpu_940 };

constexpr uint32_t KERNEL_ADDRESS = 0x00808000;
constexpr uint32_t TABLE = 0x00804000;
constexpr uint32_t FLUSH_BYTES = 0x3000;
constexpr uint32_t STACK_PATTERN = 0x57ac57ac;
constexpr uint32_t CP15BEN = 1u << 5;
constexpr uint32_t M = 1u << 0, A = 1u << 1, C = 1u << 2, W = 1u << 3, I = 1u << 12,
                   RR = 1u << 14, U = 1u << 22, TRE = 1u << 28;

family fam;
const row_info* row;
bool barrier_insns;             // ID_ISAR4: the core has the ISB instruction
const char* step = "";

uint32_t call_stack[512];
cache_call_block blk;

void fail(const char* what, uint32_t got, uint32_t want) {
    out(step);
    out(": ");
    check_failed(what, got, want);
}
void expect_eq(const char* what, uint32_t got, uint32_t want) {
    if (got != want) fail(what, got, want);
}

enum entry_point { ENABLE, DISABLE, FLUSH };

// What each entry point must keep: r4, r5, r7, r8 and sp always; r6 across
// caches_disable and caches_flush_range; r10 and r11 across caches_disable.
constexpr uint32_t KEEP[] = {
    (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8),
    (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 10) | (1u << 11),
    (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8),
};

void call(entry_point e, uint32_t r0, uint32_t r1, uint32_t r4) {
    static const char* const reg_names[] = {"r0 kept", "r1 kept", "r2 kept", "r3 kept", "r4 kept",
                                            "r5 kept", "r6 kept", "r7 kept", "r8 kept", "r9 kept",
                                            "r10 kept", "r11 kept", "r12 kept"};
    char* const entries[] = {caches_enable, caches_disable, caches_flush_range};
    blk.entry = reinterpret_cast<uint32_t>(entries[e]);
    for (uint32_t i = 0; i < 13; i++) blk.in[i] = 0xc0de0000u | (i << 8);
    blk.in[0] = r0;
    blk.in[1] = r1;
    blk.in[4] = r4;
    for (auto& w : call_stack) w = STACK_PATTERN;
    blk.sp_in = reinterpret_cast<uint32_t>(&call_stack[512]);
    trace_reset();
    cache_call(&blk);
    for (uint32_t i = 0; i < 13; i++)
        if (KEEP[e] & (1u << i)) expect_eq(reg_names[i], blk.out[i], blk.in[i]);
    expect_eq("sp kept", blk.sp_out, blk.sp_in);
#ifndef KELVO_CACHE_TRACE
    // The traced build calls its recorder on this stack; the image's
    // routines must not touch it at all.
    for (uint32_t i = 0; i < 512; i++)
        if (call_stack[i] != STACK_PATTERN) {
            fail("stack word untouched", call_stack[i], STACK_PATTERN);
            break;
        }
#endif
}

// The registers the routines set, for this core family.
struct cpu_state {
    uint32_t sctlr, ttbr0, dacr, ttbcr;
    uint32_t region7_d, region7_i, cacheable_d, cacheable_i, bufferable, access_d, access_i;
};

cpu_state capture() {
    cpu_state s{};
    s.sctlr = read_sctlr();
    if (fam == family::mmu_v4 || fam == family::mmu_v6 || fam == family::mmu_v7) {
        s.ttbr0 = CP15_READ(c2, c0, 0);
        s.dacr = CP15_READ(c3, c0, 0);
    }
    if (fam == family::mmu_v7) s.ttbcr = CP15_READ(c2, c0, 2);
    if (fam == family::mpu_940) {
        s.region7_d = CP15_READ(c6, c7, 0);
        s.region7_i = CP15_READ(c6, c7, 1);
        s.cacheable_d = CP15_READ(c2, c0, 0);
        s.cacheable_i = CP15_READ(c2, c0, 1);
        s.bufferable = CP15_READ(c3, c0, 0);
        s.access_d = CP15_READ(c5, c0, 0);
        s.access_i = CP15_READ(c5, c0, 1);
    }
    return s;
}

void expect_state(const cpu_state& got, const cpu_state& want) {
    expect_eq("SCTLR", got.sctlr, want.sctlr);
    expect_eq("TTBR0", got.ttbr0, want.ttbr0);
    expect_eq("DACR", got.dacr, want.dacr);
    expect_eq("TTBCR", got.ttbcr, want.ttbcr);
    expect_eq("region 7 data", got.region7_d, want.region7_d);
    expect_eq("region 7 instruction", got.region7_i, want.region7_i);
    expect_eq("data cacheable bits", got.cacheable_d, want.cacheable_d);
    expect_eq("instruction cacheable bits", got.cacheable_i, want.cacheable_i);
    expect_eq("bufferable bits", got.bufferable, want.bufferable);
    expect_eq("data access permissions", got.access_d, want.access_d);
    expect_eq("instruction access permissions", got.access_i, want.access_i);
}

// The expected operation trace of one call.
struct expected_op {
    uint32_t id, first, count;
    int32_t step;
    bool exact;                 // compare first, count and step too
};
expected_op expected[40];
uint32_t expected_count;

void ex(uint32_t id) { expected[expected_count++] = {id, 0, 1, 0, false}; }
void ex_run(uint32_t id, uint32_t first, uint32_t count, int32_t step) {
    expected[expected_count++] = {id, first, count, step, true};
}

void expect_trace() {
#ifdef KELVO_CACHE_TRACE
    bool ok = !trace_overflow && trace_count == expected_count;
    for (uint32_t i = 0; ok && i < expected_count; i++) {
        const auto& e = expected[i];
        const auto& t = trace_runs[i];
        ok = t.id == e.id && (e.exact ? t.first == e.first && t.count == e.count && t.step == e.step
                                      : t.count == 1);
    }
    if (!ok) {
        fail("operation trace", trace_count, expected_count);
        for (uint32_t i = 0; i < trace_count; i++) {
            out("  ran  ");
            out_hex(trace_runs[i].id);
            out(" first ");
            out_hex(trace_runs[i].first);
            out(" count ");
            out_hex(trace_runs[i].count);
            out(" step ");
            out_hex(static_cast<uint32_t>(trace_runs[i].step));
            out_line();
        }
        for (uint32_t i = 0; i < expected_count; i++) {
            out("  want ");
            out_hex(expected[i].id);
            out(" first ");
            out_hex(expected[i].first);
            out(" count ");
            out_hex(expected[i].count);
            out_line();
        }
    }
#endif
    expected_count = 0;
}

void ex_cp15ben_set() {
    ex(OP_SCTLR);
    if (!barrier_insns) ex(OP_ISB);     // the ISB instruction itself is not traced
}

void ex_flush(bool caches_off, uint32_t start, uint32_t end, bool cp15ben_clear) {
    const char* f = row->flush;
    if (str_eq(f, "cache_flush_v7")) {
        if (cp15ben_clear) ex_cp15ben_set();
        if (!caches_off) {
            if (CP15_READ(c0, c1, 5) & ID_MMFR1_WHOLE_CACHE_MASK) {
                ex(OP_DCACHE_CLEAN_INV_ALL);
            } else if (start < end) {
                const uint32_t log2_line = ((CP15_READ(c0, c0, 1) >> 16) & 0xf) + 2;
                const uint32_t line = 1u << log2_line;
                const uint32_t first = start & ~(line - 1), last = (end - 1) & ~(line - 1);
                ex_run(OP_DCCIMVAC, first, ((last - first) >> log2_line) + 1,
                       static_cast<int32_t>(line));
            }
        }
        ex(OP_DSB);
        ex(OP_ICIALLU);
        ex(OP_DSB);
        ex(OP_ISB);
    } else if (str_eq(f, "cache_flush_v6")) {
        if (!caches_off) ex(OP_DCACHE_CLEAN_INV_ALL);
        ex(OP_ICIALLU);
        if (!caches_off) ex(OP_UCACHE_CLEAN_INV_ALL);
        ex(OP_DSB);
    } else if (caches_off) {
        // Every other flush routine returns at once.
    } else if (str_eq(f, "cache_flush_v5_test_clean")) {
        ex(OP_TEST_CLEAN_INV);          // QEMU's caches hold no dirty line
        ex(OP_ICIALLU);
        ex(OP_DSB);
    } else if (str_eq(f, "cache_flush_v4_by_reading")) {
        // The read area's base is checked separately (check_read_area).
        const uint32_t ctr = CP15_READ(c0, c0, 1);
        uint32_t size = V4_READ_DEFAULT_SIZE, log2_step = 5;
        if (ctr != read_midr()) {
            size = 1024u << ((ctr >> 18) & 7);
            if (ctr & (1u << 14)) size += size / 2;
            log2_step = ((ctr >> 12) & 3) + 3;
        }
        ex_run(TRACE_LOAD, 0, size >> log2_step, static_cast<int32_t>(1u << log2_step));
        ex(OP_ICIALLU);
        ex(OP_DCACHE_INV_ALL);
        ex(OP_DSB);
    } else if (str_eq(f, "cache_flush_mpu_940")) {
        for (uint32_t seg = MPU940_SEGMENTS; seg-- > 0;)
            ex_run(OP_DCACHE_CLEAN_INV_IDX,
                   ((MPU940_INDICES - 1) << MPU940_INDEX_SHIFT) | (seg << MPU940_SEGMENT_SHIFT),
                   MPU940_INDICES, -(1 << MPU940_INDEX_SHIFT));
        ex(OP_ICIALLU);
        ex(OP_DSB);
    }
}

// The displacement loads start in the flush routine's own code, rounded
// down to 64 bytes; the expectation takes the traced base once it is known
// to lie there.
void check_read_area() {
#ifdef KELVO_CACHE_TRACE
    const uint32_t routine = reinterpret_cast<uint32_t>(cache_flush_v4_by_reading);
    for (uint32_t i = 0; i < expected_count && i < trace_count; i++)
        if (expected[i].id == TRACE_LOAD && trace_runs[i].id == TRACE_LOAD) {
            const uint32_t base = trace_runs[i].first;
            if (base % V4_READ_BASE_ALIGN != 0 || base < (routine & ~(V4_READ_BASE_ALIGN - 1)) ||
                base >= routine + 0x100)
                fail("read area base in the routine", base, routine);
            expected[i].first = base;
        }
#endif
}

family family_of(const row_info& r) {
    if (str_eq(r.enable, "cache_enable_mmu_v6")) return family::mmu_v6;
    if (str_eq(r.enable, "cache_enable_mpu_940")) return family::mpu_940;
    if (str_eq(r.enable, "cache_enable_mmu_v7"))
        return (CP15_READ(c0, c1, 4) & ID_MMFR0_VMSA_MASK) ? family::mmu_v7 : family::pmsa_v7;
    return family::mmu_v4;
}

uint32_t parse_dec(const char* s) {
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + static_cast<uint32_t>(*s - '0');
    return v;
}

}  // namespace

int bare_main() {
    const char* args[4];
    const int argc = bare_args(args, 4);
    const uint32_t midr = read_midr();
    row = &match_row(midr);
    out("core midr ");
    out_hex(midr);
    out(" row ");
    out_hex(row->number);
    out(" ");
    out(row->enable);
    out(" ");
    out(row->disable);
    out(" ");
    out(row->flush);
    out_line();
    step = "row";
    expect_eq("matched row", row->number, argc > 0 ? parse_dec(args[0]) : 0);
    if (bare_failures) bare_exit(1);

    fam = family_of(*row);
    const bool v7 = fam == family::mmu_v7 || fam == family::pmsa_v7;
    if (v7) barrier_insns = (CP15_READ(c0, c2, 4) & ID_ISAR4_BARRIERS_MASK) != 0;

    // Starting state: the bits the routines must clear set, CP15BEN clear,
    // TTBCR with N, PD0 and PD1, no table base or domains yet.
    uint32_t s0 = read_sctlr();
    if (v7) s0 = (s0 & ~CP15BEN) | A | TRE;
    if (fam == family::mmu_v6) s0 |= A;
    write_sctlr(s0);
    if (fam == family::mmu_v4 || fam == family::mmu_v6 || fam == family::mmu_v7) {
        CP15_WRITE(c2, c0, 0, 0);
        CP15_WRITE(c3, c0, 0, 0);
    }
    if (fam == family::mmu_v7) CP15_WRITE(c2, c0, 2, 0x32);
    const cpu_state initial = capture();

    // No room for the table below kernel_address: nothing is enabled.
    step = "enable below 0x4000";
    call(ENABLE, 0, 0, 0x3000);
    expect_state(capture(), initial);
    expect_trace();

    // The relocation's flush, caches not yet on: only what the flag keeps.
    step = "flush with caches_off_flag";
    call(FLUSH, KERNEL_ADDRESS, KERNEL_ADDRESS + FLUSH_BYTES, KERNEL_ADDRESS | 1);
    cpu_state want = initial;
    if (v7) want.sctlr |= CP15BEN;
    expect_state(capture(), want);
    ex_flush(true, KERNEL_ADDRESS, KERNEL_ADDRESS + FLUSH_BYTES, v7);
    expect_trace();
    if (v7) write_sctlr(s0);          // CP15BEN clear again for caches_enable

    step = "enable";
    call(ENABLE, 0, 0, KERNEL_ADDRESS);
    want = initial;
    switch (fam) {
    case family::mmu_v4:
    case family::mmu_v6:
        want.sctlr = s0 | M | C | W | I | RR | 0x30;
        if (fam == family::mmu_v6) want.sctlr = (want.sctlr & ~A) | U;
        want.ttbr0 = TABLE;
        want.dacr = DACR_ALL_MANAGER;
        if (fam == family::mmu_v6) ex(OP_SCTLR);
        ex(OP_DSB);
        ex(OP_TLBIALL);
        ex(OP_TTBR0);
        ex(OP_DACR);
        ex(OP_TLBIALL);
        break;
    case family::mmu_v7:
    case family::pmsa_v7:
        want.sctlr = ((s0 | CP15BEN) & ~(TRE | A)) | I | RR | C | W | 0x30 | U;
        ex_cp15ben_set();
        ex(OP_DSB);
        if (fam == family::mmu_v7) {
            want.sctlr |= M;
            want.ttbr0 = TABLE;
            want.dacr = DACR_D0_CLIENT;
            want.ttbcr = initial.ttbcr & ~(TTBCR_CLEAR_EAE | TTBCR_CLEAR_PD0 | TTBCR_CLEAR_N);
            ex(OP_TLBIALL);
            ex(OP_TTBR0);
            ex(OP_DACR);
            ex(OP_TTBCR);
        }
        ex(OP_ISB);
        ex(OP_SCTLR);
        ex(OP_ISB);
        break;
    case family::mpu_940:
        want.sctlr = s0 | 0x2d | I;
        want.region7_d = want.region7_i = MPU_REGION_4G_ENABLED;
        want.cacheable_d = want.cacheable_i = want.bufferable = MPU_REGION7_BIT;
        want.access_d = want.access_i = MPU_REGION7_FULL_ACCESS;
        ex(OP_MPU_DREGION7);
        ex(OP_MPU_IREGION7);
        ex(OP_TTBR0);                   // data cacheable bits
        ex(OP_MPU_ICACHEABLE);
        ex(OP_DACR);                    // bufferable bits
        ex(OP_MPU_IACCESS);
        ex(OP_MPU_DACCESS);
        ex(OP_DSB);
        ex(OP_ICIALLU);
        ex(OP_DCACHE_INV_ALL);
        ex_run(OP_SCTLR, want.sctlr, 1, 0);
        ex(OP_ICIALLU);
        ex(OP_DCACHE_INV_ALL);
        // QEMU's ARM946 keeps every SCTLR bit but the protection-unit
        // enable; the traced build checks the value written instead.
        want.sctlr &= ~M;
        break;
    }
    const cpu_state enabled = capture();
    expect_state(enabled, want);
    expect_trace();
    if (fam == family::mmu_v4 || fam == family::mmu_v6 || fam == family::mmu_v7) {
        const section_table_case tc = {KERNEL_ADDRESS, fam == family::mmu_v7 ? 0x0eu : 0x1eu,
                                       reinterpret_cast<uint32_t>(mmu_build_section_table),
                                       reinterpret_cast<uint32_t>(&cache_call)};
        const auto* table = reinterpret_cast<const volatile uint32_t*>(TABLE);
        uint32_t bad = 0;
        for (uint32_t i = 0; i < SECTION_TABLE_ENTRIES; i++)
            if (table[i] != expected_section_entry(tc, i) && bad++ < 4)
                fail("section table entry", table[i], expected_section_entry(tc, i));
    }

    // The kernel's range after the decompression, caches on.
    step = "flush";
    call(FLUSH, KERNEL_ADDRESS, KERNEL_ADDRESS + FLUSH_BYTES, KERNEL_ADDRESS);
    expect_state(capture(), enabled);
    ex_flush(false, KERNEL_ADDRESS, KERNEL_ADDRESS + FLUSH_BYTES, false);
    check_read_area();
    expect_trace();

    step = "disable";
    call(DISABLE, 0, 0, KERNEL_ADDRESS);
    want = enabled;
    want.sctlr &= ~(M | C);
    if (fam != family::mmu_v7 && fam != family::pmsa_v7) want.sctlr &= ~W;
    expect_state(capture(), want);
    if (v7) {
        ex(OP_SCTLR);
        ex(OP_TLBIALL);
        ex(OP_BPIALL);
        ex(OP_DSB);
        ex(OP_ISB);
    } else if (fam == family::mpu_940) {
        ex(OP_SCTLR);
        ex(OP_DSB);
        ex(OP_DCACHE_INV_ALL);
        ex(OP_ICIALLU);
    } else {
        ex(OP_SCTLR);
        ex(OP_IDCACHE_INV_ALL);
        ex(OP_TLBIALL);
    }
    expect_trace();

    if (bare_failures) {
        out("cache core test FAILED\n");
        return 1;
    }
    out("cache core test passed\n");
    return 0;
}
