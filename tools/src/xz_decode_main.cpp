// xz-decode FILE: decodes one XZ stream with the boot image's decoder in
// single call and writes the decompressed bytes to standard output.
//
//   xz-decode [--limit BYTES] [--] FILE     ("-" reads standard input)
//
// Exit 0 on success. When decoding fails, the decoder's fixed message is
// written to standard error exactly as the decoder hands it over (no line
// ending added) and the exit status is 1. Usage and I/O errors exit 2.
//
// FILE must be a regular file (standard input may be a pipe) of less than
// 4 GiB, the most the decoder's input length can say; it is read in one go.
// The output area is bounded (1 GiB unless --limit says otherwise) and has
// an inaccessible page right behind it: a stream whose output does not fit
// fails as corrupt data rather than overflowing. The area is sized from
// the stream's Index when the input ends with one, so that only the pages
// the output needs are ever mapped.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "boot/host_globals.h"
#include "image/layout.h"
#include "lib/bytes.h"
#include "tools/tool_io.h"
#include "xz/xz.h"
#include "xz/xz_format.h"

namespace {

constexpr uint64_t DEFAULT_LIMIT = 1ull << 30;
constexpr uint64_t MAX_INPUT_BYTES = 0xFFFFFFFFull;  // the decoder's input length is 32 bits
constexpr size_t HUGE_PAGE = size_t{2} << 20;

const char* g_decoder_message = nullptr;
void keep_message(const char* message) { g_decoder_message = message; }

void write_message(const char* message) {
    const size_t n = strlen(message);
    if (fwrite(message, 1, n, stderr) != n) {
        // Nothing more to do: the exit status still tells.
    }
    fflush(stderr);
}

int usage() {
    fprintf(stderr, "usage: xz-decode [--limit BYTES] [--] FILE   (FILE \"-\" reads standard input)\n");
    return 2;
}

// The decompressed size that the stream's Index states, when the input
// ends with a Stream Footer, or with one and a 4-byte word after it (a boot
// image's size word). Only a hint for sizing the output area: the decoder
// checks the Index itself.
bool indexed_size(const uint8_t* input, size_t size, uint64_t* total) {
    const byte_span bytes(input, size);
    for (size_t tail : {size_t{0}, size_t{4}}) {
        if (size < 12 + 8 + 12 + tail) continue;
        const uint64_t footer = size - tail - 12;
        if (input[footer + 10] != 'Y' || input[footer + 11] != 'Z') continue;
        const uint64_t index_size = (uint64_t{load_le32(input + footer + 4)} + 1) * 4;
        if (index_size > footer - 12) continue;
        uint64_t pos = footer - index_size;
        const uint64_t end = footer - 4;  // the Index's CRC32
        uint64_t records = 0;
        if (input[pos++] != 0x00 || !xz_varint_read(bytes, &pos, end, &records)) continue;
        uint64_t sum = 0;
        bool ok = true;
        for (uint64_t i = 0; i < records && ok; ++i) {
            uint64_t unpadded = 0, uncompressed = 0;
            ok = xz_varint_read(bytes, &pos, end, &unpadded) &&
                 xz_varint_read(bytes, &pos, end, &uncompressed) && uncompressed <= UINT64_MAX - sum;
            sum += uncompressed;
        }
        if (!ok) continue;
        *total = sum;
        return true;
    }
    return false;
}

// An output area of `size` bytes that ends right at an inaccessible page.
// Mapped lazily: no page is touched before the decoder writes it.
class output_area {
public:
    explicit output_area(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        page_ = page;
        span_ = (size + page - 1) / page * page;
        void* p = mmap(nullptr, span_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(p);
        if (mprotect(base_ + span_, page, PROT_NONE) != 0) {
            munmap(base_, span_ + page);
            base_ = nullptr;
            return;
        }
        // Fewer faults; only advice.
        if (span_ >= HUGE_PAGE) madvise(base_, span_, MADV_HUGEPAGE);
    }
    ~output_area() {
        if (base_ != nullptr) munmap(base_, span_ + page_);
    }
    output_area(const output_area&) = delete;
    output_area& operator=(const output_area&) = delete;

    bool ok() const { return base_ != nullptr; }
    uint8_t* start() const { return base_ + (span_ - size_); }

private:
    uint8_t* base_ = nullptr;
    size_t size_;
    size_t page_ = 0;
    size_t span_ = 0;
};

// One decode into a fresh area of `room` bytes. Returns 0, 1 when the
// stream does not decode (g_decoder_message says why), 2 when the area
// cannot be mapped.
int decode(const tools::byte_buffer& input, uint32_t room, std::vector<uint8_t>* heap,
           std::unique_ptr<output_area>* area, uint32_t* length) {
    *area = std::make_unique<output_area>(room);
    if (!(*area)->ok()) {
        fprintf(stderr, "xz-decode: cannot map %u bytes of output\n", room);
        return 2;
    }
    host_boot_heap_reset(heap->data(), BOOT_HEAP_SIZE);
    g_decoder_message = nullptr;
    return xz_decompress_bounded(input.data(), static_cast<uint32_t>(input.size()), (*area)->start(), room, length,
                                 keep_message) == 0
               ? 0
               : 1;
}

int run(int argc, char** argv) {
    tools::report_oversized_writes();
    uint64_t limit = DEFAULT_LIMIT;
    int arg = 1;
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: xz-decode [--limit BYTES] [--] FILE   (FILE \"-\" reads standard input)\n\n"
               "Decodes one XZ stream with the boot image's decoder onto standard output.\n"
               "--limit bounds the decoded size (default 1 GiB); BYTES is a decimal number, or\n"
               "a hexadecimal one after 0x, with no sign or spaces (010 is ten, not octal).\n");
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
    }
    if (arg + 1 < argc && strcmp(argv[arg], "--limit") == 0) {
        uint32_t value = 0;
        if (!tools::parse_byte_count(argv[arg + 1], value)) {
            fprintf(stderr, "xz-decode: --limit takes a byte count (decimal, or hex after 0x), not '%s'\n",
                    tools::printable(argv[arg + 1]).c_str());
            return 2;
        }
        limit = value;
        arg += 2;
    }
    if (arg + 2 == argc && strcmp(argv[arg], "--") == 0) ++arg;  // the end of the options
    if (arg + 1 != argc) return usage();
    const char* path = argv[arg];

