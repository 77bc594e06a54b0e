// Fuzzer of select_memory_start over any device-tree blob. The first four
// input bytes are the guess; the rest is the blob, its magic forced so that
// every input reaches libfdt. The blob lies in a buffer that covers its
// header and the header's totalsize, as a boot loader hands it over,
// padded with zeros and ending against a guard page: nothing may be read
// past the blob's own extent. The result is the guess or a multiple of
// 2 MiB.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "boot/memory_start.h"
#include "guarded_area.h"

namespace {

constexpr uint32_t kFdtMagic = 0xd00dfeed;
constexpr size_t kHeaderSize = 40;
constexpr size_t kMaxTotalSize = 1u << 20;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static guarded_area area(kMaxTotalSize);
    if (size < 4 + 8) return 0;
    const uint32_t guess = be32(data);
    const uint8_t* blob = data + 4;
    const size_t blob_size = size - 4;
    const uint32_t total_size = be32(blob + 4);
    if (total_size > kMaxTotalSize) return 0;  // libfdt may read all of it: more than the buffer

    // libfdt wants the blob 8-byte aligned: the extent is rounded up to 8,
    // and the area's end is page aligned.
    size_t extent = total_size > kHeaderSize ? total_size : kHeaderSize;
    extent = (extent + 7) & ~size_t{7};
    uint8_t* tree = area.tail(extent);
    memset(tree, 0, extent);
    memcpy(tree, blob, blob_size < extent ? blob_size : extent);
    tree[0] = kFdtMagic >> 24;
    tree[1] = (kFdtMagic >> 16) & 0xff;
    tree[2] = (kFdtMagic >> 8) & 0xff;
    tree[3] = kFdtMagic & 0xff;

    const uint32_t start = select_memory_start(guess, reinterpret_cast<uintptr_t>(tree));
    if (start != guess && (start & 0x1FFFFF) != 0) abort();
    return 0;
}
