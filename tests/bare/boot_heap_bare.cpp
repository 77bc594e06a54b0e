// The boot heap in the image's own arithmetic: boot_heap_alloc as the image
// build compiles it, run on an ARM core, over heap bounds anywhere in the
// 32-bit address space (the heap's memory is never touched, so it need not
// exist). Each row is a sequence of requests on a fresh heap; a refused
// request must leave the heap exhausted, and no block may lie outside it,
// also when a request's end or the rounding up would pass 2^32.
#include "bare.h"
#include "boot/boot_heap.h"

extern "C" {
uintptr_t link_address_table[LINK_TABLE_WORDS];
}

namespace {

uintptr_t heap_start, heap_end, heap_next, heap_live;

struct request {
    int32_t size;
    uint32_t want;  // the block's address, 0 for a refusal
};

struct row {
    const char* name;
    uint32_t start, end;
    int count;
    request requests[4];
    uint32_t live;  // blocks granted at the end
};

const row kRows[] = {
    // A refused request whose end wraps past 2^32, then small ones.
    {"wrapping refusal", 0x80100000, 0x80110000, 4, {{0x4b8, 0x80100000}, {0x7feffff4, 0}, {16, 0}, {0, 0}}, 1},
    {"wrapping refusal first", 0xc0000000, 0xc0010000, 3, {{0x7fffffff, 0}, {8, 0}, {1, 0}}, 0},
    // Refusals that end just below 2^32: the next request's rounding up
    // would wrap.
    {"refusal ending at 2^32 - 12", 0x80100000, 0x80110000, 3, {{0x7feffff4, 0}, {16, 0}, {16, 0}}, 0},
    {"refusal ending at 2^32 - 4", 0x80100000, 0x80110000, 3, {{0x7feffffc, 0}, {1, 0}, {0, 0}}, 0},
    // The edges inside the heap.
    {"block one byte short of the end", 0x80100000, 0x80110000, 2, {{0xffff, 0x80100000}, {0, 0}}, 1},
    {"block ending at the end", 0x80100000, 0x80110000, 3, {{0x10000, 0}, {0, 0}, {8, 0}}, 0},
    {"unaligned start", 0x80100004, 0x80110004, 3, {{4, 0x80100008}, {3, 0x80100010}, {1, 0x80100018}}, 3},
    // A heap that ends at the top of the address space (end word 0).
    {"heap at the top", 0xffff0000, 0, 2, {{16, 0xffff0000}, {0xfff0, 0}}, 1},
    {"heap at the top, filled", 0xffff0000, 0, 4, {{16, 0xffff0000}, {0xffe8, 0xffff0010}, {8, 0}, {0, 0}}, 2},
};

void check(bool ok, const char* row, const char* what, uint32_t got, uint32_t want) {
    if (ok) return;
    out(row);
    out(":\n");
    check_failed(what, got, want);
}

}  // namespace

int bare_main() {
    link_address_table[LINK_HEAP_START] = reinterpret_cast<uintptr_t>(&heap_start);
    link_address_table[LINK_HEAP_END] = reinterpret_cast<uintptr_t>(&heap_end);
    link_address_table[LINK_HEAP_NEXT] = reinterpret_cast<uintptr_t>(&heap_next);
    link_address_table[LINK_HEAP_LIVE_COUNT] = reinterpret_cast<uintptr_t>(&heap_live);

    for (const row& r : kRows) {
        heap_start = r.start;
        heap_end = r.end;
        heap_next = 0;
        heap_live = 0;
        bool refused = false;
        for (int i = 0; i < r.count; ++i) {
            const request& q = r.requests[i];
            const auto got = reinterpret_cast<uintptr_t>(boot_heap_alloc(q.size));
            check(got == q.want, r.name, "block", got, q.want);
            // Every block lies in [start, end), an end of 0 being 2^32.
            check(got == 0 || (got >= r.start && got - r.start < r.end - r.start), r.name, "block outside the heap",
                  got, r.start);
            refused = refused || got == 0;
            // Once refused, boot_heap_next stays at or past the end.
            if (refused && r.end != 0) check(heap_next >= r.end, r.name, "next after a refusal", heap_next, r.end);
        }
        check(heap_live == r.live, r.name, "live count", heap_live, r.live);
    }
    if (bare_failures != 0) return 1;
    out("boot heap test passed\n");
    return 0;
}
