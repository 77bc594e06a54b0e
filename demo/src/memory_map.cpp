/*
 * Answers address questions by scanning the memory map's descriptors in order, decoding them one
 * at a time from the raw bytes. The lookups first ask whether the map is usable; without one,
 * conversion leaves addresses alone and the range checks fall back to a plain RAM lower bound.
 * Range checks compare physical addresses, so a runtime virtual pointer has to go through the
 * conversion first.
 */
#include "demo/memory_map.h"

#include "demo/demo.h"
#include "lib/bytes.h"

namespace {

constexpr uint32_t kMaxMapSize = 0x100000;
constexpr uint64_t kPage = 4096;
constexpr uint32_t kEfiMemoryMappedIo = 11;
constexpr uint32_t kEfiMemoryMappedIoPortSpace = 12;
constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kRamLow = 0x40000000;

}  // namespace

// The minimum-size test must come before the modulo by descriptor_size, which would otherwise
// divide by zero. A non-null map of size 0 passes and then covers nothing, unlike an unusable map,
// which brings in the RAM fallback.
bool demo_memory_map_usable(const demo_memory_map& map) {
    return map.descriptors != nullptr && map.descriptor_size >= kDemoMinDescriptorSize &&
           map.descriptor_size % 8 == 0 && map.map_size <= kMaxMapSize && map.map_size % map.descriptor_size == 0;
}

uint32_t demo_memory_map_count(const demo_memory_map& map) {
    return demo_memory_map_usable(map) ? map.map_size / map.descriptor_size : 0;
}

// The index is not checked here, so it must be below demo_memory_map_count. The stride is the
// map's own descriptor_size, since descriptors may be longer than the 40 bytes read.
demo_memory_descriptor demo_memory_map_at(const demo_memory_map& map, uint32_t index) {
    const uint8_t* d = map.descriptors + index * map.descriptor_size;
    return {load_le32(d), load_le64(d + 8), load_le64(d + 16), load_le64(d + 24),
            load_le64(d + 32)};
}

uint64_t demo_to_physical(const demo_memory_map& map, uint64_t address) {
    const uint32_t count = demo_memory_map_count(map);
    for (uint32_t i = 0; i < count; ++i) {
        const demo_memory_descriptor d = demo_memory_map_at(map, i);
        if ((d.attribute & kDemoEfiMemoryRuntime) == 0 || d.virtual_start == d.physical_start ||
            d.virtual_start == kAllOnes)
            continue;
        // With virtual start 0xf0000000 and physical start 0x7f000000, 0xf0001234 becomes
        // 0x7f001234.
        if (address >= d.virtual_start && address - d.virtual_start < d.pages * kPage)
            return address - d.virtual_start + d.physical_start;
    }
    return address;
}

const uint8_t* demo_readable(const demo_memory_map& map, uint64_t address, uint32_t length) {
    const uint64_t end = address + length;
    // The first test catches a sum that wrapped past 64 bits; the second keeps the later cast to a
    // 32-bit pointer from dropping bits. An end of exactly 4 GiB is allowed.
    if (end < address || end > 0x100000000ull) return nullptr;
    if (!demo_memory_map_usable(map)) {
        return address >= kRamLow ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)) : nullptr;
    }
    const uint32_t count = demo_memory_map_count(map);
    for (uint32_t i = 0; i < count; ++i) {
        const demo_memory_descriptor d = demo_memory_map_at(map, i);
        if (d.type == kEfiMemoryMappedIo || d.type == kEfiMemoryMappedIoPortSpace) continue;
        // The whole range must lie in one descriptor. For two pages at 0x40000000, 0x1000 bytes
        // from 0x40001800 end at offset 0x2800, beyond 0x2000, and are refused.
        if (address >= d.physical_start && end - d.physical_start <= d.pages * kPage)
            return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    }
    return nullptr;
}

uint32_t demo_readable_extent(const demo_memory_map& map, uint64_t address, uint32_t limit) {
    if (address >= 0x100000000ull) return 0;
    uint64_t room = 0x100000000ull - address;
    if (!demo_memory_map_usable(map)) {
        if (address < kRamLow) return 0;
        return room < limit ? static_cast<uint32_t>(room) : limit;
    }
    const uint32_t count = demo_memory_map_count(map);
    for (uint32_t i = 0; i < count; ++i) {
        const demo_memory_descriptor d = demo_memory_map_at(map, i);
        if (d.type == kEfiMemoryMappedIo || d.type == kEfiMemoryMappedIoPortSpace) continue;
        if (address < d.physical_start || address - d.physical_start >= d.pages * kPage) continue;
        // In the same two pages, address 0x40001800 has 0x800 bytes left.
        const uint64_t left = d.pages * kPage - (address - d.physical_start);
        if (left < room) room = left;
        return room < limit ? static_cast<uint32_t>(room) : limit;
    }
    return 0;
}
