// Whether libfdt can read a flattened device tree inside its own extent.
//
// Both roads read trees that came from outside (a boot loader's, the
// firmware's, a file's) through libfdt, whose read-only calls trust a tree
// that passes fdt_check_full. The libfdt the image is built with (1.6.1)
// lets a few trees through that check, or faults inside it, so the check
// below adds what it lacks. It uses no global data (the loader road runs it
// before the link_address_table fix-up).
#pragma once

#include <stdint.h>

// True when the tree at `tree`, of which at most `size` bytes may be read,
// is whole: it lies at an 8-byte-aligned address, its totalsize is at
// least a version-1 header and at most `size`, its version is 16 or later,
// and fdt_check_full accepts its first totalsize bytes. libfdt's read-only
// calls then read nothing outside [tree, tree + totalsize) and every walk
// of theirs ends. Reads the 28 bytes that every header has only when
// `size` holds them, and nothing outside [tree, tree + totalsize) after.
[[nodiscard]] bool device_tree_is_whole(const void* tree, uint32_t size);
