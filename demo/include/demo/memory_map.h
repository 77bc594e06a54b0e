// The UEFI memory map handed to the kernel, read in place: where records
// lie, whether an address may be read with the MMU off, and how a pointer
// that the firmware converted to its runtime virtual address is turned back
// into the physical one.
#pragma once

#include <stdint.h>

struct demo_memory_map {
    const uint8_t* descriptors;  // nullptr: no usable map
    uint32_t map_size;           // bytes of descriptors
    uint32_t descriptor_size;
};

// EFI_MEMORY_DESCRIPTOR fields, at their offsets in each descriptor.
struct demo_memory_descriptor {
    uint32_t type;
    uint64_t physical_start;
    uint64_t virtual_start;
    uint64_t pages;
    uint64_t attribute;
};

constexpr uint64_t kDemoEfiMemoryRuntime = uint64_t{1} << 63;
constexpr uint32_t kDemoMinDescriptorSize = 40;

// A map is usable when its descriptor size holds the five fields, is a
// multiple of 8 and divides the map size, and the map is of a sane length.
bool demo_memory_map_usable(const demo_memory_map& map);
uint32_t demo_memory_map_count(const demo_memory_map& map);
demo_memory_descriptor demo_memory_map_at(const demo_memory_map& map, uint32_t index);

// The physical address of `address`: converted back when it lies in the
// virtual range the map gives a runtime region (after SetVirtualAddressMap
// the firmware's own pointers are virtual), unchanged otherwise.
uint64_t demo_to_physical(const demo_memory_map& map, uint64_t address);

// `address`..+`length` as a pointer when the map covers it with memory (not
// with MMIO) and it lies below 4 GiB; nullptr otherwise. Without a usable
// map, any address in RAM (from 0x40000000) is taken on trust.
const uint8_t* demo_readable(const demo_memory_map& map, uint64_t address, uint32_t length);

// How many bytes from `address` on the map covers with memory, up to
// `limit`: a record whose length is only known once it has been read (an
// event log) is read no further than this. 0 when `address` is not covered.
// Without a usable map, `limit` for any address in RAM.
uint32_t demo_readable_extent(const demo_memory_map& map, uint64_t address, uint32_t limit);
