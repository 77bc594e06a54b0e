#include "pack/embedded.h"

extern "C" {
extern const uint8_t kelvo_boot_stub_start[], kelvo_boot_stub_end[];
extern const uint8_t kelvo_boot_debug_stub_start[], kelvo_boot_debug_stub_end[];
}

namespace pack {

std::vector<uint8_t> embedded_boot_code(boot_variant variant) {
    if (variant == boot_variant::debug_console)
        return {kelvo_boot_debug_stub_start, kelvo_boot_debug_stub_end};
    return {kelvo_boot_stub_start, kelvo_boot_stub_end};
}

}  // namespace pack
