/*
 * Handles XZ files of several streams from both ends. The forward pass decodes stream after stream
 * into one output area and, past the first stream, says where a failure lies. The backward pass
 * decodes nothing: it goes from each footer to its Index and on to the stream's header, adding up
 * the sizes the Indexes state, so its total is a claim that only the forward pass can confirm.
 */
#include "tools/xz_file.h"

#include "lib/bytes.h"
#include "xz/xz.h"
#include "xz/xz_format.h"

namespace tools {

namespace {

std::string at(uint32_t offset) { return "at offset " + std::to_string(offset); }
std::string byte_count(uint32_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

xz_file_result decode_xz_file(const uint8_t* input, uint32_t size, uint8_t* output, uint32_t output_size) {
    xz_file_result out;
    // Kept across streams: each call goes on at the positions the last one left, so the outputs
    // join up without gaps.
    xz_buffers b{input, 0, size, output, 0, output_size};
    for (uint32_t stream = 1;; ++stream) {
        const uint32_t start = b.input_pos;
        const xz_result r = xz_decompress_next(&b);
        if (r != XZ_RESULT_STREAM_END) {
            out.result = r;
            if (stream == 1) return out;
            // Past the first stream the file is known to be XZ: what cannot
            // begin a stream breaks the file's structure.
            if (r == XZ_RESULT_BAD_FORMAT || size - start < XZ_STREAM_HEADER_SIZE) {
                out.result = XZ_RESULT_CORRUPT;
                out.where = byte_count(size - start) + " " + at(start) + " after stream " +
                            std::to_string(stream - 1) + ", neither Stream Padding nor a stream";
            } else {
                out.where = "stream " + std::to_string(stream) + ", " + at(start);
            }
            return out;
        }
        // Stream Padding: null bytes up to the next stream or the end, in
        // fours so that every stream starts 4-byte aligned.
        const uint32_t padding = b.input_pos;
        while (b.input_pos < size && input[b.input_pos] == 0x00) ++b.input_pos;
        // A run of 8 null bytes passes, one of 6 is corrupt, also at the end of the file.
        if ((b.input_pos - padding) % 4 != 0) {
            out.result = XZ_RESULT_CORRUPT;
            out.where = "Stream Padding of " + byte_count(b.input_pos - padding) + " " + at(padding) +
                        ", not a multiple of four";
            return out;
        }
        // The output length is set only here, once all input is used up.
        if (b.input_pos == size) {
            out.result = XZ_RESULT_STREAM_END;
            out.output_length = b.output_pos;
            return out;
        }
    }
}

bool xz_file_indexed_size(const uint8_t* input, size_t size, uint64_t* total) {
    const byte_span bytes(input, size);
    uint64_t end = size;
    uint64_t sum = 0;
    uint32_t word = 0;
    while (end > 0) {
        while (end >= 4 && bytes.read_le32(end - 4, &word) && word == 0) end -= 4;  // Stream Padding
        // Header and footer of 12 bytes each and an Index of at least 8 make 32; this also keeps
        // the subtractions below from wrapping.
        if (end < 2 * uint64_t{XZ_STREAM_HEADER_SIZE} + 8) return false;
        const uint64_t footer = end - XZ_STREAM_HEADER_SIZE;
        uint8_t y = 0, z = 0;
        if (!bytes.read_u8(footer + 10, &y) || !bytes.read_u8(footer + 11, &z) || y != XZ_FOOTER_MAGIC[0] ||
            z != XZ_FOOTER_MAGIC[1] || !bytes.read_le32(footer + 4, &word))
            return false;
        // The footer stores the Index size in four-byte units less one: a word of 1 means 8 bytes.
        const uint64_t index_size = (uint64_t{word} + 1) * 4;
        if (index_size > footer - XZ_STREAM_HEADER_SIZE) return false;
        const uint64_t index = footer - index_size;
        const uint64_t records_end = footer - 4;  // the Index's CRC32
        uint64_t pos = index + 1;                 // past the Index Indicator
        uint64_t records = 0, blocks = 0;
        uint8_t indicator = 0xff;
        if (!bytes.read_u8(index, &indicator) || indicator != 0x00 || !xz_varint_read(bytes, &pos, records_end, &records))
            return false;
        for (uint64_t i = 0; i < records; ++i) {
            uint64_t unpadded = 0, uncompressed = 0;
            if (!xz_varint_read(bytes, &pos, records_end, &unpadded) ||
                !xz_varint_read(bytes, &pos, records_end, &uncompressed) || uncompressed > UINT64_MAX - sum)
                return false;
            sum += uncompressed;
            // A Record leaves out the Block's padding, which the file does hold: 61 counts as 64.
            blocks += (unpadded + 3) & ~uint64_t{3};
            // Checked for each Record, so that the start computed below cannot wrap.
            if (blocks > index - XZ_STREAM_HEADER_SIZE) return false;
        }
        const uint64_t start = index - blocks - XZ_STREAM_HEADER_SIZE;
        byte_span header;
        if (!bytes.sub(start, sizeof XZ_HEADER_MAGIC, &header)) return false;
        for (size_t i = 0; i < sizeof XZ_HEADER_MAGIC; ++i)
            if (header.data()[i] != XZ_HEADER_MAGIC[i]) return false;
        end = start;
    }
    *total = sum;
    // An empty input gets here with a total of 0; on failure the total stays unwritten.
    return true;
}

}  // namespace tools
