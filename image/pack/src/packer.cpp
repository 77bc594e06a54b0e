/*
 * Turns a linked ARM boot ELF and a raw kernel into one file that is both a flat ARM boot image
 * and a PE application. The compressed kernel goes in between .rodata and the size word, so code
 * keeps its link address while the size word and the data section move up by two different
 * distances. find_boot_code must succeed first: it resolves the sections and symbols and checks
 * the link layout, and later steps use its pointers and treat link addresses as file offsets on
 * that basis. pack_image then computes the layout, copies the sections, patches relocations and
 * the GOT in the copy, and writes tags and headers last.
 */
#include "pack/packer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "image/layout.h"
#include "lib/bytes.h"
#include "pack/bytes.h"
#include "pack/pe_format.h"
#include "pack/xz_payload.h"

namespace pack {

namespace {

// The three parts of the linked boot code that move by different amounts
// when a payload is inserted.
enum class region { fixed, size_word, data, unknown };

// Non-owning pointers into the elf_file, which must outlive this struct and keep its tables
// unchanged. After find_boot_code has returned true none of them is null; before that, or after a
// failure, some may be.
struct boot_code {
    const elf_section* text = nullptr;
    const elf_section* rodata = nullptr;
    const elf_section* sizeword = nullptr;
    const elf_section* data = nullptr;
    const elf_section* bss = nullptr;
    const elf_section* stack = nullptr;
    const elf_section* heap = nullptr;
    const elf_symbol* layout_table = nullptr;
    const elf_symbol* link_table = nullptr;
    const elf_symbol* tag_table = nullptr;
    const elf_symbol* entry = nullptr;
    const elf_symbol* pe_entry = nullptr;
    const elf_symbol* guard = nullptr;
    const elf_symbol* got_start = nullptr;
    const elf_symbol* got_end = nullptr;
    const elf_symbol* payload = nullptr;
};

// The absolute index is tested before the range check: it is a reserved number beyond the section
// table, so the second line would otherwise call it unknown. Absolute symbols do not move, just
// like the code in front of the payload.
region section_region(const elf_file& elf, uint16_t index) {
    if (index == kShnAbs) return region::fixed;
    if (index == kShnUndef || index >= elf.sections.size()) return region::unknown;
    const std::string& name = elf.sections[index].name;
    if (name == ".text" || name == ".rodata") return region::fixed;
    if (name == ".sizeword") return region::size_word;
    if (name == ".data" || name == ".bss" || name == ".boot_stack" || name == ".boot_heap") return region::data;
    return region::unknown;
}

// Kinds other than R_ARM_ABS32 are listed so that adjust_relocations refuses them as absolute
// addresses. Left out, they would fall into its pc-relative default case and pass whenever site
// and target move by the same amount.
bool is_absolute_type(uint32_t type) {
    switch (type) {
    case R_ARM_ABS32: case R_ARM_ABS16: case R_ARM_ABS12: case R_ARM_ABS8: case R_ARM_TARGET1:
    case R_ARM_MOVW_ABS_NC: case R_ARM_MOVT_ABS: case R_ARM_THM_MOVW_ABS_NC: case R_ARM_THM_MOVT_ABS:
    case R_ARM_ABS32_NOI: case R_ARM_GOT_ABS:
        return true;
    default:
        return false;
    }
}

// Section ends and alignment in 64 bits: values from the file may lie
// anywhere in the 32-bit space.
uint64_t end_of(const elf_section& s) { return uint64_t{s.addr} + s.size; }
// The alignment must be a power of two. With 0x1000, 0x234c becomes 0x3000 and 0x3000 stays as it
// is.
uint64_t align_up64(uint64_t v, uint32_t alignment) { return (v + alignment - 1) & ~uint64_t{alignment - 1}; }

// Half-open range test. Subtracting only after the lower bound holds avoids both a wrapped
// difference and an overflowing value + bytes near the top of the address space.
bool within(uint32_t address, const elf_symbol* object, uint32_t bytes) {
    return object != nullptr && address >= object->value && address - object->value < bytes;
}

std::string describe_site(const elf_file& elf, uint32_t address) {
    // The function or object that holds the site, for the message.
    for (const auto& s : elf.symbols) {
        // Types 1 and 2 are ELF data objects and functions. Symbols without a size cannot contain
        // a site and are passed over; the first match wins.
        if ((s.type == 1 || s.type == 2) && s.size != 0 && address >= s.value && address - s.value < s.size)
            return s.name + "+" + hex(address - s.value);
    }
    // No sized symbol covers the site, so the bare address has to do.
    return hex(address);
}

// The target of a pc-relative A32 instruction at `pc`: an immediate branch
// (B, BL, BLX), an address formed from the pc (ADR as ADD or SUB) or a
// literal load (LDR, LDRB). Nothing for any other instruction.
std::optional<uint32_t> a32_pc_relative_target(uint32_t insn, uint32_t pc) {
    // In A32 state the pc reads as the address of the current instruction plus 8.
    const uint32_t base = pc + 8;
    // Condition field 0xf marks the unconditional encodings; combined with the branch pattern
    // below it means BLX, which switches to Thumb.
    const bool unconditional = (insn >> 28) == 0xf;
    if ((insn & 0x0e000000) == 0x0a000000) {
        // Shifting left by 8 drops the condition and opcode, and the arithmetic shift right by 6
        // sign-extends the 24-bit word offset and multiplies it by 4. For 0xeafffffe this gives
        // 0xfffffe00, then -8, so the target is pc + 8 - 8: a branch to itself.
        const uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(insn << 8) >> 6);
        // BLX can reach a halfword boundary: its bit 24, moved down to bit 1, adds 2 to the
        // target.
        return base + offset + (unconditional ? ((insn >> 23) & 2) : 0);
    }
    if (unconditional) return std::nullopt;
    // A32 immediates are 8 bits rotated right by twice a 4-bit field. Field 0xf with imm8 = 1
    // rotates by 30 and gives 4. Rotation 0 is handled apart because a shift by 32 would be
    // undefined.
    const uint32_t rotate = 2 * ((insn >> 8) & 0xf);
    const uint32_t imm8 = insn & 0xff;
    const uint32_t imm = rotate == 0 ? imm8 : (imm8 >> rotate) | (imm8 << (32 - rotate));
    // The mask fixes the base register to the pc and ignores the condition, the flag-setting bit
    // and the destination register.
    if ((insn & 0x0fef0000) == 0x028f0000) return base + imm;
    if ((insn & 0x0fef0000) == 0x024f0000) return base - imm;
    // Here the mask also leaves out bit 22, so word and byte loads both match, and bit 23, which
    // then selects whether the 12-bit offset is added or subtracted.
    if ((insn & 0x0f3f0000) == 0x051f0000)
        return (insn & (1u << 23)) != 0 ? base + (insn & 0xfff) : base - (insn & 0xfff);
    return std::nullopt;
}

// A kernel that ends below boot_finish_in_place is decompressed over the
// running image without a copy, and may overwrite everything below that
// routine. So what still runs after the decompression must lie at or above
// it: below it lie only boot_entry and relocate_if_overlapping, which runs
// up to it, and no A32 code from boot_finish_in_place on branches to,
// forms the address of or loads a literal from anything below it.
bool check_kernel_overwrite_rule(const elf_file& elf, const boot_code& b, std::string& error) {
    // ELF symbol types for section and file entries. These name no code, so they are exempt from
    // the rule on what may lie below the limit.
    constexpr uint8_t kSttSection = 3, kSttFile = 4;
    const elf_symbol* relocate = elf.find_symbol("relocate_if_overlapping");
    const elf_symbol* finish = elf.find_symbol("boot_finish_in_place");
    if (relocate == nullptr || finish == nullptr) {
        error = "no relocate_if_overlapping or boot_finish_in_place";
        return false;
    }
    const uint32_t limit = finish->value;
    std::vector<const elf_symbol*> mapping;  // $a, $d, $t: what the bytes of .text are
    for (const auto& s : elf.symbols) {
        // The index test comes first because reserved indices, such as the one for absolute
        // symbols, lie past the end of the section table and must not be used to index it.
        if (s.section >= elf.sections.size() || &elf.sections[s.section] != b.text || s.name.empty()) continue;
        if (s.name[0] == '$') {
            // A named symbol below the limit is refused whatever its kind, so a helper or literal
            // object the linker places there fails the check even if nothing refers to it.
            mapping.push_back(&s);
        } else if (s.value < limit && s.type != kSttSection && s.type != kSttFile && s.name != "boot_entry" &&
                   s.name != "relocate_if_overlapping") {
            error = s.name + " lies below boot_finish_in_place, where the kernel may overwrite it";
            return false;
        }
    }
    // Padding or literals may sit between boot_entry and relocate_if_overlapping, but the latter
    // must end exactly at the limit, leaving no unnamed bytes in between.
    if (b.entry->value + b.entry->size > relocate->value || relocate->value + relocate->size != limit) {
        error = "layout: relocate_if_overlapping follows boot_entry and runs up to boot_finish_in_place";
        return false;
    }
    // A mapping symbol has no length: its range runs to the next one by address. The symbol table
    // need not be in address order, so the ranges are only right after sorting.
    std::sort(mapping.begin(), mapping.end(),
              [](const elf_symbol* x, const elf_symbol* y) { return x->value < y->value; });
    const auto text = elf.section_bytes(*b.text);
    const byte_span code(text.data(), text.size());
    const uint32_t text_end = b.text->addr + static_cast<uint32_t>(text.size());
    for (size_t i = 0; i < mapping.size(); ++i) {
        // Prefix match, since mapping symbols may carry a suffix as in $a.1. Ranges marked as data
        // or Thumb are skipped, because their bytes decoded as A32 could look like branches to
        // arbitrary addresses.
        if (mapping[i]->name.rfind("$a", 0) != 0) continue;
        const uint32_t to = i + 1 < mapping.size() ? mapping[i + 1]->value : text_end;
        uint32_t insn = 0;
        // Starting no lower than the limit leaves out the code that may refer to itself down
        // there, and starting no lower than the section keeps at - addr from wrapping. A trailing
        // piece shorter than 4 bytes is not decoded.
        for (uint32_t at = std::max({mapping[i]->value, limit, b.text->addr});
             at + 4 <= to && code.read_le32(at - b.text->addr, &insn); at += 4) {
            const auto target = a32_pc_relative_target(insn, at);
            if (target && *target < limit) {
                error = describe_site(elf, at) + " refers to " + hex(*target) +
                        " below boot_finish_in_place, where the kernel may overwrite it";
                return false;
            }
        }
    }
    return true;
}

// Works in stages that depend on each other: every section and symbol is found before the layout
// rules dereference them, and the overwrite check comes last because it needs b.entry and b.text.
// The first failure sets error and ends the search.
bool find_boot_code(const elf_file& elf, boot_code& b, std::string& error) {
    auto need_section = [&](const char* name, const elf_section*& out) {
        out = elf.find_section(name);
        if (out == nullptr) error = std::string("no section ") + name;
        return out != nullptr;
    };
    auto need_symbol = [&](const char* name, const elf_symbol*& out) {
        out = elf.find_symbol(name);
        if (out == nullptr) error = std::string("no symbol ") + name;
        return out != nullptr;
    };
    if (!need_section(".text", b.text) || !need_section(".rodata", b.rodata) ||
        !need_section(".sizeword", b.sizeword) || !need_section(".data", b.data) ||
        !need_section(".bss", b.bss) || !need_section(".boot_stack", b.stack) ||
        !need_section(".boot_heap", b.heap))
        return false;
    if (!need_symbol("boot_layout_table", b.layout_table) || !need_symbol("link_address_table", b.link_table) ||
        !need_symbol("image_tag_table", b.tag_table) || !need_symbol("boot_entry", b.entry) ||
        !need_symbol("pe_image_entry", b.pe_entry) || !need_symbol("__stack_chk_guard", b.guard) ||
        !need_symbol("image_got_start", b.got_start) || !need_symbol("image_got_end", b.got_end) ||
        !need_symbol("compressed_payload", b.payload))
        return false;

    // Nothing else may occupy memory: no constructors, no stray sections,
    // no second section under a name the packer knows.
    for (const auto& s : elf.sections) {
        // Sections without memory at run time, such as symbol tables and debug data, never reach
        // the image and may have any name.
        if (!s.allocated()) continue;
        if (s.name != ".text" && s.name != ".rodata" && s.name != ".sizeword" && s.name != ".data" &&
            s.name != ".bss" && s.name != ".boot_stack" && s.name != ".boot_heap") {
            error = "an unexpected section " + s.name;
            return false;
        }
        // A lookup by name yields one section per name, so a duplicate shows up as an address
        // different from the one found. This needs the loop variable to be a reference.
        if (elf.find_section(s.name) != &s) {
            error = "a second section " + s.name;
            return false;
        }
    }

    // The link layout the rest of the packer relies on.
    struct rule {
        bool holds;
        const char* text;
    };
    // The conditions are all evaluated while the array is built, so each pointer must already be
    // non-null here. Together they form a chain: if .rodata ends at 0x2346, the payload symbol and
    // size word are at 0x2348, .data at 0x3000 and .bss at 0x3200. pack_image relies on this when
    // it derives how far each part moves.
    const rule rules[] = {
        {b.text->type == kShtProgbits && b.rodata->type == kShtProgbits && b.data->type == kShtProgbits,
         ".text, .rodata and .data hold bytes"},
        {b.bss->type == kShtNobits && b.stack->type == kShtNobits && b.heap->type == kShtNobits,
         ".bss, .boot_stack and .boot_heap hold none"},
        {b.text->addr == IMAGE_CODE_START, ".text starts at 0x1000"},
        {b.entry->value == IMAGE_CODE_START, "boot_entry is the first code"},
        {b.pe_entry->value >= b.text->addr && b.pe_entry->value < end_of(*b.text), "pe_image_entry lies in .text"},
        {b.rodata->addr >= end_of(*b.text) && b.rodata->addr - end_of(*b.text) < IMAGE_SECTION_ALIGN,
         ".rodata follows .text"},
        {b.tag_table->value == b.rodata->addr, "image_tag_table opens .rodata"},
        {b.tag_table->size == IMAGE_TAG_TABLE_SIZE && b.rodata->size >= IMAGE_TAG_TABLE_SIZE,
         "image_tag_table has room for one tag"},
        {b.payload->value == align_up64(end_of(*b.rodata), 4), "compressed_payload follows .rodata at a 4-byte boundary"},
        {b.sizeword->addr == b.payload->value && b.sizeword->size == 4, "the size word follows the payload"},
        {b.data->addr == align_up64(end_of(*b.sizeword), IMAGE_SECTION_ALIGN), ".data starts at the next 4 KiB boundary"},
        {b.data->size == IMAGE_DATA_FILE_SIZE, ".data holds 512 bytes"},
        {b.link_table->value == b.data->addr && b.link_table->size == 4 * LINK_TABLE_WORDS,
         "link_address_table opens .data"},
        {b.layout_table->size == 4 * LAYOUT_TABLE_WORDS, "boot_layout_table has nine words"},
        {b.bss->addr == end_of(*b.data), ".bss starts at the end of the file data"},
        {b.bss->size == IMAGE_BSS_SIZE, ".bss holds exactly the start code's and decoder's objects"},
        {b.stack->addr == end_of(*b.bss) && b.stack->size == BOOT_STACK_SIZE, "the 4 KiB stack lies above the bss"},
        {b.heap->addr == end_of(*b.stack) && b.heap->size == BOOT_HEAP_SIZE, "the 64 KiB heap lies above the stack"},
        {b.got_start->value >= b.data->addr && b.got_end->value <= end_of(*b.data), "the GOT lies in .data"},
    };
    // Rules are reported in table order, so the first message names the earliest broken link of
    // the chain; later ones often fail as a consequence.
    for (const auto& r : rules) {
        if (!r.holds) {
            error = std::string("layout: ") + r.text;
            return false;
        }
    }
    return check_kernel_overwrite_rule(elf, b, error);
}

// Applies the payload's displacement to every relocation site. With
// `image` null only checks.
bool adjust_relocations(const elf_file& elf, const boot_code& b, uint32_t size_word_delta, uint32_t data_delta,
                        uint8_t* image, std::string& error) {
    // Code and .rodata stay put and get 0. An unknown region would get 0 as well, but the loop
    // rejects it before asking.
    auto delta_of = [&](region r) -> uint32_t {
        return r == region::size_word ? size_word_delta : r == region::data ? data_delta : 0;
    };
    for (const auto& rel : elf.relocations) {
        // These two kinds carry no address to adjust: one is empty, the other only marks a BX
        // instruction.
        if (rel.type == R_ARM_NONE || rel.type == R_ARM_V4BX) continue;
        const elf_symbol& sym = elf.symbols[rel.symbol];
        const region site = section_region(elf, static_cast<uint16_t>(rel.target_section));
        const region target = section_region(elf, sym.section);
        // The size word is plain data that pack_image fills in itself, so a relocation there would
        // change the stored kernel size.
        if (site == region::unknown || site == region::size_word) {
            error = "relocation in an unexpected place at " + hex(rel.offset);
            return false;
        }
        if (target == region::unknown) {
            error = "relocation against " + (sym.name.empty() ? std::string("a section") : sym.name) +
                    " outside the image at " + describe_site(elf, rel.offset);
            return false;
        }
        const uint32_t site_delta = delta_of(site);
        const uint32_t target_delta = delta_of(target);
        // The site's link address plus its own shift is its offset in the image, as the sections
        // have already been copied to their new places.
        uint8_t* word = image != nullptr ? image + rel.offset + site_delta : nullptr;

        if (is_absolute_type(rel.type)) {
            // Absolute addresses only where the start code adds the load
            // offset itself: the link_address_table and the first five
            // words of the boot_layout_table.
            const bool allowed = rel.type == R_ARM_ABS32 &&
                                 (within(rel.offset, b.link_table, 4 * LINK_TABLE_WORDS) ||
                                  within(rel.offset, b.layout_table, 4 * (LAYOUT_LINK_TABLE_END + 1)));
            if (!allowed) {
                error = "absolute address (relocation type " + std::to_string(rel.type) + " against " +
                        (sym.name.empty() ? std::string("a section") : sym.name) + ") at " +
                        describe_site(elf, rel.offset) + ": the image must run at any address";
                return false;
            }
            // The linker has already stored the link address, so only the target's movement is
            // added. A word holding 0x3200 in .bss becomes 0x7200 when the data moves by 0x4000;
            // one that points into .text is unchanged.
            if (word != nullptr) store_le32(word, load_le32(word) + target_delta);
            continue;
        }
        switch (rel.type) {
        case R_ARM_REL32:
        case R_ARM_BASE_PREL:
            // The word holds target minus site, so it changes by the difference of their shifts:
            // from code to data it grows by data_delta, within one part it stays the same. A
            // negative change works through unsigned wraparound.
            if (word != nullptr) store_le32(word, load_le32(word) + target_delta - site_delta);
            break;
        // Nothing is patched here, but the symbol is checked because its slot holds an absolute
        // address, and adjust_got moves the guard's slot alone.
        case R_ARM_GOT_BREL:
            // GOT offsets: the GOT and its slots move together.
            if (sym.name != "__stack_chk_guard") {
                error = "GOT slot for " + sym.name + " at " + describe_site(elf, rel.offset) +
                        ": only the stack guard may be reached through the GOT";
                return false;
            }
            break;
        default:
            // Branches and anything else pc-relative must stay within one
            // part of the image.
            if (target_delta != site_delta) {
                error = "relocation type " + std::to_string(rel.type) + " from " + describe_site(elf, rel.offset) +
                        " to " + sym.name + " crosses the payload";
                return false;
            }
            break;
        }
    }
    return true;
}

// The GOT's words hold link addresses filled in by the linker: only the
// stack guard's slot may be non-zero; it moves with the data section.
bool adjust_got(const elf_file& elf, const boot_code& b, uint32_t data_delta, uint8_t* image, std::string& error) {
    const auto data_bytes = elf.section_bytes(*b.data);
    const byte_span data(data_bytes.data(), data_bytes.size());
    uint32_t value = 0;
    // The counter is 64 bits wide so that at + 4 cannot wrap. The layout rule that the GOT lies in
    // .data keeps at - b.data->addr from going below zero.
    for (uint64_t at = b.got_start->value; at + 4 <= b.got_end->value && data.read_le32(at - b.data->addr, &value);
         at += 4) {
        if (value == 0) continue;
        if (value != b.guard->value) {
            error = "unexpected GOT entry " + hex(value) + " at " + hex(static_cast<uint32_t>(at));
            return false;
        }
        // Two shifts are applied: one to the slot's position in the image and one to the address
        // it holds. The value comes from the ELF, not from the image.
        if (image != nullptr) store_le32(image + at + data_delta, value + data_delta);
    }
    return true;
}

// One PE section header: its name (at most 8 bytes, zero-padded by the
// zero-filled headers), sizes, addresses and characteristics.
void write_section_header(uint8_t* header, const char* name, uint32_t virtual_size, uint32_t virtual_address,
                          uint32_t raw_size, uint32_t raw_pointer, uint32_t characteristics) {
    // Copies no terminator, so an 8-character name fills the field; a longer one would run into
    // the virtual size.
    std::memcpy(header + kSecName, name, std::strlen(name));
    store_le32(header + kSecVirtualSize, virtual_size);
    store_le32(header + kSecVirtualAddress, virtual_address);
    store_le32(header + kSecRawSize, raw_size);
    store_le32(header + kSecRawPointer, raw_pointer);
    store_le32(header + kSecCharacteristics, characteristics);
}

// Expects a zero-filled header area: fields not stored here, such as the COFF timestamp and the PE
// checksum, keep the value 0.
void write_headers(uint8_t* image, const pack_layout& l) {
    // boot_image_header: the first nine words run as instructions and reach
    // boot_entry; the words from 0x24 on are data for loaders.
    store_le32(image + 0x00, kHeaderXorR5);
    store_le32(image + 0x04, kHeaderXorR5);
    for (uint32_t off = 0x08; off < kOffBranch; off += 4) store_le32(image + off, kArmNop);
    store_le32(image + kOffBranch, kBranchToCode);
    store_le32(image + BOOT_HEADER_MAGIC_OFFSET, BOOT_IMAGE_MAGIC);
    store_le32(image + kOffStartAddress, 0);
    // With a start address of 0 the end address equals the file length. It leaves out the bss,
    // stack and heap, which exist only in memory.
    store_le32(image + kOffEndAddress, l.file_size);
    store_le32(image + kOffByteOrder, BYTE_ORDER_MARKER);
    store_le32(image + kOffTagMarker, TAG_TABLE_MARKER);
    store_le32(image + kOffTagTable, l.tag_table);
    store_le32(image + kOffLfanew, kPeSignatureOffset);

    std::memcpy(image + kPeSignatureOffset, "PE\0\0", 4);
    uint8_t* coff = image + kCoffOffset;
    store_le16(coff + kCoffMachine, kMachineThumb);
    store_le16(coff + kCoffSections, 2);
    store_le16(coff + kCoffOptionalSize, kOptionalHeaderSize);
    store_le16(coff + kCoffCharacteristicsOff, kCoffCharacteristics);

    // The PE .text section spans everything up to the data section: code, .rodata, payload, size
    // word and padding. With data_offset 0x7000 it is 0x6000 bytes long.
    const uint32_t code_size = l.data_offset - IMAGE_CODE_START;
    uint8_t* opt = image + kOptionalOffset;
    store_le16(opt + kOptMagic, kPe32Magic);
    opt[kOptLinkerMajor] = kLinkerMajor;
    opt[kOptLinkerMinor] = kLinkerMinor;
    store_le32(opt + kOptSizeOfCode, code_size);
    store_le32(opt + kOptSizeOfInitData, l.data_virtual_size);
    store_le32(opt + kOptEntryPoint, l.entry_point);
    store_le32(opt + kOptBaseOfCode, IMAGE_CODE_START);
    store_le32(opt + kOptBaseOfData, l.data_offset);
    store_le32(opt + kOptSectionAlign, IMAGE_SECTION_ALIGN);
    store_le32(opt + kOptFileAlign, IMAGE_FILE_ALIGN);
    store_le16(opt + kOptImageMajor, kImageMajor);
    store_le32(opt + kOptSizeOfImage, l.size_of_image);
    store_le32(opt + kOptSizeOfHeaders, IMAGE_HEADERS_SIZE);
    store_le16(opt + kOptSubsystem, kSubsystemEfiApplication);
    store_le32(opt + kOptRvaCount, kDataDirectories);

    uint8_t* text = image + kSectionsOffset;
    // Raw pointer and virtual address are equal in both headers, so a byte has the same offset in
    // the file and in the loaded image. The pc-relative distances therefore hold either way.
    write_section_header(text, ".text", code_size, IMAGE_CODE_START, code_size, IMAGE_CODE_START,
                         kTextCharacteristics);
    // The virtual size exceeds the raw size, and a PE loader fills the difference with zeros; that
    // part becomes the bss, stack and heap.
    write_section_header(text + kSectionHeaderSize, ".data", l.data_virtual_size, l.data_offset,
                         IMAGE_DATA_FILE_SIZE, l.data_offset, kDataCharacteristics);

    store_le32(image + kNopWordsOffset, kA32Nop);
    store_le32(image + kNopWordsOffset + 4, kA32Nop);
}

}  // namespace

