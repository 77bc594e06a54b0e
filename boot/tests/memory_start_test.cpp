// select_memory_start over device trees compiled with dtc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "boot/memory_start.h"

namespace {

// Compiles device-tree source with dtc into a blob (4-byte aligned).
std::vector<uint32_t> compile(const std::string& source) {
    char path[] = "/tmp/kelvo-dts-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs(source.c_str(), f);
    std::fclose(f);
    const std::string command = std::string("dtc -q -I dts -O dtb ") + path;
    FILE* p = popen(command.c_str(), "r");
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(p)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(pclose(p), 0) << source;
    std::remove(path);
    std::vector<uint32_t> blob((bytes.size() + 3) / 4);
    std::memcpy(blob.data(), bytes.data(), bytes.size());
    return blob;
}

std::string tree(int address_cells, int size_cells, const std::string& body) {
    return "/dts-v1/;\n/ {\n #address-cells = <" + std::to_string(address_cells) + ">;\n #size-cells = <" +
           std::to_string(size_cells) + ">;\n" + body + "\n};\n";
}

std::string memory(const std::string& name, const std::string& reg, const std::string& extra = "") {
    return " " + name + " { device_type = \"memory\"; reg = <" + reg + ">; " + extra + " };\n";
}

std::string usable(const std::string& range) {
    return " chosen { kelvo,usable-memory-range = <" + range + ">; };\n";
}

uint32_t select(const std::string& source, uint32_t guess) {
    const auto blob = compile(source);
    return select_memory_start(guess, reinterpret_cast<uintptr_t>(blob.data()));
}

struct tree_case {
    const char* what;
    std::string source;
    uint32_t guess;
    uint32_t expected;
};

TEST(SelectMemoryStart, TreeCases) {
    const tree_case cases[] = {
        {"guess inside the only range", tree(1, 1, memory("memory@80000000", "0x80000000 0x20000000")), 0x80000000,
         0x80000000},
        {"guess below: the lowest base", tree(1, 1, memory("memory@80000000", "0x80000000 0x20000000")), 0x78000000,
         0x80000000},
        {"lowest base rounded up to 2 MiB", tree(1, 1, memory("memory@80100000", "0x80100000 0x00100000")),
         0x10000000, 0x80200000},
        {"usable range clips the memory",
         tree(1, 1, usable("0x8F000000 0x01000000") + memory("memory@80000000", "0x80000000 0x20000000")),
         0x80000000, 0x8F000000},
        {"usable range overlaps nothing",
         tree(1, 1, usable("0x8F000000 0x01000000") + memory("memory@40000000", "0x40000000 0x10000000")),
         0x48000000, 0x48000000},
        {"usable range below memory: the memory's base",
         tree(1, 1, usable("0x3F000000 0x02000000") + memory("memory@40000000", "0x40000000 0x20000000")),
         0x48000000, 0x40000000},
        {"usable range of size 0", tree(1, 1, usable("0x40000000 0x0") + memory("m", "0x40000000 0x20000000")),
         0x48000000, 0x48000000},
        {"two cells: a range below 4 GiB",
         tree(2, 2, memory("memory@80000000", "0x0 0x80000000 0x0 0x40000000")), 0x10000000, 0x80000000},
        {"two cells: a range above 4 GiB is skipped", tree(2, 2, memory("memory@100000000", "0x1 0x0 0x0 0x40000000")),
         0x10000000, 0x10000000},
        {"two-cell size past 4 GiB holds the guess", tree(1, 2, memory("memory@80000000", "0x80000000 0x1 0x0")),
         0x90000000, 0x90000000},
        {"usable range above 4 GiB",
         tree(2, 2, usable("0x1 0x0 0x0 0x1000000") + memory("m", "0x0 0x40000000 0x0 0x20000000")), 0x48000000,
         0x48000000},
        {"three address cells", tree(3, 1, memory("m", "0x0 0x0 0x40000000 0x20000000")), 0x48000000, 0x48000000},
        {"zero size cells", tree(1, 0, memory("m", "0x40000000")), 0x48000000, 0x48000000},
        {"missing cell counts mean 1",
         "/dts-v1/;\n/ { memory@80000000 { device_type = \"memory\"; reg = <0x80000000 0x1000000>; }; };\n",
         0x10000000, 0x80000000},
        {"kelvo,usable-memory shorter than an entry hides reg",
         tree(1, 1, memory("m", "0x80000000 0x20000000", "kelvo,usable-memory = <0x90000000>;")), 0x10000000,
         0x10000000},
        {"kelvo,usable-memory wins over reg",
         tree(1, 1, memory("m", "0x80000000 0x20000000", "kelvo,usable-memory = <0x90000000 0x1000000>;")),
         0x10000000, 0x90000000},
        {"a reg of 12 bytes with two cells per entry: one entry",
         tree(1, 1, memory("m", "0xA0000000 0x1000000 0x80000000")), 0x10000000, 0xA0000000},
        {"zero-size entries are skipped", tree(1, 1, memory("m", "0x50000000 0x0 0xA0000000 0x1000000")), 0x10000000,
         0xA0000000},
        {"the only base is 0xFFFFFFFF", tree(1, 1, memory("m", "0xFFFFFFFF 0x1")), 0x10000000, 0x10000000},
        {"a base above the last 2 MiB boundary keeps the guess", tree(1, 1, memory("m", "0xFFF00000 0x80000")),
         0x10000000, 0x10000000},
        {"a base of 0 stays 0", tree(1, 1, memory("m", "0x0 0x1000000")), 0x40000000, 0x0},
        {"the guess in a later node ends the walk",
         tree(1, 1, memory("memory@a0000000", "0xA0000000 0x10000000") +
                        memory("memory@80000000", "0x80000000 0x10000000")),
         0x80000000, 0x80000000},
        {"the lowest of several nodes",
         tree(1, 1, memory("memory@a0000000", "0xA0000000 0x10000000") +
                        memory("memory@60000000", "0x60300000 0x10000000")),
         0x10000000, 0x60400000},
        {"nodes that are not memory are ignored",
         tree(1, 1, " uart { device_type = \"serial\"; reg = <0x1000 0x100>; };\n memory { device_type = \"memor\"; "
                    "reg = <0x2000 0x100>; };\n"),
         0x10000000, 0x10000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select(c.source, c.guess), c.expected) << c.what;
    }
}

TEST(SelectMemoryStart, NotATree) {
    EXPECT_EQ(select_memory_start(0x48000000, 0), 0x48000000u);
    const uint32_t atags[] = {0x00000005, 0x54410001, 0, 0, 0};
    EXPECT_EQ(select_memory_start(0x48000000, reinterpret_cast<uintptr_t>(atags)), 0x48000000u);
}

TEST(SelectMemoryStart, GarbageAfterTheMagicKeepsTheGuess) {
    // The magic is the only header check made here; libfdt must refuse
    // the rest without reading out of the blob.
    std::vector<uint32_t> blob(16, 0xffffffff);
    blob[0] = __builtin_bswap32(0xd00dfeed);
    blob[1] = __builtin_bswap32(64);  // totalsize
    EXPECT_EQ(select_memory_start(0x48000000, reinterpret_cast<uintptr_t>(blob.data())), 0x48000000u);
}

TEST(SelectMemoryStart, PropertyLengthThatPointsBackKeepsTheGuess) {
    // "reg" with a length of -12: libfdt's next tag after it would be the
    // property itself, and every walk of the tree would go round forever.
    auto blob = compile(tree(1, 1, memory("m", "0x80000000 0x20000000")));
    size_t value = 0;
    while (value + 1 < blob.size() &&
           !(blob[value] == __builtin_bswap32(0x80000000) && blob[value + 1] == __builtin_bswap32(0x20000000)))
        ++value;
    ASSERT_LT(value + 1, blob.size());
    blob[value - 2] = __builtin_bswap32(0xfffffff4);  // FDT_PROP, length, name offset, value
    EXPECT_EQ(select_memory_start(0x10000000, reinterpret_cast<uintptr_t>(blob.data())), 0x10000000u);
}

TEST(SelectMemoryStart, RootCellCounts) {
    auto blob = compile(tree(2, 1, ""));
    EXPECT_EQ(read_root_cell_count(blob.data(), "#address-cells"), 2u);
    EXPECT_EQ(read_root_cell_count(blob.data(), "#size-cells"), 1u);
    EXPECT_EQ(read_root_cell_count(blob.data(), "#interrupt-cells"), 1u);
    // A value shorter than a cell counts as missing; a longer one's first cell counts.
    blob = compile("/dts-v1/;\n/ { #address-cells = [02]; #size-cells = <2 7>; };\n");
    EXPECT_EQ(read_root_cell_count(blob.data(), "#address-cells"), 1u);
    EXPECT_EQ(read_root_cell_count(blob.data(), "#size-cells"), 2u);
    const uint32_t cells[] = {__builtin_bswap32(0x1), __builtin_bswap32(0x80000000)};
    EXPECT_EQ(read_cells_value(cells, 2), 0x180000000ull);
    EXPECT_EQ(read_cells_value(cells, 1), 0x1ull);
}

}  // namespace
