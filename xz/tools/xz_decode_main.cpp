// xz-decode FILE: decodes one XZ stream with the boot image's decoder in
// single call and writes the decompressed bytes to standard output.
//
//   xz-decode [--limit BYTES] FILE     ("-" reads standard input)
//
// Exit 0 on success. When decoding fails, the decoder's fixed message is
// written to standard error exactly as the decoder hands it over (no line
// ending added) and the exit status is 1. Usage and I/O errors exit 2.
//
// The output area is bounded (1 GiB unless --limit says otherwise) and has
// an inaccessible page right behind it: a stream whose output does not fit
// fails as corrupt data rather than overflowing.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "boot/host_globals.h"
#include "image/layout.h"
#include "xz/xz.h"

namespace {

constexpr uint64_t DEFAULT_LIMIT = 1ull << 30;
constexpr uint64_t MAX_LIMIT = 0xFFFFFFFFull;

void write_message(const char* message) {
    const size_t n = strlen(message);
    if (fwrite(message, 1, n, stderr) != n) {
        // Nothing more to do: the exit status still tells.
    }
    fflush(stderr);
}

bool read_all(FILE* f, std::vector<uint8_t>* data) {
    uint8_t chunk[1 << 16];
    for (;;) {
        const size_t n = fread(chunk, 1, sizeof(chunk), f);
        data->insert(data->end(), chunk, chunk + n);
        if (n < sizeof(chunk)) return ferror(f) == 0;
    }
}

bool write_all(const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: xz-decode [--limit BYTES] FILE   (FILE \"-\" reads standard input)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t limit = DEFAULT_LIMIT;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "--limit") == 0) {
        char* end = nullptr;
        limit = strtoull(argv[arg + 1], &end, 0);
        if (end == argv[arg + 1] || *end != '\0' || limit > MAX_LIMIT) return usage();
        arg += 2;
    }
    if (arg + 1 != argc) return usage();
    const char* path = argv[arg];

    std::vector<uint8_t> input;
    FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "xz-decode: cannot open %s: %s\n", path, strerror(errno));
        return 2;
    }
    const bool read_ok = read_all(f, &input);
    if (f != stdin) fclose(f);
    if (!read_ok) {
        fprintf(stderr, "xz-decode: cannot read %s\n", path);
        return 2;
    }
    if (input.size() > 0xFFFFFFFFull) {
        fprintf(stderr, "xz-decode: %s is larger than 4 GiB\n", path);
        return 2;
    }

    // The output area, reserved lazily, with a guard page behind it.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t area = (static_cast<size_t>(limit) + page - 1) / page * page;
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, area + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (base == MAP_FAILED || mprotect(base + area, page, PROT_NONE) != 0) {
        fprintf(stderr, "xz-decode: cannot map %llu bytes of output\n", static_cast<unsigned long long>(limit));
        return 2;
    }
    // The output ends right at the guard page.
    uint8_t* output = base + (area - static_cast<size_t>(limit));

    // The decoder's working memory, as the start code provides it.
    std::vector<uint8_t> heap(BOOT_HEAP_SIZE + 8);
    host_boot_heap_reset(heap.data(), BOOT_HEAP_SIZE);

    uint32_t length = 0;
    const int rc = xz_decompress_bounded(input.data(), static_cast<uint32_t>(input.size()), output,
                                         static_cast<uint32_t>(limit), &length, write_message);
    if (rc != 0) return 1;
    if (!write_all(output, length)) {
        fprintf(stderr, "xz-decode: cannot write the output: %s\n", strerror(errno));
        return 2;
    }
    return 0;
}
