// image-info IMAGE
//
// Prints a boot image's parsed layout and checks its layout rules: exit 0
// when every rule holds, 1 with each broken rule named otherwise (and for a
// file that cannot be read or is not a boot image).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pack/inspect.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image-info IMAGE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "image-info: cannot read '%s': %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const pack::inspection result = pack::inspect_image(image);
    for (const auto& line : result.report) std::printf("%s\n", line.c_str());
    if (result.broken.empty()) {
        std::printf("layout: ok\n");
        return 0;
    }
    for (const auto& rule : result.broken) std::fprintf(stderr, "image-info: %s: broken rule: %s\n", argv[1], rule.c_str());
    return 1;
}
