#include "pack/elf32.h"

#include "lib/bytes.h"
#include "pack/bytes.h"

namespace pack {

namespace {

constexpr uint32_t kElfMagic = 0x7f454c46;  // "\x7fELF"
constexpr uint32_t kEhdrSize = 52;
constexpr uint32_t kShdrSize = 40;
constexpr uint32_t kSymSize = 16;
constexpr uint32_t kRelSize = 8;
constexpr uint16_t kMachineArm = 40;

std::string string_at(const byte_span& file, const elf_section& table, uint32_t index) {
    std::string out;
    uint8_t c = 0;
    for (uint64_t at = uint64_t{table.offset} + index; at < uint64_t{table.offset} + table.size; ++at) {
        if (!file.read_u8(at, &c) || c == 0) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The bytes a relocation of this type reads and writes at its site.
uint32_t site_width(uint32_t type) {
    switch (type) {
    case R_ARM_NONE: return 0;
    case R_ARM_ABS8: return 1;
    case R_ARM_ABS16: case R_ARM_THM_JUMP8: case R_ARM_THM_JUMP11: return 2;
    default: return 4;
    }
}

}  // namespace

const elf_section* elf_file::find_section(const std::string& name) const {
    for (const auto& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

const elf_symbol* elf_file::find_symbol(const std::string& name) const {
    for (const auto& s : symbols)
        if (s.name == name && s.section != kShnUndef) return &s;
    return nullptr;
}

std::vector<uint8_t> elf_file::section_bytes(const elf_section& section) const {
    if (section.type == kShtNobits) return {};
    return std::vector<uint8_t>(bytes.begin() + section.offset, bytes.begin() + section.offset + section.size);
}

std::optional<elf_file> parse_elf32(std::vector<uint8_t> bytes, std::string& error) {
    elf_file elf;
    elf.bytes = std::move(bytes);
    const byte_span file(elf.bytes.data(), elf.bytes.size());
    byte_span ident;
    uint32_t magic = 0;
    if (!file.sub(0, kEhdrSize, &ident) || !ident.read_be32(0, &magic) || magic != kElfMagic) {
        error = "not an ELF file";
        return std::nullopt;
    }
    uint8_t elf_class = 0, data_order = 0;
    if (!ident.read_u8(4, &elf_class) || !ident.read_u8(5, &data_order) || elf_class != 1 || data_order != 1) {
        error = "not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    uint16_t machine = 0;
    if (!ident.read_le16(18, &machine) || machine != kMachineArm) {
        error = "not an ARM ELF file";
        return std::nullopt;
    }
    uint32_t shoff = 0;
    uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
    byte_span headers;
    if (!ident.read_le32(32, &shoff) || !ident.read_le16(46, &shentsize) || !ident.read_le16(48, &shnum) ||
        !ident.read_le16(50, &shstrndx) || shentsize != kShdrSize ||
        !file.sub(shoff, uint64_t{shnum} * kShdrSize, &headers) || shstrndx >= shnum) {
        error = "section header table out of bounds";
        return std::nullopt;
    }
    std::vector<uint32_t> name_offsets;
    for (uint32_t i = 0; i < shnum; ++i) {
        // Each header lies in the table checked above.
        byte_span h;
        elf_section s;
        uint32_t name = 0;
        if (!headers.sub(i * kShdrSize, kShdrSize, &h) || !h.read_le32(0, &name) || !h.read_le32(4, &s.type) ||
            !h.read_le32(8, &s.flags) || !h.read_le32(12, &s.addr) || !h.read_le32(16, &s.offset) ||
            !h.read_le32(20, &s.size) || !h.read_le32(24, &s.link) || !h.read_le32(28, &s.info)) {
            error = "section header table out of bounds";
            return std::nullopt;
        }
        name_offsets.push_back(name);  // resolved once all are read
        if (s.type != kShtNobits && !file.contains(s.offset, s.size)) {
            error = "section " + std::to_string(i) + " out of bounds";
            return std::nullopt;
        }
        elf.sections.push_back(s);
    }
    if (elf.sections[shstrndx].type != kShtStrtab) {
        error = "section names are not in a string table";
        return std::nullopt;
    }
    for (uint32_t i = 0; i < shnum; ++i)
        elf.sections[i].name = string_at(file, elf.sections[shstrndx], name_offsets[i]);

    // Symbols.
    for (const auto& s : elf.sections) {
        if (s.type != kShtSymtab) continue;
        if (s.link >= elf.sections.size() || elf.sections[s.link].type != kShtStrtab) {
            error = "symbol table without string table";
            return std::nullopt;
        }
        const auto& strtab = elf.sections[s.link];
        // The table lies in the file (checked above).
        byte_span table, entry;
        (void)file.sub(s.offset, s.size, &table);
        for (uint32_t at = 0; table.sub(at, kSymSize, &entry); at += kSymSize) {
            elf_symbol sym;
            uint32_t name = 0;
            uint8_t info = 0;
            if (!entry.read_le32(0, &name) || !entry.read_le32(4, &sym.value) || !entry.read_le32(8, &sym.size) ||
                !entry.read_u8(12, &info) || !entry.read_le16(14, &sym.section))
                break;
            sym.name = string_at(file, strtab, name);
            sym.type = info & 0xf;
            elf.symbols.push_back(sym);
        }
        break;
    }

    // Relocations of allocated sections (debug sections carry their own,
    // which the packer has no use for).
    for (const auto& s : elf.sections) {
        if (s.type != kShtRel) continue;
        if (s.info >= elf.sections.size()) {
            error = "relocation section " + s.name + " names no section";
            return std::nullopt;
        }
        const elf_section& target = elf.sections[s.info];
        if (!target.allocated()) continue;
        if (target.type == kShtNobits && s.size >= kRelSize) {
            error = "relocation section " + s.name + " applies to " + target.name + ", which has no bytes";
            return std::nullopt;
        }
        byte_span table, entry;
        (void)file.sub(s.offset, s.size, &table);
        for (uint32_t at = 0; table.sub(at, kRelSize, &entry); at += kRelSize) {
            elf_relocation r;
            uint32_t info = 0;
            if (!entry.read_le32(0, &r.offset) || !entry.read_le32(4, &info)) break;
            r.type = info & 0xff;
            r.symbol = info >> 8;
            r.target_section = s.info;
            if (r.symbol >= elf.symbols.size()) {
                error = "relocation in " + s.name + " names no symbol";
                return std::nullopt;
            }
            // The site, with every byte the relocation touches, lies in the
            // section it applies to.
            const uint64_t width = site_width(r.type);
            if (r.offset < target.addr || uint64_t{r.offset} - target.addr + width > target.size) {
                error = "relocation in " + s.name + " at " + hex(r.offset) + " lies outside " + target.name;
                return std::nullopt;
            }
            elf.relocations.push_back(r);
        }
    }
    return elf;
}

}  // namespace pack
