// A small, bounds-checked reader of 32-bit little-endian ARM ELF files: the
// linked boot code that the packer turns into an image. It knows sections,
// symbols and REL relocation sections, which is all the packer needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pack {

// ELF constants (System V ABI, ARM ELF supplement).
inline constexpr uint32_t kShtProgbits = 1;
inline constexpr uint32_t kShtSymtab = 2;
inline constexpr uint32_t kShtStrtab = 3;
inline constexpr uint32_t kShtNobits = 8;
inline constexpr uint32_t kShtRel = 9;
inline constexpr uint32_t kShfAlloc = 0x2;
inline constexpr uint16_t kShnUndef = 0;
inline constexpr uint16_t kShnAbs = 0xfff1;

// ARM relocation types the packer meets.
enum arm_reloc : uint32_t {
    R_ARM_NONE = 0,
    R_ARM_PC24 = 1,
    R_ARM_ABS32 = 2,
    R_ARM_REL32 = 3,
    R_ARM_ABS16 = 5,
    R_ARM_ABS12 = 6,
    R_ARM_ABS8 = 8,
    R_ARM_THM_CALL = 10,
    R_ARM_BASE_PREL = 25,
    R_ARM_GOT_BREL = 26,
    R_ARM_CALL = 28,
    R_ARM_JUMP24 = 29,
    R_ARM_THM_JUMP24 = 30,
    R_ARM_TARGET1 = 38,
    R_ARM_V4BX = 40,
    R_ARM_PREL31 = 42,
    R_ARM_MOVW_ABS_NC = 43,
    R_ARM_MOVT_ABS = 44,
    R_ARM_THM_MOVW_ABS_NC = 47,
    R_ARM_THM_MOVT_ABS = 48,
    R_ARM_THM_JUMP19 = 51,
    R_ARM_ABS32_NOI = 55,
    R_ARM_GOT_ABS = 95,
    R_ARM_THM_JUMP11 = 102,
    R_ARM_THM_JUMP8 = 103,
};

struct elf_section {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    bool allocated() const { return (flags & kShfAlloc) != 0; }
};

struct elf_symbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t type = 0;      // STT_*
    uint16_t section = 0;  // index, or kShnAbs / kShnUndef
};

struct elf_relocation {
    uint32_t offset = 0;  // the site's address (in a linked file)
    uint32_t type = 0;
    uint32_t symbol = 0;  // index into elf_file::symbols
    uint32_t target_section = 0;  // the section the site lies in
};

struct elf_file {
    std::vector<uint8_t> bytes;
    std::vector<elf_section> sections;
    std::vector<elf_symbol> symbols;
    std::vector<elf_relocation> relocations;  // of allocated sections only

    const elf_section* find_section(const std::string& name) const;
    const elf_symbol* find_symbol(const std::string& name) const;
    // The bytes of a section, or empty for NOBITS. Every other section's
    // bytes lie in the file (parse_elf32 checks it).
    std::vector<uint8_t> section_bytes(const elf_section& section) const;
};

// Parses `bytes` as an ARM ELF32 little-endian executable. Every offset
// and size read from the file is checked: section contents lie in the file,
// names in string tables, and every relocation of an allocated section
// names a symbol and lies, with the bytes it touches, in a section that has
// bytes. On failure returns nothing and sets `error` to a one-line reason.
std::optional<elf_file> parse_elf32(std::vector<uint8_t> bytes, std::string& error);

}  // namespace pack
