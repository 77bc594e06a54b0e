// Runs single pieces of the real processor table on inputs that a host test
// chooses, and prints what they did, for the host to compare with its own
// expectations. Linked against the traced assembly, whose identification
// register reads the command line can override.
//
// Command line (one command per run):
//   rows                                  the assembled cpu_cache_table
//   table KA FLAGS CODE CALLER            mmu_build_section_table, copied to
//                                         CODE and run with r4 = KA,
//                                         r6 = FLAGS, r12 = CALLER
//   flush START END R4 [ctr=V] [mmfr1=V] [cp15ben=0]
//                                         caches_flush_range(START, END)
// Numbers are hexadecimal. Ends with "model done" and exit code 0.
#include "../section_table_model.h"
#include "bare.h"
#include "cache/cpu_cache_table.h"
#include "cache_call.h"
#include "trace.h"

// Expanded twice, once to declare the assembly labels and once to fill routine_names, so a new
// routine in the table needs one entry here. A branch to a routine that is not listed prints as
// "?".
#define ROUTINES(X)                                                                                 \
    X(cache_enable_mmu_v4) X(cache_enable_mmu_v6) X(cache_enable_mmu_fa) X(cache_enable_mmu_v7)    \
    X(cache_enable_mpu_740) X(cache_enable_mpu_940) X(cache_disable_mmu_v4)                         \
    X(cache_disable_mmu_v7) X(cache_disable_mpu_740) X(cache_disable_mpu_940) X(cache_flush_v7)     \
    X(cache_flush_v6) X(cache_flush_fa) X(cache_flush_v5_test_clean) X(cache_flush_v4_by_reading)   \
    X(cache_flush_mpu_740) X(cache_flush_mpu_940)

// Declaring char arrays makes the bare name the label's address. The trailing comma lets more
// declarators follow the list.
#define DECLARE(name) name[],
extern "C" char ROUTINES(DECLARE) caches_flush_range[], mmu_build_section_table[],
    mmu_enable_common[], cpu_cache_table[];

