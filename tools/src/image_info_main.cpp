// image-info [--] IMAGE
//
// Prints a boot image's parsed layout, checks its layout rules and decodes
// its payload with the image's own decoder: status 0 when every rule holds,
// 1 with each broken rule named otherwise (a file that is no boot image
// included), 2 for a file that cannot be read or a report that cannot be
// written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/layout.h"
#include "pack/inspect.h"
#include "tools/command_line.h"
#include "tools/tool_io.h"

namespace {

constexpr tools::tool_info kTool = {
    "image-info",
    "[--] IMAGE",
    "Prints the boot image's layout, names every rule it breaks and decodes its\n"
    "payload with the image's own decoder.\n",
    "the image breaks a rule, or is no boot image",
};

int print(const std::string& path, const pack::inspection& result) {
    for (const auto& line : result.report) std::printf("%s\n", line.c_str());
    if (result.broken.empty()) std::printf("layout: ok\n");
    // A report that did not reach its reader is a failure, whatever it says.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return tools::report(kTool, tools::TOOL_TROUBLE, std::string("cannot write the report: ") + std::strerror(errno));
    for (const auto& rule : result.broken)
        tools::report(kTool, tools::TOOL_REFUSED, path, "broken rule: " + rule);
    return result.broken.empty() ? tools::TOOL_OK : tools::TOOL_REFUSED;
}

int run(int argc, char** argv) {
    tools::report_oversized_writes();
    std::vector<const char*> operands;
    int status = 0;
    if (!tools::read_command_line(kTool, argc, argv, nullptr, 0, 1, operands, status)) return status;
    if (operands.empty()) return tools::usage_error(kTool, "no IMAGE given");
    const std::string path = operands[0];
    tools::input_file in;
    std::string error;
    if (!in.open(path, false, error)) return tools::report(kTool, tools::TOOL_TROUBLE, path, "cannot read: " + error);

    // What the stated size and the first bytes tell comes first: a file that
    // cannot be an image is not read any further.
    tools::byte_buffer bytes;
    if (!in.read_up_to(pack::kImageSignatureSize, bytes, error))
        return tools::report(kTool, tools::TOOL_TROUBLE, path, "cannot read: " + error);
    pack::inspection early;
    if (!pack::may_be_boot_image(bytes.data(), bytes.size(), std::max<uint64_t>(in.size(), bytes.size()), early))
        return print(path, early);
    bool too_large = false;
    if (!in.read_all(IMAGE_FILE_SIZE_MAX, bytes, too_large, error)) {
        if (!too_large) return tools::report(kTool, tools::TOOL_TROUBLE, path, "cannot read: " + error);
        (void)pack::may_be_boot_image(bytes.data(), pack::kImageSignatureSize, bytes.size(), early);
        return print(path, early);
    }
    return print(path, pack::inspect_image(bytes.data(), bytes.size()));
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool(kTool, run, argc, argv); }
