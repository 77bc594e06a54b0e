/*
 * Builds XZ streams byte by byte, so that tests can produce both well-formed input and input with
 * one chosen defect. Small writers make the header, blocks, LZMA2 chunks, index and footer, and
 * build_stream joins them according to a plan. Sizes, index records and the backward size are
 * worked out from the parts unless the plan replaces them. The switches that break a CRC flip its
 * lowest bit after it has been computed, so the rest of the field stays intact. Checksums come
 * from liblzma and not from the decoder's own code.
 */
#include "xz_test_writer.h"

#include <lzma.h>

#include <algorithm>

#include "lib/bytes.h"

namespace xzt {

// Passing an earlier result as crc continues the checksum over a further piece of data.
uint32_t reference_crc32(const uint8_t* data, size_t size, uint32_t crc) { return lzma_crc32(data, size, crc); }

void put_le32(bytes* out, uint32_t value) { append_le32(*out, value); }

// Writes 7 bits per byte, lowest first, with the top bit set on all but the last. 300 becomes AC
// 02, and 0 becomes a single 00. The range is not checked: values from 2^63 up take ten bytes, one
// more than the XZ format allows.
void put_varint(bytes* out, uint64_t value) {
    while (value >= 0x80) {
        out->push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<uint8_t>(value));
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes stream_header(stream_flags flags, bool break_crc) {
    bytes h = {0xFD, '7', 'z', 'X', 'Z', 0x00};  // Header Magic Bytes
    h.push_back(flags.reserved);                 // Stream Flags, byte 0
    h.push_back(flags.check);                    // Stream Flags, byte 1: Check type
    // The CRC starts at offset 6, so it covers the two flag bytes and not the magic.
    put_le32(&h, reference_crc32(h.data() + 6, 2) ^ (break_crc ? 1u : 0u));  // CRC32 of the flags
    return h;
}

// backward_size is the stored form, a quarter of the index size minus one, and is written
// unchanged. The CRC comes first in the footer but covers the six bytes after it, so those are
// built beforehand. The magic is outside the CRC, and break_magic therefore leaves the CRC valid.
bytes stream_footer(uint32_t backward_size, stream_flags flags, bool break_crc, bool break_magic) {
    bytes rest;
    put_le32(&rest, backward_size);  // Backward Size
    rest.push_back(flags.reserved);  // Stream Flags, byte 0
    rest.push_back(flags.check);     // Stream Flags, byte 1
    bytes f;
    put_le32(&f, reference_crc32(rest) ^ (break_crc ? 1u : 0u));  // CRC32 of Backward Size and flags
    f.insert(f.end(), rest.begin(), rest.end());
    f.push_back(break_magic ? 'X' : 'Y');  // Footer Magic Bytes "YZ"
    f.push_back('Z');
    return f;
}

// Wraps arbitrary field bytes, for headers that block_header cannot express. With total_size 0 the
// smallest fitting size is used: 3 field bytes plus the size byte and CRC make 8. A given
// total_size is taken as it is, and the size byte can describe multiples of 4 up to 1024.
bytes block_header_raw(const bytes& fields, uint32_t total_size) {
    const uint32_t minimum = (static_cast<uint32_t>(fields.size()) + 1 + 4 + 3) / 4 * 4;
    const uint32_t size = total_size != 0 ? total_size : minimum;
    bytes h;
    h.push_back(static_cast<uint8_t>(size / 4 - 1));  // Block Header Size: (size / 4) - 1
    h.insert(h.end(), fields.begin(), fields.end());
    while (h.size() < size - 4) h.push_back(0x00);    // Header Padding
    put_le32(&h, reference_crc32(h));                // CRC32
    return h;
}

bytes block_header(const block_header_fields& f) {
    bytes fields;
    // Starting from extra_flags lets a test set bits beyond those that follow from the fields
    // present.
    uint8_t flags = f.extra_flags;
    if (f.arm_filter) flags |= 0x01;  // number of filters - 1
    if (f.compressed_size) flags |= 0x40;
    if (f.uncompressed_size) flags |= 0x80;
    fields.push_back(flags);  // Block Flags
    if (f.compressed_size) put_varint(&fields, *f.compressed_size);      // Compressed Size
    if (f.uncompressed_size) put_varint(&fields, *f.uncompressed_size);  // Uncompressed Size
    if (f.arm_filter) {
        fields.push_back(f.arm_filter_id);        // Filter ID: ARM branch filter
        fields.push_back(f.arm_properties_size);  // Size of Properties
        for (uint8_t i = 0; i < f.arm_properties_size; ++i) fields.push_back(0);  // start offset 0
    }
    fields.push_back(f.lzma2_filter_id);        // Filter ID: LZMA2
    fields.push_back(f.lzma2_properties_size);  // Size of Properties
    for (uint8_t i = 0; i < f.lzma2_properties_size; ++i) fields.push_back(f.dict_property);  // dictionary size
    const uint32_t unpadded = static_cast<uint32_t>(fields.size()) + 1 + 4;
    // Rounds up to a multiple of 4. An LZMA2 filter alone with one property byte gives 4 field
    // bytes, 9 with size byte and CRC, so 12 in all: the size byte is 2 and 3 padding bytes
    // follow. extra_padding should itself be a multiple of 4, or the size byte will not match the
    // length.
    const uint32_t size = (unpadded + 3) / 4 * 4 + f.extra_padding;
    bytes h;
    h.push_back(static_cast<uint8_t>(size / 4 - 1));  // Block Header Size
    h.insert(h.end(), fields.begin(), fields.end());
    while (h.size() < size - 4) h.push_back(0x00);  // Header Padding
    // Alters the last padding byte, and does nothing when the header has no padding. It happens
    // before the CRC is computed, so the padding is the sole defect.
    if (f.padding_byte != 0 && h.size() > fields.size() + 1) h.back() = f.padding_byte;
    put_le32(&h, reference_crc32(h) ^ (f.break_crc ? 1u : 0u));  // CRC32
    return h;
}

// data must hold 1 to 65536 bytes, because the size is stored minus one in 16 bits: 300 bytes give
// 01 2B, and 65536 give FF FF.
bytes lzma2_uncompressed_chunk(const bytes& data, bool dict_reset) {
    bytes c;
    c.push_back(dict_reset ? 0x01 : 0x02);                         // control
    c.push_back(static_cast<uint8_t>((data.size() - 1) >> 8));  // data size - 1, high byte
    c.push_back(static_cast<uint8_t>(data.size() - 1));         // low byte
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// kind is the control byte with its low five bits clear, as these take the top of the unpacked
// size. For 70000 unpacked bytes u is 0x1116F, so kind 0x80 gives 81 11 6F. The fields hold up to
// 2 MiB unpacked and 64 KiB packed, and neither size may be 0.
bytes lzma2_lzma_chunk(uint8_t kind, uint32_t unpacked, const bytes& packed, uint8_t properties) {
    bytes c;
    const uint32_t u = unpacked - 1;
    const uint32_t p = static_cast<uint32_t>(packed.size()) - 1;
    c.push_back(static_cast<uint8_t>(kind | ((u >> 16) & 0x1F)));  // control: kind, bits 20-16 of u
    c.push_back(static_cast<uint8_t>(u >> 8));                      // unpacked - 1, bits 15-8
    c.push_back(static_cast<uint8_t>(u));                           // bits 7-0
    c.push_back(static_cast<uint8_t>(p >> 8));                      // packed - 1, bits 15-8
    c.push_back(static_cast<uint8_t>(p));                           // bits 7-0
    // From 0xC0 up the control byte announces new properties, so the byte must be there; for lower
    // kinds the argument is ignored.
    if (kind >= 0xC0) c.push_back(properties);                      // lc/lp/pb
    c.insert(c.end(), packed.begin(), packed.end());                // range coder init + data
    return c;
}

// count replaces the number written but not the records that follow, so the two can be made to
// disagree.
bytes index_field(const std::vector<index_record>& records, std::optional<uint64_t> count, uint8_t padding_byte,
                  bool break_crc) {
    bytes x;
    x.push_back(0x00);                                   // Index Indicator
    put_varint(&x, count ? *count : records.size());    // Number of Records
    for (const index_record& r : records) {
        put_varint(&x, r.unpadded_size);      // Unpadded Size
        put_varint(&x, r.uncompressed_size);  // Uncompressed Size
    }
    bool first = true;
    // Sizes 20 and 5 in a single record give 00 01 14 05, which needs no padding, and padding_byte
    // then has no effect. A nonzero padding_byte goes into the first padding byte, under a CRC
    // that matches it.
    while (x.size() % 4 != 0) {  // Index Padding
        x.push_back(first ? padding_byte : 0x00);
        first = false;
    }
    put_le32(&x, reference_crc32(x) ^ (break_crc ? 1u : 0u));  // CRC32
    return x;
}

bytes build_stream(const stream_plan& plan) {
    bytes out = stream_header(plan.flags);
    std::vector<index_record> records;
    // Check bytes are written for type 1 alone. Any other type appears in the flags, but its
    // blocks carry no check field.
    const uint32_t check_size = plan.flags.check == 1 ? 4 : 0;
    for (const block_plan& b : plan.blocks) {
        block_header_fields fields = b.header;
        // Replaces sizes already set in the plan's header. To write wrong sizes, leave fill_sizes
        // off and set them there.
        if (b.fill_sizes) {
            fields.compressed_size = b.data.size();
            fields.uncompressed_size = b.output.size();
        }
        const bytes header = block_header(fields);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), b.data.begin(), b.data.end());  // Compressed Data
        size_t padded = header.size() + b.data.size();
        bool first = true;
        while (padded % 4 != 0) {  // Block Padding
            out.push_back(first ? static_cast<uint8_t>(b.padding_byte) : 0x00);
            first = false;
            ++padded;
        }
        if (check_size != 0) {  // Check: CRC32 of the uncompressed data
            // The CRC is taken over the plan's output, which nothing here compares with what the
            // data really decodes to.
            put_le32(&out, reference_crc32(b.output) ^ (b.break_check ? 1u : 0u));
        }
        // Block Padding is left out of the record: a 12-byte header, 9 data bytes and a 4-byte
        // check are recorded as 25, although 28 bytes were written.
        records.push_back({header.size() + b.data.size() + check_size, b.output.size()});
    }
    const bytes index = index_field(plan.index_records ? *plan.index_records : records, plan.index_count,
                                    plan.index_padding_byte, plan.break_index_crc);
    out.insert(out.end(), index.begin(), index.end());
    // The index is a multiple of 4 bytes long, so the division is exact; 8 bytes are stored as 1.
    const uint32_t backward = plan.backward_size ? *plan.backward_size : static_cast<uint32_t>(index.size() / 4 - 1);
    const bytes footer = stream_footer(backward, plan.footer_flags ? *plan.footer_flags : plan.flags,
                                       plan.break_footer_crc, plan.break_footer_magic);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// Splits the payload at the largest size a chunk can hold. 70000 bytes become chunks of 65536 and
// 4464, and with two 3-byte chunk headers and the end byte the result is 70007 bytes. The first
// chunk alone resets the dictionary. An empty payload gives just the end byte.
bytes lzma2_stored(const bytes& payload) {
    bytes data;
    size_t pos = 0;
    bool first = true;
    while (pos < payload.size()) {
        const size_t n = std::min<size_t>(65536, payload.size() - pos);
        const bytes chunk = lzma2_uncompressed_chunk(bytes(payload.begin() + pos, payload.begin() + pos + n), first);
        data.insert(data.end(), chunk.begin(), chunk.end());
        pos += n;
        first = false;
    }
    data.push_back(0x00);  // end of the LZMA2 data
    return data;
}

bytes stored_stream(const bytes& payload, uint8_t check) {
    stream_plan plan;
    plan.flags.check = check;
    // The payload goes in twice: wrapped in chunks as the block's data, and plain as the output
    // that the check and the index record are computed from.
    plan.blocks.push_back({lzma2_stored(payload), payload, {}, false, 0, false});
    return build_stream(plan);
}

}  // namespace xzt
