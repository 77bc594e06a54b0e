// Recorder behind cache_trace_hook.
#include "trace.h"

trace_run trace_runs[TRACE_MAX_RUNS];
uint32_t trace_count;
bool trace_overflow;

namespace {

struct override_slot {
    uint32_t id;
    uint32_t value;
    bool used;
};
override_slot overrides[4];

// Ids outside this set get one entry per access, so two DSBs in a row stay two entries.
bool merges(uint32_t id) {
    return id == OP_DCCIMVAC || id == OP_DCACHE_CLEAN_INV_IDX || id == OP_TEST_CLEAN_INV ||
           id == TRACE_LOAD;
}

void record(uint32_t id, uint32_t value) {
    if (trace_count > 0 && merges(id)) {
        trace_run& last = trace_runs[trace_count - 1];
        if (last.id == id) {
            int32_t step = static_cast<int32_t>(value - last.first);
            // The second operand fixes the step: 0x1000 then 0x1040 gives 0x40, and 0x1080 joins
            // the run because it equals 0x1000 + 2 * 0x40.
            if (last.count == 1) {
                last.step = step;
                last.count = 2;
                return;
            }
            if (value == last.first + last.count * static_cast<uint32_t>(last.step)) {
                last.count++;
                return;
            }
        }
    }
    // A full trace can still lengthen its last run; a new entry is dropped and flagged.
    if (trace_count == TRACE_MAX_RUNS) {
        trace_overflow = true;
        return;
    }
    trace_runs[trace_count++] = {id, value, 1, 0};
}

// The saved registers: r0-r12, then the routine's lr.
uint32_t& saved(uint32_t* regs, uint32_t r) { return regs[r == 14 ? 13 : r]; }

}  // namespace

void trace_reset() {
    trace_count = 0;
    trace_overflow = false;
}

void trace_override(uint32_t id, uint32_t value) {
    for (auto& o : overrides)
        if (!o.used || o.id == id) {
            o = {id, value, true};
            return;
        }
}

void trace_clear_overrides() {
    for (auto& o : overrides) o.used = false;
}

extern "C" void cache_trace_record(uint32_t* regs, const uint32_t* insn, uint32_t cpsr) {
    const uint32_t w = *insn;
    if ((w & 0x0fff0ff0) == 0x01a00000) {           // mov rN, rN: a displacement load
        record(TRACE_LOAD, saved(regs, w & 0xf));
        return;
    }
    if ((w & 0x0f000f10) != 0x0e000f10) return;     // not an MCR/MRC of p15
    const uint32_t rt = (w >> 12) & 0xf;
    // For example 0xee071f3e, a write with c7, c14 and opc2 1, gives 0x7e1, OP_DCCIMVAC.
    const uint32_t id = (((w >> 21) & 7) << 12) | (((w >> 16) & 0xf) << 8) | ((w & 0xf) << 4) |
                        ((w >> 5) & 7);
    const bool read = (w >> 20) & 1;
    if (!read) {
        record(id, saved(regs, rt));
    } else if (rt == 15) {
        // An MRC with r15 as its target sets the condition flags instead of a register, so N, Z, C
        // and V are recorded; Z alone gives 4.
        record(id, cpsr >> 28);                      // test and clean: the flags
    } else {
        // Other reads leave no entry; an override just replaces the value in the saved register.
        for (auto& o : overrides)
            if (o.used && o.id == id) saved(regs, rt) = o.value;
    }
}
