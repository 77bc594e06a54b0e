// image-info [--] IMAGE
//
// Prints a boot image's parsed layout, checks its layout rules and decodes
// its payload with the image's own decoder: exit 0 when every rule holds,
// 1 with each broken rule named otherwise (and for a file that cannot be
// read or is not a boot image, or a report that cannot be written).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "pack/inspect.h"
#include "tools/tool_io.h"

namespace {

int run(int argc, char** argv) {
    tools::report_oversized_writes();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: image-info [--] IMAGE\n\nPrints the boot image's layout, names every rule it breaks and\n"
                    "decodes its payload; exits 1 when a rule is broken.\n");
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    const bool options_ended = argc == 3 && std::strcmp(argv[1], "--") == 0;
    if (argc != 2 && !options_ended) {
        std::fprintf(stderr, "usage: image-info [--] IMAGE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const std::string shown = tools::printable(path);  // the name in messages, on one line
    const char* name = shown.c_str();
    tools::input_file in;
    std::string error;
    if (!in.open(path, false, error)) {
        std::fprintf(stderr, "image-info: cannot read '%s': %s\n", name, error.c_str());
        return 1;
    }
    if (in.size() > pack::kMaxImageFileSize) {
        std::fprintf(stderr, "image-info: %s: broken rule: not a boot image: %llu bytes, 4 GiB or more\n", name,
                     static_cast<unsigned long long>(in.size()));
        return 1;
    }
    tools::byte_buffer bytes;
    bool too_large = false;
    if (!in.read_all(pack::kMaxImageFileSize, bytes, too_large, error)) {
        std::fprintf(stderr, "image-info: cannot read '%s': %s\n", name, error.c_str());
        return 1;
    }
    const pack::inspection result = pack::inspect_image(bytes.data(), bytes.size());

    for (const auto& line : result.report) std::printf("%s\n", line.c_str());
    if (result.broken.empty()) std::printf("layout: ok\n");
    // A report that did not reach its reader is a failure, whatever it says.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "image-info: cannot write the report: %s\n", std::strerror(errno));
        return 1;
    }
    if (result.broken.empty()) return 0;
    for (const auto& rule : result.broken) std::fprintf(stderr, "image-info: %s: broken rule: %s\n", name, rule.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "image-info: out of memory\n");
        return 1;
    }
}
