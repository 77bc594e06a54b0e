#include "pack/inspect.h"

#include <lzma.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/host_globals.h"
#include "image/layout.h"
#include "lib/bytes.h"
#include "pack/bytes.h"
#include "pack/pe_format.h"
#include "pack/xz_payload.h"
#include "xz/xz.h"
#include "xz/xz_format.h"

namespace pack {

namespace {

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Reads over the image for the report, through a bounds-checked span: a
// value that does not lie in the file reads as 0 and bytes that do not match
// nothing, so that a damaged image still gives its whole report. Rules that
// need a place to be inside check it with has() first.
class reader {
public:
    explicit reader(const byte_span& bytes) : bytes_(bytes) {}
    // The bytes from `offset` to the end of the file (none past the end).
    reader from(uint64_t offset) const {
        byte_span rest;
        return reader(bytes_.sub(offset, bytes_.size() - offset, &rest) ? rest : byte_span());
    }
    bool has(uint64_t offset, uint64_t size) const { return bytes_.contains(offset, size); }
    uint32_t u32(uint64_t offset) const {
        uint32_t v = 0;
        return bytes_.read_le32(offset, &v) ? v : 0;
    }
    uint16_t u16(uint64_t offset) const {
        uint16_t v = 0;
        return bytes_.read_le16(offset, &v) ? v : 0;
    }
    uint8_t u8(uint64_t offset) const {
        uint8_t v = 0;
        return bytes_.read_u8(offset, &v) ? v : 0;
    }
    // Whether the `size` bytes at `offset` are those of `expected`.
    bool holds(uint64_t offset, const void* expected, size_t size) const {
        byte_span part;
        return bytes_.sub(offset, size, &part) && std::memcmp(part.data(), expected, size) == 0;
    }
    // Whether the `size` bytes at `offset` have the CRC32 `stored`.
    bool crc32_matches(uint64_t offset, size_t size, uint32_t stored) const {
        byte_span part;
        return bytes_.sub(offset, size, &part) && lzma_crc32(part.data(), part.size(), 0) == stored;
    }
    const byte_span& bytes() const { return bytes_; }
    uint64_t size() const { return bytes_.size(); }

private:
    byte_span bytes_;
};

// The message the decoder hands over when it fails.
thread_local const char* g_decoder_message = nullptr;
void keep_decoder_message(const char* message) { g_decoder_message = message; }

struct checker {
    inspection& out;
    void rule(bool holds, const std::string& text) {
        if (!holds) out.broken.push_back(text);
    }
    void line(const std::string& text) { out.report.push_back(text); }
};

// Decodes the payload with the image's own decoder into exactly the size
// word's bytes: it must decode, with its blocks' checks matching, to that
// length.
void decode_payload(const byte_span& stream, checker& c, uint32_t size_value, bool crc32, uint32_t max_size) {
    if (size_value > max_size) {
        c.line(fmt("payload: not decoded: the size word's %u bytes are more than the %u this check decodes", size_value,
                   max_size));
        return;
    }
    const std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[std::max<uint32_t>(size_value, 1)]);
    const std::unique_ptr<uint8_t[]> heap(new (std::nothrow) uint8_t[BOOT_HEAP_SIZE]);
    if (!output || !heap) {
        c.rule(false, "the payload decodes (no memory for its output)");
        return;
    }
    host_boot_heap_reset(heap.get(), BOOT_HEAP_SIZE);
    g_decoder_message = nullptr;
    uint32_t length = 0;
    if (xz_decompress_bounded(stream.data(), stream.size(), output.get(), size_value, &length,
                              keep_decoder_message) != 0) {
        c.rule(false, fmt("the payload decodes with the image's decoder within the size word's %u bytes (%s)",
                          size_value, g_decoder_message != nullptr ? g_decoder_message : "failed"));
        return;
    }
    c.rule(length == size_value, fmt("the payload decodes to the size word's %u bytes, not %u", size_value, length));
    c.line(fmt("payload: decodes to %u bytes with the image's decoder, %s", length,
               crc32 ? "CRC32 check verified" : "no check to verify"));
}

// Names for the report: the check types and filters the XZ format defines.
std::string check_name(uint8_t check) {
    switch (check) {
    case XZ_CHECK_NONE: return "none";
    case XZ_CHECK_CRC32: return "crc32";
    case 0x04: return "crc64";
    case 0x0a: return "sha256";
    default: return fmt("0x%02x", check);
    }
}

std::string filter_name(uint64_t id) {
    switch (id) {
    case 0x03: return "delta";
    case 0x04: return "x86";
    case 0x05: return "powerpc";
    case 0x06: return "ia64";
    case XZ_FILTER_ARM: return "arm";
    case 0x08: return "armthumb";
    case 0x09: return "sparc";
    case 0x0a: return "arm64";
    case 0x0b: return "riscv";
    case XZ_FILTER_LZMA2: return "lzma2";
    default: return fmt("0x%llx", static_cast<unsigned long long>(id));
    }
}

// What a Block Header says it holds, for the report: its filters ("arm+lzma2")
// and LZMA2's dictionary byte, read field by field as the format lays them
// out, whatever the rules make of them.
struct block_filters {
    std::string names = "unreadable";
    int dictionary = -1;  // none
};

block_filters read_block_filters(const reader& r, uint32_t block) {
    block_filters out;
    const uint64_t crc = block + (uint64_t{r.u8(block)} + 1) * 4 - 4;  // where the header's CRC32 starts
    const uint8_t flags = r.u8(block + 1);
    uint64_t pos = block + 2, value = 0;
    if (r.u8(block) == 0 || !r.has(block, crc + 4 - block)) return out;
    if ((flags & XZ_BLOCK_HAS_COMPRESSED_SIZE) != 0 && !xz_varint_read(r.bytes(), &pos, crc, &value)) return out;
    if ((flags & XZ_BLOCK_HAS_UNCOMPRESSED_SIZE) != 0 && !xz_varint_read(r.bytes(), &pos, crc, &value)) return out;
    std::string names;
    for (int n = 0; n <= (flags & XZ_BLOCK_FILTER_COUNT_MASK); ++n) {
        uint64_t id = 0, properties = 0;
        if (!xz_varint_read(r.bytes(), &pos, crc, &id) || !xz_varint_read(r.bytes(), &pos, crc, &properties) ||
            properties > crc - pos)
            return out;
        if (id == XZ_FILTER_LZMA2 && properties == XZ_LZMA2_PROPERTIES_SIZE) out.dictionary = r.u8(pos);
        pos += properties;
        names += (n == 0 ? "" : "+") + filter_name(id);
    }
    out.names = names;
    return out;
}

// The payload, parsed backwards from the size word: Stream Footer, Index,
// Block, Stream Header; then decoded. Returns the stream's first byte, or 0.
uint32_t inspect_payload(const reader& r, checker& c, uint32_t size_word, uint32_t size_value,
                         const inspect_options& options) {
    if (size_word < IMAGE_CODE_START + 12 + 12 || !r.has(size_word, 4)) {
        c.rule(false, "the size word lies inside the payload area");
        return 0;
    }
    const uint32_t footer = size_word - 12;
    if (!r.holds(footer + 10, XZ_FOOTER_MAGIC, sizeof XZ_FOOTER_MAGIC)) {
        c.rule(false, "the payload's Stream Footer ends right before the size word");
        return 0;
    }
    c.rule(r.crc32_matches(footer + 4, 6, r.u32(footer)), "the Stream Footer's CRC32 matches");
    const uint32_t flags = r.u16(footer + 8);
    const uint32_t crc32_flags = XZ_CHECK_CRC32 << 8;  // Stream Flags 0x00 0x01, little-endian
    c.rule(flags == crc32_flags, "the stream's check type is CRC32");
    const uint64_t index_size = (uint64_t{r.u32(footer + 4)} + 1) * 4;
    if (index_size > footer - IMAGE_CODE_START) {
        c.rule(false, "the Stream Footer's backward size fits the image");
        return 0;
    }
    const uint32_t index = footer - static_cast<uint32_t>(index_size);
    c.rule(r.crc32_matches(index, static_cast<size_t>(index_size - 4), r.u32(footer - 4)),
           "the Index's CRC32 matches");
    uint64_t pos = index + 1;
    uint64_t records = 0, unpadded = 0, uncompressed = 0;
    if (r.u8(index) != 0x00 || !xz_varint_read(r.bytes(), &pos, footer - 4, &records) || records != 1 ||
        !xz_varint_read(r.bytes(), &pos, footer - 4, &unpadded) ||
        !xz_varint_read(r.bytes(), &pos, footer - 4, &uncompressed)) {
        c.rule(false, "the Index holds exactly one record");
        return 0;
    }
    c.rule(uncompressed == size_value, "the size word equals the Index's uncompressed size");
    const uint64_t block_bytes = (unpadded + 3) & ~uint64_t{3};
    if (block_bytes + 12 > index - IMAGE_CODE_START || unpadded < 12 + 4) {
        c.rule(false, "the Block fits between the Stream Header and the Index");
        return 0;
    }
    const uint32_t block = index - static_cast<uint32_t>(block_bytes);
    const uint32_t start = block - 12;
    if (!r.holds(start, XZ_HEADER_MAGIC, sizeof XZ_HEADER_MAGIC)) {
        c.rule(false, "the payload starts with an XZ Stream Header");
        return 0;
    }
    c.rule(r.u16(start + 6) == flags, "the Stream Header's flags equal the Footer's");
    c.rule(r.crc32_matches(start + 6, 2, r.u32(start + 8)), "the Stream Header's CRC32 matches");
    c.rule(start % 4 == 0, "the payload starts at a 4-byte boundary");

    // Block Header: the packer's, byte for byte (the dictionary byte a rule
    // of its own, wherever the header puts it).
    bool header_ok = true;
    for (uint32_t i = 0; i < sizeof kPayloadBlockHeader; ++i)
        header_ok = header_ok && (i == kPayloadDictionaryOffset || r.u8(block + i) == kPayloadBlockHeader[i]);
    c.rule(header_ok, "the Block Header lists the ARM filter and LZMA2 and gives no sizes");
    const block_filters filters = read_block_filters(r, block);
    c.rule(filters.dictionary == kPayloadDictionaryProperty, "the LZMA2 dictionary property is 0x1e");
    const uint32_t header_size = (uint32_t{r.u8(block)} + 1) * 4;
    c.rule(r.crc32_matches(block, header_size - 4, r.u32(block + header_size - 4)), "the Block Header's CRC32 matches");

    const std::string dictionary =
        filters.dictionary < 0 ? "no dictionary property" : fmt("dictionary property 0x%02x", filters.dictionary);
    c.line(fmt("payload: offset 0x%08x size %u (%u bytes to the size word), check %s, filters %s, %s, 1 block, "
               "uncompressed %llu",
               start, size_word - start, size_word - start, check_name(r.u8(footer + 9)).c_str(),
               filters.names.c_str(), dictionary.c_str(), static_cast<unsigned long long>(uncompressed)));
    // From the Stream Header to the size word's end, inside the file as the
    // size word is.
    byte_span stream;
    if (r.bytes().sub(start, size_word + 4 - start, &stream)) {
        decode_payload(stream, c, size_value, flags == crc32_flags, options.max_decoded_size);
    }
    return start;
}

}  // namespace

