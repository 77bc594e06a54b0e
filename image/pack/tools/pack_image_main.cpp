// pack-image KERNEL -o IMAGE [--kernel-bss BYTES] [--debug-console]
//                            [--boot-code ELF]
//
// Packs a kernel (raw bytes, entered at its first byte) into a boot image.
// On any refusal: one message on standard error, exit status 1, and no
// output file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <string>

#include "pack/embedded.h"
#include "pack/packer.h"

namespace {

// Status 2 marks a malformed command line, apart from the 1 that fail gives for a refused input or
// a failed write.
int usage() {
    std::fprintf(stderr,
                 "usage: pack-image KERNEL -o IMAGE [--kernel-bss BYTES] [--debug-console] [--boot-code ELF]\n");
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "pack-image: %s\n", message.c_str());
    return 1;
}

// Takes the size from fstat and reads that many bytes in one call, which is why only a regular
// file will do: for a pipe or a device st_size is no byte count. On false, error holds the reason
// and out may be partly filled.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        // errno is read before another library call can change it.
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        std::fclose(f);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    // An empty vector may have a null data pointer, so fread is skipped; 0 bytes of 0 then counts
    // as success, and an empty file is left for the later steps to judge.
    const size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
    // A file that shrank after fstat gives a short count and is refused.
    const bool ok = got == out.size() && !std::ferror(f);
    std::fclose(f);
    if (!ok) error = "read error";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kernel_path, output_path, boot_code_path;
    uint32_t kernel_bss = 0;
    bool debug_console = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value option that comes last fails its i + 1 < argc test and falls through to the dash
        // test below, so "pack-image k -o" ends in usage.
        if (arg == "-o" && i + 1 < argc) {
            output_path = argv[++i];
        } else if (arg == "--kernel-bss" && i + 1 < argc) {
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an old value
            // would look like a failure.
            errno = 0;
            // Base 0 follows the C prefixes: 0x1000 is 4096 and 010 is 8.
            const unsigned long long v = std::strtoull(argv[++i], &end, 0);
            // end == argv[i] catches text without digits, *end a tail such as the k of 64k.
            // strtoull also accepts a minus and wraps, so -18446744073709551615 would come back as
            // 1 without the sign test. The upper limit keeps the cast below lossless.
            if (errno != 0 || end == argv[i] || *end != '\0' || v > 0xffffffffull || argv[i][0] == '-')
                return fail(std::string("--kernel-bss takes a byte count, not '") + argv[i] + "'");
            kernel_bss = static_cast<uint32_t>(v);
        } else if (arg == "--debug-console") {
            debug_console = true;
        } else if (arg == "--boot-code" && i + 1 < argc) {
            boot_code_path = argv[++i];
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone "-" passes this test and is opened as a file of that name, not as standard
            // input.
            return usage();
        } else if (kernel_path.empty()) {
            kernel_path = arg;
        } else {
            return usage();
        }
    }
    if (kernel_path.empty() || output_path.empty()) return usage();

    std::string error;
    std::vector<uint8_t> kernel;
    if (!read_file(kernel_path, kernel, error)) return fail("cannot read kernel '" + kernel_path + "': " + error);

    std::vector<uint8_t> boot_bytes;
    // A file given with --boot-code replaces the embedded code, so --debug-console, which picks
    // between the embedded variants, then has no effect.
    if (!boot_code_path.empty()) {
        if (!read_file(boot_code_path, boot_bytes, error))
            return fail("cannot read boot code '" + boot_code_path + "': " + error);
    } else {
        boot_bytes = pack::embedded_boot_code(debug_console ? pack::boot_variant::debug_console
                                                            : pack::boot_variant::standard);
    }
    auto boot = pack::parse_elf32(std::move(boot_bytes), error);
    if (!boot) return fail("boot code: " + error);

    std::vector<uint8_t> image;
    pack::pack_layout layout;
    // Packing finishes in memory before the output path is touched, so a refusal here leaves an
    // existing output as it was.
    if (!pack::pack_image(*boot, kernel, pack::pack_options{kernel_bss}, image, layout, error))
        return fail(error + " ('" + kernel_path + "')");

    // Write beside the target and rename, so that a failure leaves no file.
    const std::string temp = output_path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // Closing flushes the buffered bytes, so a full disk shows in the stream state tested
        // next; the destructor would drop that error.
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            return fail("cannot write '" + output_path + "'");
        }
    }
    // The temporary name differs only by its suffix, so both paths share a directory and the
    // rename needs no copying.
    if (std::rename(temp.c_str(), output_path.c_str()) != 0) {
        // The reason is saved first because remove may overwrite errno.
        const std::string reason = std::strerror(errno);
        std::remove(temp.c_str());
        return fail("cannot write '" + output_path + "': " + reason);
    }
    return 0;
}
