// The decompression call and the halt.
#include "boot/decompress.h"

#include "boot/console.h"
#include "boot/halt.h"
#include "image/link_table.h"
#include "xz/xz.h"

namespace {

void boot_puts(const char* text) {
    while (*text != '\0') boot_putc(static_cast<unsigned char>(*text++));
}

// The decompressed_size_word: the four bytes before the end of the
// compressed input, read a byte at a time (it need not be aligned).
uint32_t decompressed_size() {
    const auto* end = link_table_object<const uint8_t>(LINK_COMPRESSED_END);
    return uint32_t{end[-4]} | (uint32_t{end[-3]} << 8) | (uint32_t{end[-2]} << 16) | (uint32_t{end[-1]} << 24);
}

}  // namespace

extern "C" [[noreturn]] void boot_fatal(const char* message) {
    boot_puts("\n\n");
    boot_puts(message);
    boot_puts("\n\n -- System halted");
    for (;;) {
        // Spin with the interrupt masks as they are; nothing is cleaned.
        asm volatile("" ::: "memory");
    }
}

extern "C" [[noreturn]] void boot_div0_handler() { boot_fatal("Attempting division by 0!"); }

extern "C" [[noreturn]] void boot_overflow_handler() { boot_fatal("detected buffer overflow"); }

extern "C" int decompress_payload(uintptr_t output, uintptr_t heap_start, uintptr_t heap_end,
                                  uint32_t machine_type) {
    *link_table_object<uintptr_t>(LINK_OUTPUT_START) = output;
    *link_table_object<uintptr_t>(LINK_HEAP_START) = heap_start;
    *link_table_object<uintptr_t>(LINK_HEAP_END) = heap_end;
    *link_table_object<uintptr_t>(LINK_MACHINE_TYPE) = machine_type;

    boot_puts("Uncompressing Kelvo...");

    const auto* input = link_table_object<const uint8_t>(LINK_COMPRESSED_START);
    const uint32_t input_length =
        static_cast<uint32_t>(link_table_word(LINK_COMPRESSED_END) - link_table_word(LINK_COMPRESSED_START));
    auto* fatal = reinterpret_cast<xz_error_callback>(link_table_word(LINK_BOOT_FATAL));

    // The start code kept [output, output + size) clear of the running
    // image, its stack and heap, and nothing beyond: a damaged payload that
    // would decode past the size word's count fails as corrupt data instead
    // of overwriting the image.
    const int result = xz_decompress_bounded(input, input_length, reinterpret_cast<uint8_t*>(output),
                                             decompressed_size(), nullptr, fatal);
    if (result != 0) boot_fatal("decompressor returned an error");

    boot_puts(" done, booting the kernel.\n");
    return 0;
}