bool may_be_boot_image(const uint8_t* first, size_t first_size, uint64_t file_size, inspection& out) {
    checker c{out};
    if (file_size > IMAGE_FILE_SIZE_MAX) {
        c.rule(false, fmt("not a boot image: %llu bytes, more than the largest boot image (%u bytes)",
                          static_cast<unsigned long long>(file_size), static_cast<unsigned>(IMAGE_FILE_SIZE_MAX)));
        return false;
    }
    if (!reader(byte_span(first, first_size)).holds(0, "MZ", kImageSignatureSize)) {
        c.rule(false, "not a boot image: no MZ signature at its first byte");
        return false;
    }
    return true;
}

inspection inspect_image(const uint8_t* image, uint64_t size, const inspect_options& options) {
    inspection out;
    checker c{out};
    const reader r(byte_span(image, size));

    if (!may_be_boot_image(image, static_cast<size_t>(std::min<uint64_t>(size, kImageSignatureSize)), size, out))
        return out;
    if (size < IMAGE_HEADERS_SIZE + IMAGE_DATA_FILE_SIZE) {
        c.rule(false, fmt("the file is truncated: %llu bytes cannot hold the headers and a data section",
                          static_cast<unsigned long long>(size)));
        return out;
    }
    if (!r.holds(kPeSignatureOffset, "PE\0\0", 4) || r.u32(kOffLfanew) != kPeSignatureOffset) {
        c.rule(false, "not a boot image: no PE signature at 0x40");
        return out;
    }
    out.readable = true;

    // boot_image_header.
    c.line("boot header:");
    for (uint32_t off = 0; off < 0x40; off += 4) c.line(fmt("  0x%02x %08x", off, r.u32(off)));
    c.rule(r.u32(0) == kHeaderXorR5 && r.u32(4) == kHeaderXorR5, "header words 0x00 and 0x04 are the MZ instructions");
    bool nops = true;
    for (uint32_t off = 0x08; off < kOffBranch; off += 4) nops = nops && r.u32(off) == kArmNop;
    c.rule(nops, "header words 0x08 to 0x1c are no-operations");
    c.rule(r.u32(kOffBranch) == kBranchToCode, "header word 0x20 branches to 0x1000");
    c.rule(r.u32(BOOT_HEADER_MAGIC_OFFSET) == BOOT_IMAGE_MAGIC, "header word 0x24 is the boot image magic");
    c.rule(r.u32(kOffStartAddress) == 0, "header start address is 0");
    c.rule(r.u32(kOffEndAddress) == r.size(), "header end address equals the file size");
    c.rule(r.u32(kOffByteOrder) == BYTE_ORDER_MARKER, "header byte-order marker is 0x04030201");
    c.rule(r.u32(kOffTagMarker) == TAG_TABLE_MARKER, "header tag-table marker is 0x45454545");

    // PE/COFF.
    const reader coff = r.from(kCoffOffset);
    const reader opt = r.from(kOptionalOffset);
    const reader text = r.from(kSectionsOffset);
    const reader data = r.from(kSectionsOffset + kSectionHeaderSize);
    const uint32_t entry = opt.u32(kOptEntryPoint);
    const uint32_t size_of_code = opt.u32(kOptSizeOfCode);
    const uint32_t data_offset = opt.u32(kOptBaseOfData);
    const uint32_t size_of_image = opt.u32(kOptSizeOfImage);
    const uint32_t data_vsize = data.u32(kSecVirtualSize);
    c.line(fmt("pe: machine 0x%04x, %u sections, characteristics 0x%04x, optional header 0x%x bytes",
               coff.u16(kCoffMachine), coff.u16(kCoffSections), coff.u16(kCoffCharacteristicsOff),
               coff.u16(kCoffOptionalSize)));
    c.line(fmt("pe: entry 0x%08x, code 0x%08x+0x%x, data 0x%08x, image size 0x%x, subsystem %u", entry,
               opt.u32(kOptBaseOfCode), size_of_code, data_offset, size_of_image, opt.u16(kOptSubsystem)));
    c.line(fmt("pe: .text va 0x%08x size 0x%x raw 0x%x at 0x%08x; .data va 0x%08x size 0x%x raw 0x%x at 0x%08x",
               text.u32(kSecVirtualAddress), text.u32(kSecVirtualSize), text.u32(kSecRawSize),
               text.u32(kSecRawPointer), data.u32(kSecVirtualAddress), data_vsize,
               data.u32(kSecRawSize), data.u32(kSecRawPointer)));
    c.rule(coff.u16(kCoffMachine) == kMachineThumb, "COFF machine is 0x01c2");
    c.rule(coff.u16(kCoffSections) == 2, "two sections");
    c.rule(coff.u32(kCoffTimeDate) == 0 && coff.u32(kCoffSymbols) == 0 &&
               coff.u32(kCoffSymbolCount) == 0,
           "no time stamp and no symbols");
    c.rule(coff.u16(kCoffOptionalSize) == kOptionalHeaderSize, "optional header is 0x90 bytes");
    c.rule(coff.u16(kCoffCharacteristicsOff) == kCoffCharacteristics, "COFF characteristics are 0x0306");
    c.rule(opt.u16(kOptMagic) == kPe32Magic, "optional header is PE32");
    c.rule(opt.u8(kOptLinkerMajor) == kLinkerMajor && opt.u8(kOptLinkerMinor) == kLinkerMinor, "linker version 2.20");
    c.rule(opt.u32(kOptBaseOfCode) == IMAGE_CODE_START, "code starts at 0x1000");
    c.rule(opt.u32(kOptImageBase) == 0, "image base is 0");
    c.rule(opt.u32(kOptSectionAlign) == IMAGE_SECTION_ALIGN, "section alignment is 0x1000");
    c.rule(opt.u32(kOptFileAlign) == IMAGE_FILE_ALIGN, "file alignment is 0x200");
    c.rule(opt.u16(kOptImageMajor) == kImageMajor && opt.u16(kOptImageMinor) == 0, "image version 3.0");
    c.rule(opt.u32(kOptSizeOfHeaders) == IMAGE_HEADERS_SIZE, "headers are 0x1000 bytes");
    c.rule(opt.u16(kOptSubsystem) == kSubsystemEfiApplication, "subsystem is EFI application");
    c.rule(opt.u32(kOptRvaCount) == kDataDirectories, "six data directories");
    // The fields the packer leaves 0, byte ranges of the optional header.
    const struct {
        uint32_t from, to;
    } zero_fields[] = {{kOptOsMajor, kOptImageMajor}, {kOptSubsysMajor, kOptSizeOfImage},
                       {kOptDllCharacteristics, kOptRvaCount}};
    bool fields_zero = true;
    for (const auto& f : zero_fields)
        for (uint32_t off = f.from; off < f.to; ++off) fields_zero = fields_zero && opt.u8(off) == 0;
    c.rule(fields_zero, "OS and subsystem versions, Win32VersionValue, DllCharacteristics, stack and heap sizes and "
                        "LoaderFlags are 0");
    bool no_relocations = true;
    for (uint32_t off = kSecRelocations; off < kSecCharacteristics; ++off)
        no_relocations = no_relocations && text.u8(off) == 0 && data.u8(off) == 0;
    c.rule(no_relocations, "the section headers give no relocations or line numbers");
    bool dirs_zero = opt.u32(kOptSizeOfUninitData) == 0 && opt.u32(kOptCheckSum) == 0;
    for (uint32_t i = 0; i < kDataDirectories * 8; ++i) dirs_zero = dirs_zero && opt.u8(kOptDirectories + i) == 0;
    c.rule(dirs_zero, "no imports, exports, relocations or checksum");
    c.rule(data_offset % IMAGE_SECTION_ALIGN == 0 && data_offset > IMAGE_CODE_START,
           "the data section starts at a 4 KiB boundary after the code");
    c.rule(size_of_code == data_offset - IMAGE_CODE_START, "SizeOfCode runs from 0x1000 to the data section");
    c.rule(text.holds(0, ".text\0\0\0", 8) && text.u32(kSecVirtualAddress) == IMAGE_CODE_START &&
               text.u32(kSecRawPointer) == IMAGE_CODE_START && text.u32(kSecVirtualSize) == size_of_code &&
               text.u32(kSecRawSize) == size_of_code &&
               text.u32(kSecCharacteristics) == kTextCharacteristics,
           "the .text section header describes 0x1000 to the data section");
    c.rule(data.holds(0, ".data\0\0\0", 8) && data.u32(kSecVirtualAddress) == data_offset &&
               data.u32(kSecRawPointer) == data_offset && data.u32(kSecRawSize) == IMAGE_DATA_FILE_SIZE &&
               data.u32(kSecCharacteristics) == kDataCharacteristics,
           "the .data section header describes 512 bytes of file data at BaseOfData");
    c.rule(r.size() == uint64_t{data_offset} + IMAGE_DATA_FILE_SIZE, "the file ends with the data section's 512 bytes");
    const uint32_t needed = IMAGE_DATA_FILE_SIZE + IMAGE_BSS_SIZE + BOOT_STACK_SIZE + BOOT_HEAP_SIZE;
    c.rule(data_vsize >= needed, "the data section's memory covers the bss, the stack and the boot heap");
    c.rule(opt.u32(kOptSizeOfInitData) == data_vsize, "SizeOfInitializedData is the data section's size");
    c.rule(size_of_image == uint64_t{data_offset} + data_vsize, "SizeOfImage ends with the data section");
    c.rule(size_of_image % IMAGE_SECTION_ALIGN == 0, "SizeOfImage is a multiple of the section alignment");
    c.rule(r.u32(kNopWordsOffset) == kA32Nop && r.u32(kNopWordsOffset + 4) == kA32Nop, "two no-operations at 0x138");
    bool zeros = true;
    for (uint32_t off = kNopWordsOffset + 8; off < IMAGE_HEADERS_SIZE; ++off) zeros = zeros && r.u8(off) == 0;
    c.rule(zeros, "zero bytes from 0x140 to 0x1000");

    // image_tag_table.
    const uint32_t tags = r.u32(kOffTagTable);
    uint32_t size_word = 0, kernel_bss = 0;
    bool found = false;  // the image_sizes tag, whatever its words say
    const bool tags_fit = tags % 4 == 0 && tags >= IMAGE_CODE_START && r.has(tags, IMAGE_TAG_TABLE_SIZE) &&
                          tags + IMAGE_TAG_TABLE_SIZE <= data_offset;
    // The code runs from 0x1000 to the read-only data, which the tag table
    // opens; the payload and the zero fill follow. Both entries into the
    // image's code lie there: pe_image_entry, which the firmware calls, and
    // boot_fatal, which the decoder does.
    const uint32_t code_end = tags_fit ? tags : data_offset;
    auto in_boot_code = [&](uint32_t address) { return address >= IMAGE_CODE_START && address < code_end; };
    c.rule(in_boot_code(entry) && entry % 4 == 0, "the entry point lies in the code, from 0x1000 to the tag table");
    if (!tags_fit) {
        c.rule(false, "the tag table lies in .text, 4-byte aligned");
    } else {
        c.line(fmt("tags at 0x%08x:", tags));
        uint32_t at = tags;
        bool ended = false, unfit = false;
        for (int n = 0; n < 64 && r.has(at, 4) && at + uint64_t{4} <= data_offset; ++n) {
            const uint32_t words = r.u32(at + IMAGE_TAG_WORDS);
            if (words == 0) {
                ended = true;
                break;
            }
            const uint32_t id = r.u32(at + IMAGE_TAG_ID);
            if (words < 2 || !r.has(at, uint64_t{words} * 4) || at + uint64_t{words} * 4 > data_offset) {
                c.rule(false, "every tag fits the image");
                unfit = true;
                break;
            }
            if (id == IMAGE_SIZES_TAG_ID && words == IMAGE_SIZES_TAG_WORDS) {
                found = true;
                size_word = r.u32(at + IMAGE_SIZES_SIZE_WORD);
                kernel_bss = r.u32(at + IMAGE_SIZES_KERNEL_BSS);
                const uint32_t text_offset = r.u32(at + IMAGE_SIZES_TEXT_OFFSET);
                const uint32_t heap_size = r.u32(at + IMAGE_SIZES_HEAP_SIZE);
                c.line(fmt("  image_sizes: size word at 0x%08x, kernel bss %u, text offset 0x%x, heap %u", size_word,
                           kernel_bss, text_offset, heap_size));
                c.rule(text_offset == KERNEL_TEXT_OFFSET, "the kernel text offset is 0x8000");
                c.rule(heap_size == BOOT_HEAP_SIZE, "the boot heap size is 65536");
            } else {
                c.line(fmt("  tag 0x%08x, %u words", id, words));
            }
            at += words * 4;
        }
        c.rule(ended || unfit, "the tag table ends with a size word of 0, in .text and within 64 tags");
        c.rule(found, "the tag table holds the image_sizes tag");
    }

    // Size word and payload.
    if (found) {
        const bool in_code = size_word > IMAGE_CODE_START && r.has(size_word, 4) && size_word + 4 <= data_offset;
        c.rule(in_code, "the size word lies in .text");
        if (in_code) {
            const uint32_t size_value = r.u32(size_word);
            c.line(fmt("size word: %u at 0x%08x", size_value, size_word));
            c.rule(data_offset == align_up(size_word + 4, IMAGE_SECTION_ALIGN),
                   "the data section starts at the first 4 KiB boundary after the size word");
            // in_code bounds the size word by the data section, and the
            // fill check stops at the end of the file.
            bool fill = true;
            const uint64_t fill_end = std::min<uint64_t>(data_offset, r.size());
            for (uint64_t off = size_word + 4; off < fill_end && fill; ++off) fill = r.u8(off) == 0;
            c.rule(fill, "zero bytes from the size word to the data section");
            // On the UEFI road the kernel is decoded into a window of fixed
            // size: a larger one would be written past its end.
            const uint64_t room_needed = uint64_t{size_value} + kernel_bss;
            c.rule(room_needed <= UEFI_KERNEL_ROOM,
                   fmt("the kernel and its bss (%llu bytes) fit the UEFI kernel window of %u bytes",
                       static_cast<unsigned long long>(room_needed), static_cast<unsigned>(UEFI_KERNEL_ROOM)));
            const uint32_t payload = inspect_payload(r, c, size_word, size_value, options);

            // link_address_table.
            if (c.out.readable && r.has(data_offset, 4 * LINK_TABLE_WORDS)) {
                const uint32_t bss = r.size();
#define LINK_WORD_NAME(index, symbol, label) label,
                static const char* const names[LINK_TABLE_WORDS] = {LINK_ADDRESS_TABLE(LINK_WORD_NAME, LINK_WORD_NAME)};
                uint32_t expected[LINK_TABLE_WORDS] = {};
#define LINK_FILE_EXPECTED(index, symbol, label)
#define LINK_BSS_EXPECTED(index, symbol, label) expected[index] = bss + BOOT_BSS_OFFSET(symbol);
                LINK_ADDRESS_TABLE(LINK_FILE_EXPECTED, LINK_BSS_EXPECTED)
                expected[LINK_COMPRESSED_END] = size_word + 4;
                expected[LINK_COMPRESSED_START] = payload;
                c.line(fmt("link_address_table at 0x%08x:", data_offset));
                for (uint32_t i = 0; i < LINK_TABLE_WORDS; ++i) {
                    const uint32_t value = r.u32(data_offset + 4 * i);
                    c.line(fmt("  [%u] %-16s 0x%08x", i, names[i], value));
                    if (i == LINK_BOOT_FATAL)
                        c.rule(in_boot_code(value), "link_address_table word 6 lies in the code");
                    else
                        c.rule(value == expected[i], fmt("link_address_table word %u (%s)", i, names[i]));
                }
            }
        }
    }

    const uint32_t bss = r.size();
    c.line(fmt("bss: 0x%08x-0x%08x (%u bytes)", bss, bss + IMAGE_BSS_SIZE, IMAGE_BSS_SIZE));
    c.line(fmt("stack: 0x%08x-0x%08x, top 0x%08x", bss + IMAGE_BSS_SIZE, bss + IMAGE_BSS_SIZE + BOOT_STACK_SIZE,
               bss + IMAGE_BSS_SIZE + BOOT_STACK_SIZE));
    c.line(fmt("heap: 0x%08x-0x%08x (%u bytes)", bss + IMAGE_BSS_SIZE + BOOT_STACK_SIZE,
               bss + IMAGE_BSS_SIZE + BOOT_STACK_SIZE + BOOT_HEAP_SIZE, BOOT_HEAP_SIZE));
    return out;
}

}  // namespace pack
