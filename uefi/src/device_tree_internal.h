// The byte-order helper of the device tree's code (device_tree.cpp).
#pragma once

#include <stdint.h>

// The big-endian word at p (a tree's totalsize at offset 4).
[[nodiscard]] uint32_t load_be32(const void* p);
