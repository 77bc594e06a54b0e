// The layer between the start code and the XZ decoder.
#pragma once

#include <stdint.h>

extern "C" {

// Records the decompression's parameters and the boot heap bounds, announces
// the decompression, decodes the compressed_payload to `output` and returns
// 0. Never returns on failure (boot_fatal).
int decompress_payload(uintptr_t output, uintptr_t heap_start, uintptr_t heap_end,
                       uint32_t machine_type);

}
