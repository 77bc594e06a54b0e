// xz-decode FILE: decodes an XZ file with the boot image's decoder in
// single call and writes the decompressed bytes to standard output.
//
//   xz-decode [--limit BYTES] [--] FILE     ("-" reads standard input)
//
// Every stream of the file is decoded, with the Stream Padding between and
// after them checked as xz checks it (tools/xz_file.h). Status 0 with all
// the output written; 1, with one line naming the decoder's fixed message
// (or the limit) and nothing written, when the file does not decode; 2 for
// usage, a file that cannot be read or an output that cannot be written.
//
// FILE must be a regular file (standard input may be a pipe) of less than
// 4 GiB, the most the decoder's input length can say; its first bytes are
// checked for the Header Magic Bytes before the rest is read. The output
// area is bounded (1 GiB unless --limit says otherwise) and has an
// inaccessible page right behind it. The area is sized from the file's
// Indexes when they can be read from its end, so that only the pages the
// output needs are ever mapped.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "image/host_globals.h"
#include "image/layout.h"
#include "tools/command_line.h"
#include "tools/tool_io.h"
#include "tools/xz_file.h"
#include "xz/xz.h"
#include "xz/xz_format.h"

namespace {

constexpr uint32_t DEFAULT_LIMIT = 1u << 30;
constexpr uint64_t MAX_INPUT_BYTES = 0xFFFFFFFFull;  // the decoder's input length is 32 bits
constexpr size_t HUGE_PAGE = size_t{2} << 20;

constexpr tools::tool_info kTool = {
    "xz-decode",
    "[--limit BYTES] [--] FILE",
    "Decodes the XZ file FILE (\"-\" reads standard input) with the boot image's\n"
    "decoder onto standard output: every stream in it, with the Stream Padding\n"
    "between them, as xz -dc does; nothing is written unless all of it decodes.\n"
    "\n"
    "  --limit BYTES  bounds the decoded size (default 1 GiB)\n"
    "\n" TOOLS_BYTE_COUNT_HELP,
    "the file does not decode (its message says why), or not within --limit",
};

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

int run(int argc, char** argv) {
    tools::report_oversized_writes();
    const char* limit_text = nullptr;
    const tools::option_spec options[] = {{"--limit", &limit_text, nullptr}};
    std::vector<const char*> operands;
    int status = 0;
    if (!tools::read_command_line(kTool, argc, argv, options, std::size(options), 1, operands, status)) return status;
    if (operands.empty()) return tools::usage_error(kTool, "no FILE given");
    uint32_t limit = DEFAULT_LIMIT;
    if (limit_text != nullptr && !tools::parse_byte_count(limit_text, limit))
        return tools::bad_byte_count(kTool, "--limit", limit_text);
    const std::string path = operands[0];
    auto refuse = [&](const std::string& what) { return tools::report(kTool, tools::TOOL_REFUSED, path, what); };
    auto trouble = [&](const std::string& what) { return tools::report(kTool, tools::TOOL_TROUBLE, path, what); };

    // Looked at before it is opened (a FIFO would block), its size checked
    // before it is read; its first bytes say whether it is XZ at all before
    // the rest is read.
    tools::input_file in;
    std::string error;
    if (!in.open(path, true, error)) return trouble("cannot read: " + error);
    tools::byte_buffer input;
    if (!in.read_up_to(XZ_STREAM_HEADER_SIZE, input, error)) return trouble("cannot read: " + error);
    // With fewer bytes the Stream Header cannot be complete: corrupt, as the
    // decoder says below.
    if (input.size() == XZ_STREAM_HEADER_SIZE && memcmp(input.data(), XZ_HEADER_MAGIC, sizeof XZ_HEADER_MAGIC) != 0)
        return refuse(xz_result_message(XZ_RESULT_BAD_FORMAT));
    bool too_large = false;
    if (!in.read_all(MAX_INPUT_BYTES, input, too_large, error)) {
        if (too_large)
            return refuse("4 GiB or more: the decoder reads at most " + std::to_string(MAX_INPUT_BYTES) + " bytes");
        return trouble("cannot read: " + error);
    }

    // The decoder's working memory, as the start code provides it.
    std::vector<uint8_t> heap(BOOT_HEAP_SIZE + 8);
    host_boot_heap_reset(heap.data(), BOOT_HEAP_SIZE);

    // First into an area of the size the Indexes state; should one be
    // wrong, the file would fail there for want of room, so a failure is
    // decided again in the full area, which gives the decoder's own verdict.
    uint64_t hint = 0;
    const bool hinted = tools::xz_file_indexed_size(input.data(), input.size(), &hint) && hint < limit;
    std::unique_ptr<output_area> area;
    tools::xz_file_result result;
    for (const uint64_t room : {hinted ? hint : uint64_t{limit}, uint64_t{limit}}) {
        area.reset();
        area = std::make_unique<output_area>(room);
        if (!area->ok()) return trouble("cannot map " + std::to_string(room) + " bytes of output");
        result = tools::decode_xz_file(input.data(), static_cast<uint32_t>(input.size()), area->start(),
                                       static_cast<uint32_t>(room));
        if (result.result == XZ_RESULT_STREAM_END || !hinted) break;
    }
    if (result.result == XZ_RESULT_NO_PROGRESS)
        return refuse("the decoded data exceeds the limit of " + std::to_string(limit) + " bytes (--limit)");
    if (result.result != XZ_RESULT_STREAM_END) {
        const std::string message = xz_result_message(result.result);
        return refuse(result.where.empty() ? message : message + " (" + result.where + ")");
    }
    if (!tools::write_fully(STDOUT_FILENO, area->start(), result.output_length, error))
        return tools::report(kTool, tools::TOOL_TROUBLE, "cannot write the output: " + error);
    return tools::TOOL_OK;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool(kTool, run, argc, argv); }
