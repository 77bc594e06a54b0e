// pack-image KERNEL -o IMAGE [--kernel-bss BYTES] [--debug-console | --boot-code ELF]
//
// Packs a kernel (raw bytes, entered at its first byte) into a boot image.
// On any refusal: one message on standard error, a status of 1 (the kernel
// or the boot code cannot be packed) or 2 (usage, files), and the output
// as it was (IMAGE is replaced only by a complete image).
#include <iterator>
#include <string>
#include <vector>

#include "image/layout.h"
#include "pack/embedded.h"
#include "pack/packer.h"
#include "tools/command_line.h"
#include "tools/tool_io.h"

namespace {

// Far more than any boot code the packer accepts: its code and data sit
// below the payload in a 32 MiB-class image.
constexpr uint64_t kMaxBootCodeFile = uint64_t{64} << 20;

constexpr tools::tool_info kTool = {
    "pack-image",
    "KERNEL -o IMAGE [--kernel-bss BYTES] [--debug-console | --boot-code ELF]",
    "Packs KERNEL (raw bytes, entered at its first byte) into the boot image IMAGE.\n"
    "\n"
    "  -o IMAGE            where the image goes: written beside it under a temporary\n"
    "                      name and renamed over it once complete; a device or FIFO\n"
    "                      is written in place, a symbolic link to an existing file\n"
    "                      through to it (a dangling link is refused, and so is an\n"
    "                      IMAGE that is KERNEL or ELF itself)\n"
    "  --kernel-bss BYTES  memory the kernel needs beyond its size (for loaders that\n"
    "                      read the tag table)\n"
    "  --debug-console     start code that prints its messages on the PL011 UART\n"
    "  --boot-code ELF     pack this linked boot code instead of the built-in one\n"
    "  --                  ends the options: the next argument is KERNEL, even when\n"
    "                      it begins with -\n"
    "\n" TOOLS_BYTE_COUNT_HELP,
    "the kernel or the boot code cannot be packed",
};

int refuse(const std::string& file, const std::string& what) {
    return tools::report(kTool, tools::TOOL_REFUSED, file, what);
}
int trouble(const std::string& file, const std::string& what) {
    return tools::report(kTool, tools::TOOL_TROUBLE, file, what);
}

int run(int argc, char** argv) {
    tools::report_oversized_writes();
    const char* output_path = nullptr;
    const char* kernel_bss_text = nullptr;
    const char* boot_code_path = nullptr;
    bool debug_console = false;
    const tools::option_spec options[] = {
        {"-o", &output_path, nullptr},
        {"--kernel-bss", &kernel_bss_text, nullptr},
        {"--boot-code", &boot_code_path, nullptr},
        {"--debug-console", nullptr, &debug_console},
    };
    std::vector<const char*> operands;
    int status = 0;
    if (!tools::read_command_line(kTool, argc, argv, options, std::size(options), 1, operands, status)) return status;
    if (operands.empty()) return tools::usage_error(kTool, "no KERNEL given");
    if (output_path == nullptr) return tools::usage_error(kTool, "no -o IMAGE given");
    uint32_t kernel_bss = 0;
    if (kernel_bss_text != nullptr && !tools::parse_byte_count(kernel_bss_text, kernel_bss))
        return tools::bad_byte_count(kTool, "--kernel-bss", kernel_bss_text);
    if (debug_console && boot_code_path != nullptr)
        return tools::usage_error(
            kTool, "--debug-console and --boot-code exclude each other (--debug-console picks a built-in boot code)");
    const std::string kernel_path = operands[0];

    // The output first: a refusal there costs no compression, and the
    // temporary exists (and is cleaned up) from here on.
    std::string error;
    tools::output_file output;
    if (!output.prepare(output_path, error)) return trouble(output_path, "cannot write: " + error);

    // The size the kernel file states is checked before a byte of it is
    // read, and what it holds once read: a file of /proc states 0 bytes.
    tools::input_file kernel_file;
    if (!kernel_file.open(kernel_path, false, error)) return trouble(kernel_path, "cannot read: " + error);
    if (output.replaces(kernel_file)) return trouble(output_path, "the output and the kernel are the same file");
    if (kernel_file.size() != 0 && !pack::check_kernel_size(kernel_file.size(), kernel_bss, error))
        return refuse(kernel_path, error);
    tools::byte_buffer kernel_bytes;
    bool too_large = false;
    if (!kernel_file.read_all(UEFI_KERNEL_ROOM, kernel_bytes, too_large, error)) {
        if (too_large) return refuse(kernel_path, "the kernel does not fit the UEFI kernel window: " + error);
        return trouble(kernel_path, "cannot read: " + error);
    }
    if (!pack::check_kernel_size(kernel_bytes.size(), kernel_bss, error)) return refuse(kernel_path, error);
    const std::vector<uint8_t> kernel(kernel_bytes.data(), kernel_bytes.data() + kernel_bytes.size());

    std::vector<uint8_t> boot_bytes;
    if (boot_code_path != nullptr) {
        tools::input_file boot_file;
        tools::byte_buffer bytes;
        if (!boot_file.open(boot_code_path, false, error)) return trouble(boot_code_path, "cannot read: " + error);
        if (output.replaces(boot_file)) return trouble(output_path, "the output and the boot code are the same file");
        if (!boot_file.read_all(kMaxBootCodeFile, bytes, too_large, error)) {
            if (too_large) return refuse(boot_code_path, "boot code: " + error);
            return trouble(boot_code_path, "cannot read: " + error);
        }
        boot_bytes.assign(bytes.data(), bytes.data() + bytes.size());
    } else {
        boot_bytes = pack::embedded_boot_code(debug_console ? pack::boot_variant::debug_console
                                                            : pack::boot_variant::standard);
    }
    // Built-in boot code that does not pack is the build's fault, and the
    // build checks it; the message still says which.
    const std::string boot_name = boot_code_path != nullptr ? boot_code_path : "(built-in boot code)";
    auto boot = pack::parse_elf32(std::move(boot_bytes), error);
    if (!boot || !pack::check_boot_code(*boot, error)) return refuse(boot_name, "boot code: " + error);

    // What can still fail concerns the kernel.
    std::vector<uint8_t> image;
    pack::pack_layout layout;
    if (!pack::pack_image(*boot, kernel, pack::pack_options{kernel_bss}, image, layout, error))
        return refuse(kernel_path, error);
    if (!output.commit(image.data(), image.size(), error)) return trouble(output_path, "cannot write: " + error);
    return tools::TOOL_OK;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool(kTool, run, argc, argv); }
