// The boot code that the host build embeds into pack-image: the image build's
// boot.elf (silent boot console) and boot-debug.elf (PL011 boot console).
#pragma once

#include <cstdint>
#include <vector>

namespace pack {

enum class boot_variant { standard, debug_console };

std::vector<uint8_t> embedded_boot_code(boot_variant variant);

}  // namespace pack
