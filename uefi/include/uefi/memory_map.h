// The firmware's memory map as a snapshot record, and the stub's page
// allocation (4 KiB pages of EfiLoaderData, 32-bit physical addresses).
#pragma once

#include <stdint.h>

#include "uefi/efi_types.h"

// A copy of the firmware's memory map: this 24-byte header, then room for
// buffer_size bytes of descriptors, descriptor_size bytes apart. The final
// one is published for the kernel under boot_memmap_table_guid, so the
// layout is an external format (little-endian words).
struct memmap_snapshot {
    uint32_t memory_map_size;     // room offered before GetMemoryMap; bytes written after
    uint32_t descriptor_size;     // stride of the descriptor array
    uint32_t descriptor_version;
    uint32_t map_key;             // the key for ExitBootServices
    uint32_t buffer_size;         // room for descriptors
    uint32_t reserved;            // never written
};
static_assert(sizeof(memmap_snapshot) == 24, "memmap_snapshot header is 24 bytes");

// Room for this many more descriptors than the probe reported, so that the
// map may grow a little between the probe and the filling call.
#define MEMMAP_SLACK_DESCRIPTORS 32u

[[nodiscard]] inline unsigned char* memmap_descriptors(memmap_snapshot* map) {
    return reinterpret_cast<unsigned char*>(map) + sizeof(memmap_snapshot);
}

// Field offsets of EFI_MEMORY_DESCRIPTOR. The firmware's stride may differ
// from the record's size and need not keep the 64-bit fields aligned, so the
// fields are read and written a byte at a time.
#define MEMORY_DESCRIPTOR_TYPE 0u
#define MEMORY_DESCRIPTOR_PHYSICAL_START 8u
#define MEMORY_DESCRIPTOR_VIRTUAL_START 16u
#define MEMORY_DESCRIPTOR_NUMBER_OF_PAGES 24u
#define MEMORY_DESCRIPTOR_ATTRIBUTE 32u
#define MEMORY_DESCRIPTOR_MIN_SIZE 40u

[[nodiscard]] inline uint64_t descriptor_u64(const unsigned char* descriptor, unsigned offset) {
    uint64_t v = 0;
    for (unsigned i = 8; i-- > 0;) v = (v << 8) | descriptor[offset + i];
    return v;
}

[[nodiscard]] inline uint32_t descriptor_u32(const unsigned char* descriptor, unsigned offset) {
    uint32_t v = 0;
    for (unsigned i = 4; i-- > 0;) v = (v << 8) | descriptor[offset + i];
    return v;
}

inline void descriptor_set_u64(unsigned char* descriptor, unsigned offset, uint64_t v) {
    for (unsigned i = 0; i < 8; ++i) descriptor[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Takes a copy of the memory map into a new pool block (EfiACPIReclaimMemory
// and published under boot_memmap_table_guid when `install` is set, before
// the map is read, so the map already shows both; EfiLoaderData otherwise).
// EFI_LOAD_ERROR when the size probe does not answer EFI_BUFFER_TOO_SMALL;
// the firmware's status when the pool, the table or the filling call fails,
// with nothing left allocated or installed.
[[nodiscard]] EFI_STATUS snapshot_memory_map(memmap_snapshot** snapshot, bool install);

// GetMemoryMap again into the same record, offering its whole buffer_size:
// no allocation, so the exit road can retry after a stale map key.
[[nodiscard]] EFI_STATUS refill_memory_map(memmap_snapshot* map);

// The number of 4 KiB pages that `size` bytes occupy, without overflow.
[[nodiscard]] constexpr uint32_t pages_for_bytes(uint32_t size) {
    return (size >> EFI_PAGE_SHIFT) + ((size & (EFI_PAGE_SIZE - 1)) != 0 ? 1u : 0u);
}

// The pages that cover `size` bytes, wherever the firmware puts them as
// long as none reaches past the last whole page at or below `maximum`
// (EFI_NOT_FOUND when `maximum` lies inside the first page); *address
// receives the base.
[[nodiscard]] EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t maximum);

// Releases the pages that cover [address, address + size); nothing for a
// size of 0. FreePages' status, which no caller needs.
EFI_STATUS free_pages_bytes(uint32_t size, uint32_t address);

// The pages that cover `size` bytes at the lowest fitting place, at or above
// `minimum` and aligned to `alignment` (at least a page), of the first region
// in the map's order (conventional memory, not hot-pluggable) that holds them
// below 4 GiB; *address receives the base. EFI_NOT_FOUND when none does,
// snapshot_memory_map's status when the map cannot be had.
[[nodiscard]] EFI_STATUS alloc_lowest_pages(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t minimum);

// Copies a memory image into a new allocation at `preferred` or else at the
// lowest place that fits; the old copy stays. No boot road calls it.
[[nodiscard]] EFI_STATUS move_image_to_allocation(uint32_t* image_address, uint32_t image_size,
                                                  uint32_t allocation_size, uint32_t preferred, uint32_t alignment,
                                                  uint32_t minimum);
