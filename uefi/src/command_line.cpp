// The command line from the load options: measured raw, then walked once to
// size the UTF-8 line exactly, then converted once by the formatter, whose
// UTF-16 rules give every character the byte count the walk gave it.
#include "uefi/command_line.h"

#include "lib/bytes.h"
#include "uefi/efi_services.h"
#include "uefi/format.h"
#include "uefi/measure.h"
#include "uefi/options.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

namespace {

bool is_high_surrogate(uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// UTF-8 length of the text up to its first NUL or line feed, cut at the last
// blank outside quotes when it reaches 1024 bytes.
uint32_t command_line_length(const unsigned char* options, uint32_t units) {
    uint32_t length = 0;
    uint32_t cut = 0;
    bool quoted = false;
    for (uint32_t i = 0; i < units;) {
        uint32_t unit = load_le16(options + 2 * i);
        if (unit < 0x80) {
            if (unit == 0x0000 || unit == 0x000a) break;
            if (unit == '"') {
                quoted = !quoted;
            } else if (char_is_blank(static_cast<unsigned char>(unit)) && !quoted) {
                cut = length;
            }
            length += 1;
            i += 1;
        } else if (unit < 0x800) {
            length += 2;
            i += 1;
        } else if (is_high_surrogate(unit)) {
            if (i + 1 == units) {
                // The formatter never looks past the options for its partner.
                i += 1;
            } else if (is_low_surrogate(load_le16(options + 2 * (i + 1)))) {
                length += 4;
                i += 2;
            } else {
                length += 3;  // U+FFFD
                i += 1;
            }
        } else {
            length += 3;  // a low surrogate alone becomes U+FFFD, also 3 bytes
            i += 1;
        }
        if (length >= COMMAND_LINE_MAX_BYTES + 1) {
            stub_log(STUB_LOG_MARK_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                     static_cast<int>(cut));
            return cut;
        }
    }
    return length;
}

}  // namespace

void adjust_load_options(const void** options, uint32_t* size) {
    (void)options;
    (void)size;
}

char* load_options_to_command_line(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, int32_t* length) {
    const void* options = loaded_image->LoadOptions;
    uint32_t options_size = loaded_image->LoadOptionsSize;
    // The whole raw buffer, text after a NUL or line feed included.
    if (options_size != 0 && options != nullptr) {
        (void)measure_buffer_into_pcr(options, options_size, MEASURED_EVENT_LOAD_OPTIONS);
    }

    uint32_t line_length = 0;
    if (options != nullptr) {
        line_length = command_line_length(static_cast<const unsigned char*>(options), options_size / 2);
    }

    void* pool = nullptr;
    EFI_STATUS status = stub_system_table->BootServices->AllocatePool(EfiLoaderData, line_length + 1, &pool);
    if (status != EFI_SUCCESS) return nullptr;
    char* line = static_cast<char*>(pool);
    (void)format_into_buffer_varargs(line, line_length + 1, "%.*ls", static_cast<int>(line_length), options);
    *length = static_cast<int32_t>(line_length + 1);
    return line;
}