// Lets a caller test the boot code before there is a kernel: zero deltas and a null image run the
// relocation and GOT checks without writing anything.
bool check_boot_code(const elf_file& boot, std::string& error) {
    boot_code b;
    if (!find_boot_code(boot, b, error)) return false;
    return adjust_relocations(boot, b, 0, 0, nullptr, error) && adjust_got(boot, b, 0, nullptr, error);
}

bool check_kernel_size(uint64_t kernel_size, uint32_t kernel_bss, std::string& error) {
    if (kernel_size == 0) {
        error = "the kernel is empty";
        return false;
    }
    // The sum is taken in 64 bits, so a large bss cannot wrap it to a small number. A kernel that
    // fills the window exactly is accepted.
    const uint64_t room_needed = kernel_size + kernel_bss;
    if (room_needed > UEFI_KERNEL_ROOM) {
        error = "the kernel needs " + std::to_string(room_needed) + " bytes with its bss; the UEFI kernel window holds " +
                std::to_string(UEFI_KERNEL_ROOM);
        return false;
    }
    return true;
}

// The inputs are checked before the slow compression. On failure layout keeps its old contents,
// but image may already hold a partly adjusted copy, so callers must use it only when the result
// is true.
bool pack_image(const elf_file& boot, const std::vector<uint8_t>& kernel, const pack_options& options,
                std::vector<uint8_t>& image, pack_layout& layout, std::string& error) {
    if (!check_kernel_size(kernel.size(), options.kernel_bss, error)) return false;

    boot_code b;
    if (!find_boot_code(boot, b, error)) return false;

    std::vector<uint8_t> payload;
    if (!build_xz_payload(kernel, payload, error)) return false;

    // Layout: the payload at compressed_payload, the size word after it,
    // zeros to the next 4 KiB boundary, then the data section.
    pack_layout l;
    // These three link addresses serve directly as file offsets, since nothing in front of the
    // payload moves.
    l.tag_table = b.tag_table->value;
    l.entry_point = b.pe_entry->value;
    l.payload_offset = b.payload->value;
    l.payload_size = static_cast<uint32_t>(payload.size());
    // The payload starts on a 4-byte boundary and an xz stream is a multiple of 4 long, so the
    // size word is aligned without padding.
    l.size_word = l.payload_offset + l.payload_size;
    // A payload of 0x4abc bytes at 0x2348 puts the size word at 0x6e04; its end, 0x6e08, rounds up
    // to a data_offset of 0x7000, and the file ends at 0x7200.
    l.data_offset = align_up(l.size_word + 4, IMAGE_SECTION_ALIGN);
    l.file_size = l.data_offset + IMAGE_DATA_FILE_SIZE;
    if (l.file_size > IMAGE_FILE_SIZE_MAX) {
        error = "the image would take " + std::to_string(l.file_size) + " bytes, more than the largest boot image (" +
                std::to_string(IMAGE_FILE_SIZE_MAX) + ")";
        return false;
    }
    l.bss_start = l.file_size;
    // bss, stack and heap follow each other without gaps, in the order find_boot_code has checked.
    // stack_top is also where the heap begins.
    l.stack_top = l.bss_start + IMAGE_BSS_SIZE + BOOT_STACK_SIZE;
    l.heap_end = l.stack_top + BOOT_HEAP_SIZE;
    // The data section's memory covers its file data, the bss, the stack and
    // the heap, so that UEFI firmware reserves all of it with the image.
    l.data_virtual_size = align_up(IMAGE_DATA_FILE_SIZE + IMAGE_BSS_SIZE + BOOT_STACK_SIZE + BOOT_HEAP_SIZE,
                                   IMAGE_SECTION_ALIGN);
    l.size_of_image = l.data_offset + l.data_virtual_size;
    const uint32_t size_word_delta = l.payload_size;
    // Differs from the payload size because of the rounding: with .data linked at 0x3000 and
    // placed at 0x7000 the shift is 0x4000, while the size word moves by 0x4abc. Both addresses
    // are section-aligned, so the shift keeps the alignment of everything in the data section.
    const uint32_t data_delta = l.data_offset - b.data->addr;

    // Zero-filling supplies the padding between the parts and the header fields that are never
    // stored.
    image.assign(l.file_size, 0);
    const auto text = boot.section_bytes(*b.text);
    const auto rodata = boot.section_bytes(*b.rodata);
    const auto data = boot.section_bytes(*b.data);
    std::memcpy(image.data() + b.text->addr, text.data(), text.size());
    std::memcpy(image.data() + b.rodata->addr, rodata.data(), rodata.size());
    std::memcpy(image.data() + l.payload_offset, payload.data(), payload.size());
    // Stores the uncompressed size; the compressed one is only in the layout.
    store_le32(image.data() + l.size_word, static_cast<uint32_t>(kernel.size()));
    std::memcpy(image.data() + l.data_offset, data.data(), data.size());

    // Must follow the copies, because it edits words in place and a later copy would bring the
    // link addresses back.
    if (!adjust_relocations(boot, b, size_word_delta, data_delta, image.data(), error) ||
        !adjust_got(boot, b, data_delta, image.data(), error))
        return false;

    // image_tag_table: one image_sizes_tag and the end word.
    uint8_t* tags = image.data() + l.tag_table;
    // The table opens .rodata, so it is filled after that section has been copied over it. The end
    // word is stored explicitly, as the copied bytes need not be zero there.
    store_le32(tags + IMAGE_TAG_WORDS, IMAGE_SIZES_TAG_WORDS);
    store_le32(tags + IMAGE_TAG_ID, IMAGE_SIZES_TAG_ID);
    // This is the offset of the size word in the image, not the kernel size itself.
    store_le32(tags + IMAGE_SIZES_SIZE_WORD, l.size_word);
    store_le32(tags + IMAGE_SIZES_KERNEL_BSS, options.kernel_bss);
    store_le32(tags + IMAGE_SIZES_TEXT_OFFSET, KERNEL_TEXT_OFFSET);
    store_le32(tags + IMAGE_SIZES_HEAP_SIZE, BOOT_HEAP_SIZE);
    store_le32(tags + IMAGE_TAG_TABLE_END, 0);

    write_headers(image.data(), l);
    layout = l;
    return true;
}

}  // namespace pack
