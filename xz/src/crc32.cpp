// Table-driven CRC-32, one table lookup per byte (see xz/crc32.h).
#include "xz/crc32.h"

#include "boot/link_table.h"

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;

uint32_t* crc32_table_words() { return link_table_object<uint32_t>(LINK_CRC32_TABLE); }

}  // namespace

void crc32_init_table() {
    uint32_t* table = crc32_table_words();
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? CRC32_POLYNOMIAL : 0);
        table[i] = c;
    }
}

uint32_t crc32_update(const uint8_t* data, uint32_t length, uint32_t crc) {
    if (length == 0) return crc;
    const uint32_t* table = crc32_table_words();
    uint32_t c = ~crc;
    const uint8_t* end = data + length;
    // Four bytes per turn to spend fewer loop tests; still one lookup per
    // byte, and still byte loads (the output need not be word aligned).
    while (end - data >= 4) {
        c = table[(c ^ data[0]) & 0xFF] ^ (c >> 8);
        c = table[(c ^ data[1]) & 0xFF] ^ (c >> 8);
        c = table[(c ^ data[2]) & 0xFF] ^ (c >> 8);
        c = table[(c ^ data[3]) & 0xFF] ^ (c >> 8);
        data += 4;
    }
    while (data != end) {
        c = table[(c ^ *data) & 0xFF] ^ (c >> 8);
        ++data;
    }
    return ~c;
}
