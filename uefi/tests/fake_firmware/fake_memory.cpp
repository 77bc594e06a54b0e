// The fake firmware's memory: a map of regions in the test's order, page
// allocation over it, the memory map, leaving boot services and the virtual
// map.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>

#include "fake_firmware_internal.h"

namespace fake_efi {

using impl = fake_firmware::implementation;

namespace {

// 32 bytes are ample: "0x", at most 16 digits and the terminator take 19.
std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

}  // namespace

// The result of munmap is dropped, so a failure to unmap goes unnoticed by the caller.
void munmap_backing(void* address, size_t size) { munmap(address, size); }

// Regions are appended in call order and not sorted, and GetMemoryMap reports them in that order.
// Memory that is not backed exists only as an entry in the map, so code under test must not touch
// it.
void fake_firmware::add_memory(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type, uint64_t attribute,
                               bool backed) {
    // Each call gives its region an origin number of its own. carve joins neighbours only when
    // their origins match, so two regions added separately stay two descriptors even if they
    // touch.
    map_.push_back({start, pages, type, attribute, 0, next_origin_++});
    uint64_t size = pages * EFI_PAGE_SIZE;
    // Only free memory that ends at or below 4 GiB gets host pages. 256 pages at 0x100000 end at
    // 0x200000 and qualify. An empty region is left out because mmap refuses a length of zero.
    if (backed && type == EfiConventionalMemory && start + size <= 0x100000000ull && size != 0) {
        // Host memory at the simulated address, committed only where touched.
        void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
        // MAP_FIXED_NOREPLACE makes the kernel refuse a range already in use, where MAP_FIXED
        // would silently replace the test program's own mappings.
        void* got = mmap(want, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        // Comparing with the wanted address catches MAP_FAILED as well as a kernel that does not
        // know the flag and takes the address as a mere hint.
        if (got != want) {
            fprintf(stderr, "fake firmware: cannot back [%#llx, +%#llx) with host memory\n",
                    static_cast<unsigned long long>(start), static_cast<unsigned long long>(size));
            abort();
        }
        // munmap needs the same address and length later, and the region in the map may be split
        // by then.
        backing_.push_back({got, size});
    }
    // A new region changes what GetMemoryMap reports, so keys read before it must stop working.
    ++map_key_;
}

// Returns a copy in order of start address. An allocation that FreePages has cut in two appears as
// two ranges.
std::vector<page_range> fake_firmware::allocated_pages() const {
    std::vector<page_range> out;
    for (const auto& [start, range] : page_allocations_) out.push_back(range);
    return out;
}

// Changes [start, start + pages) from type `from` to type `to` inside one
// region, splitting it; pieces of one original region that end up side by
// side with equal types join again.
bool impl::carve(fake_firmware& fw, uint64_t start, uint64_t pages, EFI_MEMORY_TYPE from, EFI_MEMORY_TYPE to) {
    uint64_t end = start + pages * EFI_PAGE_SIZE;
    auto& map = fw.map_;
    for (size_t i = 0; i < map.size(); ++i) {
        // A copy, because the erase below would leave a reference pointing at a different region.
        memory_region r = map[i];
        uint64_t r_end = r.start + r.pages * EFI_PAGE_SIZE;
        // The whole range has to fit in this one region. A range that spans two regions is refused
        // even if both have type `from`.
        if (r.type != from || start < r.start || end > r_end) continue;
        std::vector<memory_region> pieces;
        // The region becomes up to three pieces that keep its attribute and origin. Changing 2
        // pages at 0x3000 in the 8 pages from 0x1000 gives 2 pages at 0x1000, 2 at 0x3000 and 4 at
        // 0x5000. An empty head or tail is not added.
        if (start > r.start) pieces.push_back({r.start, (start - r.start) / EFI_PAGE_SIZE, r.type, r.attribute, 0, r.origin});
        pieces.push_back({start, pages, to, r.attribute, 0, r.origin});
        if (end < r_end) pieces.push_back({end, (r_end - end) / EFI_PAGE_SIZE, r.type, r.attribute, 0, r.origin});
        map.erase(map.begin() + i);
        map.insert(map.begin() + i, pieces.begin(), pieces.end());
        // After a join j stays put, since the grown region may also join its next neighbour.
        // Freeing a block between two free pieces thus gives one region again.
        for (size_t j = 0; j + 1 < map.size();) {
            memory_region& a = map[j];
            memory_region& b = map[j + 1];
            if (a.origin == b.origin && a.type == b.type && a.attribute == b.attribute &&
                a.start + a.pages * EFI_PAGE_SIZE == b.start) {
                a.pages += b.pages;
                map.erase(map.begin() + j + 1);
            } else {
                ++j;
            }
        }
        // Allocation and freeing both pass through here, so either one makes an earlier memory map
        // key stale.
        ++fw.map_key_;
        return true;
    }
    return false;
}

// The highest free run of pages that ends at or below max_end.
bool impl::find_free(fake_firmware& fw, uint64_t pages, uint64_t max_end, uint64_t* start) {
    bool found = false;
    uint64_t best = 0;
    uint64_t size = pages * EFI_PAGE_SIZE;
    for (const auto& r : fw.map_) {
        // Testing the page count first skips regions that could not hold the run wherever it was
        // placed.
        if (r.type != EfiConventionalMemory || r.pages < pages) continue;
        uint64_t r_end = r.start + r.pages * EFI_PAGE_SIZE;
        uint64_t top = std::min(r_end, max_end);
        // Also keeps the subtraction below from wrapping under zero when max_end lies below the
        // region or close to its start.
        if (top < r.start + size) continue;
        // max_end need not be page aligned, so the start is rounded down. For 2 pages below
        // 0x105800 the difference is 0x103800 and the run starts at 0x103000, ending at 0x105000.
        // Rounding may drop below the region, hence the next test.
        uint64_t s = (top - size) & ~uint64_t{EFI_PAGE_SIZE - 1};
        if (s < r.start) continue;
        if (!found || s > best) {
            best = s;
            found = true;
        }
    }
    if (found) *start = best;
    return found;
}

EFI_STATUS EFIAPI impl::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                      EFI_PHYSICAL_ADDRESS* memory) {
    FAKE_GATE(AllocatePages, true);
    if (memory == nullptr || pages == 0) return EFI_INVALID_PARAMETER;
    // Values from 0x70000000 up are left to OEMs and OS loaders and are accepted; the gap between
    // the standard types and that range is reserved.
    if (memory_type >= EfiMaxMemoryType && memory_type < 0x70000000u) return EFI_INVALID_PARAMETER;
    // Conventional memory is how the map marks free pages, so an allocation of that type could be
    // handed out a second time.
    if (memory_type == EfiConventionalMemory) return EFI_INVALID_PARAMETER;
    uint64_t start;
    switch (type) {
        case AllocateAnyPages:
            if (!find_free(fw, pages, UINT64_MAX, &start)) return EFI_OUT_OF_RESOURCES;
            break;
        case AllocateMaxAddress:
            // *memory is the highest address the block may use, while find_free wants an exclusive
            // end, hence the + 1. UINT64_MAX is passed as it is because adding one would wrap to 0
            // and nothing would fit.
            if (!find_free(fw, pages, *memory == UINT64_MAX ? UINT64_MAX : *memory + 1, &start)) {
                return EFI_OUT_OF_RESOURCES;
            }
            break;
        case AllocateAddress:
            start = *memory;
            if ((start & (EFI_PAGE_SIZE - 1)) != 0) return EFI_INVALID_PARAMETER;
            break;
        default:
            return EFI_INVALID_PARAMETER;
    }
    // For the two searching types find_free has just found a fitting free run, so this fails only
    // for AllocateAddress, when some of the requested pages are not free or not in one region.
    if (!carve(fw, start, pages, EfiConventionalMemory, memory_type)) return EFI_NOT_FOUND;
    // The map alone cannot tell two adjoining allocations of one type apart, because carve joins
    // them. This record keeps their bounds for FreePages.
    fw.page_allocations_[start] = {start, pages, memory_type};
    *memory = start;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    FAKE_GATE(FreePages, true);
    if ((memory & (EFI_PAGE_SIZE - 1)) != 0 || pages == 0) return EFI_INVALID_PARAMETER;
    uint64_t end = memory + pages * EFI_PAGE_SIZE;
    // The range must lie inside one allocation; any part of it may go back.
    auto it = fw.page_allocations_.upper_bound(memory);
    // upper_bound gives the first allocation that starts above the address. If that is the very
    // first one, none starts at or below it and there is nothing to step back to.
    if (it == fw.page_allocations_.begin()) {
        fw.record_error("FreePages of unallocated pages at " + hex(memory));
        return EFI_NOT_FOUND;
    }
    --it;
    page_range range = it->second;
    uint64_t range_end = range.start + range.pages * EFI_PAGE_SIZE;
    if (memory < range.start || end > range_end) {
        fw.record_error("FreePages of unallocated pages at " + hex(memory));
        return EFI_NOT_FOUND;
    }
    // The caller does not name the memory type, so it comes from the allocation record; carve
    // needs it to find the region.
    if (!carve(fw, memory, pages, range.type, EfiConventionalMemory)) {
        fw.record_error("FreePages could not find the pages in the map");
        return EFI_NOT_FOUND;
    }
    // Erased before the rest is put back, because the part in front reuses the same key. Freeing 1
    // page at 0x2000 out of 4 at 0x1000 leaves 1 page at 0x1000 and 2 at 0x3000.
    fw.page_allocations_.erase(it);
    if (memory > range.start) {
        fw.page_allocations_[range.start] = {range.start, (memory - range.start) / EFI_PAGE_SIZE, range.type};
    }
    if (end < range_end) fw.page_allocations_[end] = {end, (range_end - end) / EFI_PAGE_SIZE, range.type};
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptor_size,
                                     UINT32* descriptor_version) {
    FAKE_GATE(GetMemoryMap, true);
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    // The stride may differ from sizeof(EFI_MEMORY_DESCRIPTOR), so callers must step through the
    // map by the reported size and not by array index.
    UINTN stride = fw.descriptor_size_;
    UINTN needed = fw.map_.size() * stride;
    // Like common firmware, the descriptor size and version are reported even
    // when the buffer is too small.
    if (descriptor_size != nullptr) *descriptor_size = stride;
    if (descriptor_version != nullptr) *descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
    // Tested before the null check on the map, so a first call with size 0 and no buffer learns
    // the size. Allocating a buffer afterwards can split one region into three, so the caller
    // should leave room for two more descriptors.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (map == nullptr) return EFI_INVALID_PARAMETER;
    if (key == nullptr || descriptor_size == nullptr || descriptor_version == nullptr) return EFI_INVALID_PARAMETER;
    auto* out = reinterpret_cast<uint8_t*>(map);
    for (size_t i = 0; i < fw.map_.size(); ++i) {
        const memory_region& r = fw.map_[i];
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = r.type;
        d.PhysicalStart = r.start;
        d.VirtualStart = r.virtual_start;
        d.NumberOfPages = r.pages;
        d.Attribute = r.attribute;
        // Clears the whole stride first, so the bytes beyond the structure are zero. The copy is
        // limited to the stride so that a small one does not spill into the next entry.
        memset(out + i * stride, 0, stride);
        memcpy(out + i * stride, &d, std::min<size_t>(sizeof d, stride));
    }
    *size = needed;
    *key = fw.map_key_;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::ExitBootServices(EFI_HANDLE image, UINTN key) {
    FAKE_GATE(ExitBootServices, true);
    if (image != fw.image_handle_) return EFI_INVALID_PARAMETER;
    // The key must come from a GetMemoryMap call made after the last change to the map. On a
    // mismatch boot services stay up, and the caller can fetch the map again and retry.
    if (key != fw.map_key_) return EFI_INVALID_PARAMETER;
    // SetVirtualAddressMap refuses calls until this is set.
    fw.exited_ = true;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI impl::SetVirtualAddressMap(UINTN size, UINTN descriptor_size, UINT32 version,
                                             EFI_MEMORY_DESCRIPTOR* map) {
    FAKE_GATE(SetVirtualAddressMap, false);
    if (!fw.exited_) return EFI_UNSUPPORTED;
    if (map == nullptr || descriptor_size == 0 || version != EFI_MEMORY_DESCRIPTOR_VERSION) {
        return EFI_INVALID_PARAMETER;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(map);
    // Keeps a raw copy of the caller's map, one entry per accepted call. The regions in map_ are
    // not changed, so their virtual addresses stay as they were.
    fw.virtual_maps_.emplace_back(bytes, bytes + size);
    return EFI_SUCCESS;
}

}  // namespace fake_efi
