// A helper of the main boot sequence (stub_entry.cpp), for it and its tests.
#pragma once

#include <stdint.h>

// The highest address the initial RAM disk may reach: 512 MiB above the
// 4 MiB boundary at or below the kernel, or 4 GiB where that lies beyond.
[[nodiscard]] uint32_t initrd_hard_limit(uint32_t kernel_address);
