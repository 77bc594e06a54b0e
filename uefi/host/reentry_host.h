// Host stand-in of the start code's re-entry point: it records the
// hand-over and unwinds back to the test by throwing host_handover_taken.
#pragma once

#include <stdint.h>

struct host_handover_record {
    unsigned calls;
    uint32_t kernel_address;
    const void* device_tree;
    uint32_t tree_size;
};

extern host_handover_record host_handover;

// Thrown by the stand-in; the stub's code in between is plain C-like code
// with nothing to unwind but its frames.
struct host_handover_taken {};