    // Looked at before it is opened (a FIFO would block), its size checked
    // before it is read, then read in one go.
    const std::string shown = strcmp(path, "-") == 0 ? "standard input" : tools::printable(path);  // on one line
    const char* name = shown.c_str();
    tools::input_file in;
    std::string error;
    if (!in.open(path, true, error)) {
        fprintf(stderr, "xz-decode: cannot open %s: %s\n", name, error.c_str());
        return 2;
    }
    tools::byte_buffer input;
    bool too_large = false;
    if (!in.read_all(MAX_INPUT_BYTES, input, too_large, error)) {
        if (too_large)
            fprintf(stderr, "xz-decode: %s is 4 GiB or more: the decoder reads at most %llu bytes\n", name,
                    static_cast<unsigned long long>(MAX_INPUT_BYTES));
        else
            fprintf(stderr, "xz-decode: cannot read %s: %s\n", name, error.c_str());
        return 2;
    }

    // The decoder's working memory, as the start code provides it.
    std::vector<uint8_t> heap(BOOT_HEAP_SIZE + 8);

    // First into an area of the size the Index states; should the Index
    // be wrong, the stream would fail there for want of room, so a failure
    // is decided again in the full area, which gives the decoder's own
    // verdict on the stream.
    uint64_t hint = 0;
    const bool hinted = indexed_size(input.data(), input.size(), &hint) && hint < limit;
    std::unique_ptr<output_area> area;
    uint32_t length = 0;
    int rc = decode(input, static_cast<uint32_t>(hinted ? hint : limit), &heap, &area, &length);
    if (rc == 1 && hinted) {
        area.reset();
        rc = decode(input, static_cast<uint32_t>(limit), &heap, &area, &length);
    }
    if (rc == 1) write_message(g_decoder_message != nullptr ? g_decoder_message : "");
    if (rc == 0 && !tools::write_fully(STDOUT_FILENO, area->start(), length, error)) {
        fprintf(stderr, "xz-decode: cannot write the output: %s\n", error.c_str());
        rc = 2;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "xz-decode: out of memory\n");
        return 2;
    }
}
