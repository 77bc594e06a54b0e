// The start code's UEFI re-entry point (boot/src/launch.S), entered under the
// stub_handover_contract once boot services are gone: r0 = kernel_address,
// r1 = the device tree, r2 = its total size. It never returns. The host
// build has a stand-in that records the hand-over (host/reentry_host.cpp).
#pragma once

#include <stdint.h>

extern "C" [[noreturn]] void uefi_reentry(uint32_t kernel_address, const void* device_tree, uint32_t tree_size);
