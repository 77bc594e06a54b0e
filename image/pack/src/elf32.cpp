#include "pack/elf32.h"

#include "pack/bytes.h"

namespace pack {

namespace {

constexpr uint32_t kEhdrSize = 52;
constexpr uint32_t kShdrSize = 40;
constexpr uint32_t kSymSize = 16;
constexpr uint32_t kRelSize = 8;
constexpr uint16_t kMachineArm = 40;

std::string string_at(const std::vector<uint8_t>& bytes, const elf_section& table, uint32_t index) {
    std::string out;
    for (uint64_t at = uint64_t{table.offset} + index; at < uint64_t{table.offset} + table.size; ++at) {
        if (at >= bytes.size() || bytes[at] == 0) break;
        out.push_back(static_cast<char>(bytes[at]));
    }
    return out;
}

bool in_file(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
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
    const auto& b = elf.bytes;
    if (b.size() < kEhdrSize || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
        error = "not an ELF file";
        return std::nullopt;
    }
    if (b[4] != 1 || b[5] != 1) {
        error = "not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    if (get_le16(b.data() + 18) != kMachineArm) {
        error = "not an ARM ELF file";
        return std::nullopt;
    }
    const uint32_t shoff = get_le32(b.data() + 32);
    const uint16_t shentsize = get_le16(b.data() + 46);
    const uint16_t shnum = get_le16(b.data() + 48);
    const uint16_t shstrndx = get_le16(b.data() + 50);
    if (shentsize != kShdrSize || !in_file(b, shoff, uint64_t{shnum} * kShdrSize) || shstrndx >= shnum) {
        error = "section header table out of bounds";
        return std::nullopt;
    }
    std::vector<uint32_t> name_offsets;
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint8_t* h = b.data() + shoff + i * kShdrSize;
        elf_section s;
        s.type = get_le32(h + 4);
        s.flags = get_le32(h + 8);
        s.addr = get_le32(h + 12);
        s.offset = get_le32(h + 16);
        s.size = get_le32(h + 20);
        s.link = get_le32(h + 24);
        s.info = get_le32(h + 28);
        name_offsets.push_back(get_le32(h));  // resolved once all are read
        if (s.type != kShtNobits && !in_file(b, s.offset, s.size)) {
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
        elf.sections[i].name = string_at(b, elf.sections[shstrndx], name_offsets[i]);

    // Symbols.
    for (const auto& s : elf.sections) {
        if (s.type != kShtSymtab) continue;
        if (s.link >= elf.sections.size() || elf.sections[s.link].type != kShtStrtab) {
            error = "symbol table without string table";
            return std::nullopt;
        }
        const auto& strtab = elf.sections[s.link];
        for (uint32_t at = 0; at + kSymSize <= s.size; at += kSymSize) {
            const uint8_t* p = b.data() + s.offset + at;
            elf_symbol sym;
            sym.name = string_at(b, strtab, get_le32(p));
            sym.value = get_le32(p + 4);
            sym.size = get_le32(p + 8);
            sym.type = p[12] & 0xf;
            sym.section = get_le16(p + 14);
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
        for (uint32_t at = 0; at + kRelSize <= s.size; at += kRelSize) {
            const uint8_t* p = b.data() + s.offset + at;
            elf_relocation r;
            r.offset = get_le32(p);
            const uint32_t info = get_le32(p + 4);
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
