// pack-image KERNEL -o IMAGE [--kernel-bss BYTES] [--debug-console | --boot-code ELF]
//
// Packs a kernel (raw bytes, entered at its first byte) into a boot image.
// On any refusal: one message on standard error, exit status 1, and the
// output as it was (IMAGE is replaced only by a complete image).
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "image/layout.h"
#include "pack/embedded.h"
#include "pack/packer.h"
#include "tools/tool_io.h"

namespace {

// Far more than any boot code the packer accepts: its code and data sit
// below the payload in a 32 MiB-class image.
constexpr uint64_t kMaxBootCodeFile = uint64_t{64} << 20;

constexpr char kUsage[] =
    "usage: pack-image KERNEL -o IMAGE [--kernel-bss BYTES] [--debug-console | --boot-code ELF]\n";

constexpr char kHelp[] =
    "\n"
    "Packs KERNEL (raw bytes, entered at its first byte) into the boot image IMAGE.\n"
    "\n"
    "  -o IMAGE            where the image goes: written beside it under a temporary\n"
    "                      name and renamed over it once complete; a device or FIFO\n"
    "                      is written in place, a symbolic link through to its target\n"
    "  --kernel-bss BYTES  memory the kernel needs beyond its size (for loaders that\n"
    "                      read the tag table)\n"
    "  --debug-console     start code that prints its messages on the PL011 UART\n"
    "  --boot-code ELF     pack this linked boot code instead of the built-in one\n"
    "  --                  ends the options: the next argument is KERNEL, even when\n"
    "                      it begins with -\n"
    "\n"
    "BYTES is a decimal number, or a hexadecimal one after 0x; no sign, no spaces\n"
    "(a leading 0 does not make it octal: 010 is ten).\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The message holds names from the command line and the boot code: one
// line, whatever they hold.
int fail(const std::string& message) {
    std::fprintf(stderr, "pack-image: %s\n", tools::printable(message).c_str());
    return 1;
}

// Reads a whole regular file of at most `max_size` bytes.
bool read_input(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, std::string& error) {
    tools::input_file in;
    tools::byte_buffer bytes;
    bool too_large = false;
    if (!in.open(path, false, error) || !in.read_all(max_size, bytes, too_large, error)) return false;
    out.assign(bytes.data(), bytes.data() + bytes.size());
    return true;
}

int run(int argc, char** argv) {
    tools::report_oversized_writes();
    std::string kernel_path, output_path, boot_code_path;
    uint32_t kernel_bss = 0;
    bool debug_console = false, options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_ended) {
            if (!kernel_path.empty()) return usage();
            kernel_path = arg;
        } else if (arg == "--") {
            options_ended = true;  // what follows is the kernel, whatever its name
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        } else if (arg == "-o" && i + 1 < argc) {
            output_path = argv[++i];
        } else if (arg == "--kernel-bss" && i + 1 < argc) {
            if (!tools::parse_byte_count(argv[++i], kernel_bss))
                return fail(std::string("--kernel-bss takes a byte count (decimal, or hex after 0x), not '") + argv[i] +
                            "'");
        } else if (arg == "--debug-console") {
            debug_console = true;
        } else if (arg == "--boot-code" && i + 1 < argc) {
            boot_code_path = argv[++i];
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usage();
        } else if (kernel_path.empty()) {
            kernel_path = arg;
        } else {
            return usage();
        }
    }
    if (kernel_path.empty() || output_path.empty()) return usage();
    if (debug_console && !boot_code_path.empty())
        return fail("--debug-console and --boot-code exclude each other (--debug-console picks a built-in boot code)");

    // The output first: a refusal there costs no compression, and the
    // temporary exists (and is cleaned up) from here on.
    std::string error;
    tools::output_file output;
    if (!output.prepare(output_path, error)) return fail("cannot write '" + output_path + "': " + error);

    // The size the kernel file states is checked before a byte of it is
    // read, and what it holds once read: a file of /proc states 0 bytes.
    tools::input_file kernel_file;
    if (!kernel_file.open(kernel_path, false, error)) return fail("cannot read kernel '" + kernel_path + "': " + error);
    if (kernel_file.size() != 0 && !pack::check_kernel_size(kernel_file.size(), kernel_bss, error))
        return fail(error + " ('" + kernel_path + "')");
    tools::byte_buffer kernel_bytes;
    bool too_large = false;
    if (!kernel_file.read_all(UEFI_KERNEL_ROOM, kernel_bytes, too_large, error))
        return fail("cannot read kernel '" + kernel_path + "': " + error);
    if (!pack::check_kernel_size(kernel_bytes.size(), kernel_bss, error)) return fail(error + " ('" + kernel_path + "')");
    const std::vector<uint8_t> kernel(kernel_bytes.data(), kernel_bytes.data() + kernel_bytes.size());

    std::vector<uint8_t> boot_bytes;
    if (!boot_code_path.empty()) {
        if (!read_input(boot_code_path, kMaxBootCodeFile, boot_bytes, error))
            return fail("cannot read boot code '" + boot_code_path + "': " + error);
    } else {
        boot_bytes = pack::embedded_boot_code(debug_console ? pack::boot_variant::debug_console
                                                            : pack::boot_variant::standard);
    }
    auto boot = pack::parse_elf32(std::move(boot_bytes), error);
    if (!boot) return fail("boot code: " + error);

    std::vector<uint8_t> image;
    pack::pack_layout layout;
    if (!pack::pack_image(*boot, kernel, pack::pack_options{kernel_bss}, image, layout, error))
        return fail(error + " ('" + kernel_path + "')");
    if (!output.commit(image.data(), image.size(), error)) return fail("cannot write '" + output_path + "': " + error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}
