// image-info IMAGE
//
// Prints a boot image's parsed layout and checks its layout rules: exit 0
// when every rule holds, 1 with each broken rule named otherwise (and for a
// file that cannot be read or is not a boot image).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <vector>

#include "pack/inspect.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image-info IMAGE\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "image-info: cannot read '%s': %s\n", argv[1],
                     f == nullptr ? std::strerror(errno) : "not a regular file");
        if (f != nullptr) std::fclose(f);
        return 1;
    }
    std::vector<uint8_t> image(static_cast<size_t>(st.st_size));
    const size_t got = image.empty() ? 0 : std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    if (got != image.size()) {
        std::fprintf(stderr, "image-info: cannot read '%s': read error\n", argv[1]);
        return 1;
    }
    const pack::inspection result = pack::inspect_image(image);
    for (const auto& line : result.report) std::printf("%s\n", line.c_str());
    if (result.broken.empty()) {
        std::printf("layout: ok\n");
        return 0;
    }
    for (const auto& rule : result.broken) std::fprintf(stderr, "image-info: %s: broken rule: %s\n", argv[1], rule.c_str());
    return 1;
}
