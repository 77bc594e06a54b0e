/*
 * Host tests read the hand-over arguments from one global record, filled before the throw; calls
 * adds up across hand-overs.
 */
#include "reentry_host.h"

#include "uefi/reentry.h"

host_handover_record host_handover = {};

void uefi_reentry(uint32_t kernel_address, const void* device_tree, uint32_t tree_size) {
    ++host_handover.calls;
    host_handover.kernel_address = kernel_address;
    host_handover.device_tree = device_tree;
    host_handover.tree_size = tree_size;
    throw host_handover_taken{};
}
