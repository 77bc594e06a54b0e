// Fuzzer of image-info's parser: any bytes as a boot image. Beyond "no
// fault, no hang", the report must be consistent: a file it cannot read
// names at least one broken rule.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "pack/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A vector of exactly the input's size: ASan sees every byte past it.
    const std::vector<uint8_t> image(data, data + size);
    pack::inspect_options options;
    options.max_decoded_size = 1u << 20;  // a few small decodes per second, not a decompression bomb
    const pack::inspection result = pack::inspect_image(image, options);
    if (!result.readable && result.broken.empty()) abort();
    for (const auto& line : result.report)
        if (line.empty()) abort();
    return 0;
}
