// Field offsets and fixed values of the boot image's headers: the 64-byte
// boot header overlaid on the DOS header, the PE signature, the COFF file
// header, the PE32 optional header and the two section headers. Shared by
// the packer, which writes them, and the inspector, which checks them.
#pragma once

#include <cstdint>

#include "image/layout.h"

namespace pack {

// boot_image_header (offsets from the first byte).
inline constexpr uint32_t kHeaderXorR5 = 0xe2255a4d;  // "MZ" 0x25 0xe2: eor r5, r5, #0x4d000
inline constexpr uint32_t kArmNop = 0xe1a00000;       // mov r0, r0
inline constexpr uint32_t kA32Nop = 0xe320f000;       // nop (the words at 0x138)

// The word at 0x20: b IMAGE_CODE_START, an A32 branch whose 24-bit word
// offset counts from the branch's address + 8.
inline constexpr uint32_t kOffBranch = 0x20;
inline constexpr uint32_t kBranchToCode = 0xea000000 | ((IMAGE_CODE_START - (kOffBranch + 8)) / 4);
static_assert(IMAGE_CODE_START > kOffBranch + 8 && (IMAGE_CODE_START - (kOffBranch + 8)) / 4 < (1u << 24));

inline constexpr uint32_t kOffStartAddress = 0x28;
inline constexpr uint32_t kOffEndAddress = 0x2c;
inline constexpr uint32_t kOffByteOrder = 0x30;
inline constexpr uint32_t kOffTagMarker = 0x34;
inline constexpr uint32_t kOffTagTable = 0x38;
inline constexpr uint32_t kOffLfanew = 0x3c;

// PE/COFF.
inline constexpr uint32_t kPeSignatureOffset = 0x40;
inline constexpr uint32_t kCoffOffset = 0x44;
inline constexpr uint32_t kOptionalOffset = 0x58;
inline constexpr uint32_t kSectionsOffset = 0xe8;
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kNopWordsOffset = 0x138;

inline constexpr uint16_t kMachineThumb = 0x01c2;
inline constexpr uint16_t kOptionalHeaderSize = 0x90;
inline constexpr uint16_t kCoffCharacteristics = 0x0306;
inline constexpr uint16_t kPe32Magic = 0x010b;
inline constexpr uint8_t kLinkerMajor = 2;
inline constexpr uint8_t kLinkerMinor = 20;
inline constexpr uint16_t kImageMajor = 3;
inline constexpr uint16_t kSubsystemEfiApplication = 10;
inline constexpr uint32_t kDataDirectories = 6;
inline constexpr uint32_t kTextCharacteristics = 0x60000020;
inline constexpr uint32_t kDataCharacteristics = 0xc0000040;

// Offsets inside the COFF file header.
inline constexpr uint32_t kCoffMachine = 0, kCoffSections = 2, kCoffTimeDate = 4, kCoffSymbols = 8,
                          kCoffSymbolCount = 12, kCoffOptionalSize = 16, kCoffCharacteristicsOff = 18;

// Offsets inside the PE32 optional header.
inline constexpr uint32_t kOptMagic = 0, kOptLinkerMajor = 2, kOptLinkerMinor = 3, kOptSizeOfCode = 4,
                          kOptSizeOfInitData = 8, kOptSizeOfUninitData = 12, kOptEntryPoint = 16,
                          kOptBaseOfCode = 20, kOptBaseOfData = 24, kOptImageBase = 28,
                          kOptSectionAlign = 32, kOptFileAlign = 36, kOptOsMajor = 40, kOptOsMinor = 42,
                          kOptImageMajor = 44, kOptImageMinor = 46, kOptSubsysMajor = 48,
                          kOptSubsysMinor = 50, kOptWin32Version = 52, kOptSizeOfImage = 56,
                          kOptSizeOfHeaders = 60, kOptCheckSum = 64, kOptSubsystem = 68,
                          kOptDllCharacteristics = 70, kOptStackReserve = 72, kOptLoaderFlags = 88,
                          kOptRvaCount = 92, kOptDirectories = 96;

// Offsets inside a section header (from kSecRelocations to the
// characteristics: the relocation and line-number pointers and counts).
inline constexpr uint32_t kSecName = 0, kSecVirtualSize = 8, kSecVirtualAddress = 12, kSecRawSize = 16,
                          kSecRawPointer = 20, kSecRelocations = 24, kSecCharacteristics = 36;

}  // namespace pack
