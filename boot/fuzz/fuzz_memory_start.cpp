// Fuzzer of select_memory_start over any device-tree blob. The first four
// input bytes are the guess; the rest is the blob, its magic forced so that
// every input reaches libfdt. The blob lies in a buffer that covers the
// extent its header claims, [tree, tree + totalsize), as a boot loader hands
// it over, padded with zeros and ending against a guard page: nothing may be
// read past it. A totalsize that is not believed (below the two header
// words, or above MEMORY_START_LARGEST_TREE) gets a buffer of those two
// words alone, so that nothing past them may be read. The result is the
// guess or a multiple of 2 MiB.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "boot/memory_start.h"
#include "guarded_area.h"
#include "lib/bytes.h"

namespace {

constexpr uint32_t kFdtMagic = 0xd00dfeed;
constexpr size_t kHeaderWords = 8;  // the magic and totalsize

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static guarded_area area(MEMORY_START_LARGEST_TREE);
    if (size < 4 + kHeaderWords) return 0;
    const uint32_t guess = load_be32(data);
    const uint8_t* blob = data + 4;
    const size_t blob_size = size - 4;
    const uint32_t total_size = load_be32(blob + 4);

    // libfdt wants the blob 8-byte aligned: the extent is rounded up to 8
    // (so up to 7 bytes past an odd totalsize go unguarded), and the area's
    // end is page aligned.
    size_t extent = total_size >= kHeaderWords && total_size <= MEMORY_START_LARGEST_TREE ? total_size : kHeaderWords;
    extent = (extent + 7) & ~size_t{7};
    uint8_t* tree = area.tail(extent);
    memset(tree, 0, extent);
    memcpy(tree, blob, blob_size < extent ? blob_size : extent);
    store_be32(tree, kFdtMagic);

    const uint32_t start = select_memory_start(guess, reinterpret_cast<uintptr_t>(tree));
    if (start != guess && (start & 0x1FFFFF) != 0) abort();
    return 0;
}