namespace {

struct routine_name {
    const char* name;
    const char* address;
};
#define NAME(name) {#name, name},
const routine_name routine_names[] = {ROUTINES(NAME)};

constexpr uint32_t GUARD = 0xa5a5a5a5;
uint32_t call_stack[512];
cache_call_block blk;

// Names what one table slot leads to by decoding its ARM instruction: a return, or an
// unconditional branch to a listed routine.
const char* slot_name(const uint32_t* slot) {
    const uint32_t insn = *slot;
    if (insn == 0xe1a0f00e) return "ret";                    // mov pc, lr
    if ((insn & 0xff000000) != 0xea000000) return "?";       // not a branch
    // The shift left drops the opcode; the arithmetic shift right by 6 leaves the signed 24-bit
    // word offset times 4. The branch counts from the slot's address plus 8, so 0xea000002 at
    // 0x1000 gives offset 8 and target 0x1010.
    const int32_t offset = static_cast<int32_t>(insn << 8) >> 6;
    const auto target = reinterpret_cast<const char*>(slot) + 8 + offset;
    for (const auto& r : routine_names)
        if (r.address == target) return r.name;
    return "?";
}

// Gives r0-r12 distinct values, such as 0xc0de0400 for r4, so that print_kept can tell a changed
// register. It overwrites all of them, so callers must set their own arguments afterwards.
void setup_call(uint32_t entry) {
    blk.entry = entry;
    for (uint32_t i = 0; i < 13; i++) blk.in[i] = 0xc0de0000u | (i << 8);
    // The stack grows down, so sp starts one past the last word.
    blk.sp_in = reinterpret_cast<uint32_t>(&call_stack[512]);
}

void print_kept(uint32_t keep) {
    out("kept");
    // sp is checked whatever KEEP holds. If it alone differs, the line is a bare "kept", and the
    // host looks for exactly "kept ok".
    bool ok = blk.sp_out == blk.sp_in;
    for (uint32_t i = 0; i < 13; i++)
        if ((keep & (1u << i)) && blk.out[i] != blk.in[i]) {
            out(" bad-r");
            out_hex(i);
            ok = false;
        }
    out(ok ? " ok\n" : "\n");
}

bool rows() {
    const auto* words = reinterpret_cast<const uint32_t*>(cpu_cache_table);
    for (uint32_t r = 0; r < CPU_CACHE_ROWS; r++) {
        // Words 0 and 1 of a row are value and mask, words 2 to 4 the enable, disable and flush
        // slots.
        const uint32_t* row = words + r * (CPU_CACHE_ROW_BYTES / 4);
        out("row ");
        out_hex(r + 1);
        out(" ");
        out_hex(row[0]);
        out(" ");
        out_hex(row[1]);
        for (uint32_t s = 2; s < 5; s++) {
            out(" ");
            out(slot_name(row + s));
        }
        out_line();
    }
    return true;
}

bool table(const char* const* a, int n) {
    section_table_case c;
    if (n < 4 || !parse_hex(a[0], &c.kernel_address) || !parse_hex(a[1], &c.flags) ||
        !parse_hex(a[2], &c.code) || !parse_hex(a[3], &c.caller))
        return false;
    // The length is the distance to the next label, so mmu_enable_common must follow the routine
    // in the link. If it came first, the difference would wrap to a huge unsigned number, which
    // the check below refuses.
    const uint32_t size =
        static_cast<uint32_t>(mmu_enable_common - mmu_build_section_table);
    if (size == 0 || size > 0x200 || c.code % 4) return false;
    memcpy(reinterpret_cast<void*>(c.code), mmu_build_section_table, size);

    const uint32_t t = section_table_address(c.kernel_address);
    auto* guard = reinterpret_cast<volatile uint32_t*>(t - 16);
    // Covers four words below the table, the table itself and four words above. An entry that the
    // routine leaves unwritten keeps GUARD and is printed as a deviation.
    for (uint32_t i = 0; i < SECTION_TABLE_ENTRIES + 8; i++) guard[i] = GUARD;

    setup_call(c.code);
    blk.in[4] = c.kernel_address;
    blk.in[6] = c.flags;
    blk.in[12] = c.caller;
    cache_call(&blk);

    out("table ");
    out_hex(blk.out[3]);
    out_line();
    const auto* entry = reinterpret_cast<const volatile uint32_t*>(t);
    // Entries with the plain uncached value are skipped, so the host takes a missing entry for
    // that default.
    for (uint32_t i = 0; i < SECTION_TABLE_ENTRIES; i++)
        if (entry[i] != ((i << SECTION_SHIFT) | SECTION_UNCACHED)) {
            out("entry ");
            out_hex(i);
            out(" ");
            out_hex(entry[i]);
            out_line();
        }
    bool guard_ok = true;
    for (uint32_t i = 0; i < 4; i++)
        guard_ok = guard_ok && guard[i] == GUARD && guard[4 + SECTION_TABLE_ENTRIES + i] == GUARD;
    out(guard_ok ? "guard ok\n" : "guard bad\n");
    // Keeps r4-r8, r11, r12 and sp; r3 is the result.
    print_kept((1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 11) | (1u << 12));
    return true;
}

bool flush(const char* const* a, int n) {
    uint32_t start, end, r4;
    if (n < 3 || !parse_hex(a[0], &start) || !parse_hex(a[1], &end) || !parse_hex(a[2], &r4))
        return false;
    trace_clear_overrides();
    for (int i = 3; i < n; i++) {
        uint32_t v;
        // A known name with a bad number falls through to the final else, which refuses the whole
        // command.
        if (starts_with(a[i], "ctr=") && parse_hex(a[i] + 4, &v)) trace_override(0x001, v);
        else if (starts_with(a[i], "mmfr1=") && parse_hex(a[i] + 6, &v)) trace_override(0x015, v);
        else if (str_eq(a[i], "cp15ben=0")) write_sctlr(read_sctlr() & ~(1u << 5));
        else return false;
    }
    setup_call(reinterpret_cast<uint32_t>(caches_flush_range));
    blk.in[0] = start;
    blk.in[1] = end;
    blk.in[4] = r4;
    // Emptying the trace comes last, so that it holds the operations of this one call. The
    // overrides set above survive it.
    trace_reset();
    cache_call(&blk);
    for (uint32_t i = 0; i < trace_count; i++) {
        out("op ");
        out_hex(trace_runs[i].id);
        out(" ");
        out_hex(trace_runs[i].first);
        out(" ");
        out_hex(trace_runs[i].count);
        out(" ");
        // A falling walk prints its step in two's complement, -64 as 0xffffffc0.
        out_hex(static_cast<uint32_t>(trace_runs[i].step));
        out_line();
    }
    if (trace_overflow) out("op overflow\n");
    out("sctlr ");
    out_hex(read_sctlr());
    out_line();
    out("v4read ");
    out_hex(reinterpret_cast<uint32_t>(cache_flush_v4_by_reading));
    out_line();
    print_kept((1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8));
    return true;
}

}  // namespace

int bare_main() {
    const char* args[16];
    const int n = bare_args(args, 16);
    bool ok = false;
    if (n >= 1 && str_eq(args[0], "rows")) ok = rows();
    else if (n >= 1 && str_eq(args[0], "table")) ok = table(args + 1, n - 1);
    else if (n >= 1 && str_eq(args[0], "flush")) ok = flush(args + 1, n - 1);
    if (!ok) {
        out("model error: bad command line\n");
        return 1;
    }
    out("model done\n");
    return 0;
}
