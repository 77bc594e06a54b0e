/*
 * Wraps a kernel in a single-block .xz stream, with liblzma producing only the raw compressed data
 * and the container fields written by hand. The parts are appended strictly in file order, because
 * the index records the block's size and the footer records the index's size.
 */
#include "pack/xz_payload.h"

#include <lzma.h>

#include "lib/bytes.h"

namespace pack {

namespace {

uint32_t crc32_of(const uint8_t* data, size_t size) { return lzma_crc32(data, size, 0); }

void append_varint(std::vector<uint8_t>& out, uint64_t value) {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
    // 0x02. Zero still yields one byte.
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Pads relative to where the part began, not to the start of the vector.
void pad_to_4(std::vector<uint8_t>& out, size_t from) {
    while ((out.size() - from) % 4 != 0) out.push_back(0);
}

// Doubles until the dictionary covers the kernel, so 5 MiB gets 8 MiB, and stops at 128 MiB for
// anything larger.
uint32_t encoder_dictionary(size_t kernel_size) {
    uint32_t dict = LZMA_DICT_SIZE_MIN;
    while (dict < kernel_size && dict < (1u << 27)) dict <<= 1;
    return dict;
}

}  // namespace

bool build_xz_payload(const std::vector<uint8_t>& kernel, std::vector<uint8_t>& stream, std::string& error) {
    stream.clear();

    // Stream Header: magic, flags (check type CRC32), CRC32 of the flags.
    stream.insert(stream.end(), XZ_HEADER_MAGIC, XZ_HEADER_MAGIC + sizeof XZ_HEADER_MAGIC);
    const uint8_t flags[2] = {0x00, XZ_CHECK_CRC32};
    stream.insert(stream.end(), flags, flags + 2);
    append_le32(stream, crc32_of(flags, 2));

    // Block Header, then its CRC32.
    const size_t block_start = stream.size();
    // The raw encoder writes no header, so these fixed bytes must describe the same filters as the
    // array below, with a dictionary no smaller than the encoder's.
    stream.insert(stream.end(), kPayloadBlockHeader, kPayloadBlockHeader + sizeof kPayloadBlockHeader);
    append_le32(stream, crc32_of(kPayloadBlockHeader, sizeof kPayloadBlockHeader));

    // Compressed Data: ARM branch conversion, then LZMA2.
    lzma_options_lzma lzma2;
    // A true result means failure here.
    if (lzma_lzma_preset(&lzma2, 9)) {
        error = "liblzma has no preset 9";
        return false;
    }
    lzma2.dict_size = encoder_dictionary(kernel.size());
    lzma_filter filters[3] = {
        {LZMA_FILTER_ARM, nullptr},
        {LZMA_FILTER_LZMA2, &lzma2},
        {LZMA_VLI_UNKNOWN, nullptr},
    };
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) {
        error = "liblzma refused the filter chain";
        return false;
    }
    const size_t data_start = stream.size();
    std::vector<uint8_t> chunk(1 << 20);
    strm.next_in = kernel.data();
    strm.avail_in = kernel.size();
    lzma_ret ret;
    // The whole input is present from the start, hence LZMA_FINISH on every call. LZMA_OK means
    // the chunk filled up and more output is waiting.
    do {
        strm.next_out = chunk.data();
        strm.avail_out = chunk.size();
        ret = lzma_code(&strm, LZMA_FINISH);
        stream.insert(stream.end(), chunk.data(), chunk.data() + (chunk.size() - strm.avail_out));
    } while (ret == LZMA_OK);
    // Frees the encoder before the result is examined, so both outcomes release it.
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) {
        error = "compression failed (liblzma error " + std::to_string(ret) + ")";
        return false;
    }
    // Taken before padding, which the format excludes from this size; the final 4 is the CRC32
    // check.
    const uint64_t unpadded_size = kPayloadBlockHeaderSize + (stream.size() - data_start) + 4;

    // Block Padding, then the Check: CRC32 of the uncompressed kernel.
    pad_to_4(stream, block_start);
    append_le32(stream, crc32_of(kernel.data(), kernel.size()));

    // Index: indicator, one record (unpadded and uncompressed size),
    // padding, CRC32.
    const size_t index_start = stream.size();
    stream.push_back(0x00);
    append_varint(stream, 1);
    append_varint(stream, unpadded_size);
    append_varint(stream, kernel.size());
    pad_to_4(stream, index_start);
    append_le32(stream, crc32_of(stream.data() + index_start, stream.size() - index_start));
    // Includes the index's own CRC32, as the backward size requires.
    const uint32_t index_size = static_cast<uint32_t>(stream.size() - index_start);

    // Stream Footer: CRC32 of backward size and flags, backward size in
    // 4-byte units minus one, the flags again, "YZ".
    uint8_t footer[6];
    // An index of 16 bytes is stored as 3; padding makes the division exact.
    store_le32(footer, index_size / 4 - 1);
    footer[4] = flags[0];
    footer[5] = flags[1];
    append_le32(stream, crc32_of(footer, 6));
    stream.insert(stream.end(), footer, footer + 6);
    stream.insert(stream.end(), XZ_FOOTER_MAGIC, XZ_FOOTER_MAGIC + sizeof XZ_FOOTER_MAGIC);
    return true;
}

}  // namespace pack
