// select_memory_start over device trees compiled with dtc.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/memory_start.h"
#include "guarded_area.h"
#include "lib/bytes.h"

namespace {

// Compiles device-tree source with dtc into a blob (4-byte aligned).
std::vector<uint32_t> compile(const std::string& source) {
    // A writable array, because mkstemp replaces the X characters in place; the command below
    // needs the resulting name.
    char path[] = "/tmp/kelvo-dts-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs(source.c_str(), f);
    // Closing flushes the source to disk, so it has to come before dtc opens the file.
    std::fclose(f);
    // -q silences dtc's warnings. With no output file named, the blob arrives on standard output,
    // which the pipe reads.
    const std::string command = std::string("dtc -q -I dts -O dtb ") + path;
    FILE* p = popen(command.c_str(), "r");
    std::vector<uint8_t> bytes;
    // An int, so that a blob byte of 0xff stays distinct from EOF.
    int c;
    while ((c = std::fgetc(p)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    // pclose waits for dtc and gives its exit status, so source that dtc rejects is reported here
    // with its text, and the file is removed only once dtc has finished.
    EXPECT_EQ(pclose(p), 0) << source;
    std::remove(path);
    // Rounded up to whole words; the vector starts zeroed, so up to three spare bytes at the end
    // are 0.
    std::vector<uint32_t> blob((bytes.size() + 3) / 4);
    std::memcpy(blob.data(), bytes.data(), bytes.size());
    return blob;
}

// Wraps body in a root node that states both cell counts. The counts come first because dts source
// wants a node's properties ahead of its child nodes. A case that needs the counts missing writes
// its whole source itself.
std::string tree(int address_cells, int size_cells, const std::string& body) {
    return "/dts-v1/;\n/ {\n #address-cells = <" + std::to_string(address_cells) + ">;\n #size-cells = <" +
           std::to_string(size_cells) + ">;\n" + body + "\n};\n";
}

// reg is a bare list of cells, so the root's counts decide how it splits: four cells are one entry
// with counts 2 and 2, but two entries with 1 and 1. extra adds further properties to the same
// node.
std::string memory(const std::string& name, const std::string& reg, const std::string& extra = "") {
    return " " + name + " { device_type = \"memory\"; reg = <" + reg + ">; " + extra + " };\n";
}

// The range is split by the root's cell counts, just as reg is. The node is looked up by path, so
// it may stand before or after the memory nodes.
std::string usable(const std::string& range) {
    return " chosen { kelvo,usable-memory-range = <" + range + ">; };\n";
}

// blob is a named local because select_memory_start gets only an address; the storage has to
// outlive the call.
uint32_t select(const std::string& source, uint32_t guess) {
    const auto blob = compile(source);
    return select_memory_start(guess, reinterpret_cast<uintptr_t>(blob.data()));
}

// An expected value equal to guess can mean that RAM holds the guess or that the tree gave nothing
// usable; what tells which one is meant.
struct tree_case {
    const char* what;
    std::string source;
    uint32_t guess;
    uint32_t expected;
};

TEST(SelectMemoryStart, TreeCases) {
    // Some traces. Rounding: 0x80100000 - 1 = 0x800FFFFF, with the low 21 bits set 0x801FFFFF,
    // plus 1 gives 0x80200000; a base of 0 wraps down and back up to 0. Clipping: the range
    // 0x3F000000-0x41000000 and memory from 0x40000000 leave 0x40000000, and with a usable range
    // the guess is not looked for in memory. A size of 0x100000000 ends at 0x180000000, where a
    // 32-bit end would wrap to 0x80000000 and miss the guess. A base of 0xFFFFFFFF equals the
    // "none found" mark. "memor" is 6 bytes with its NUL, under the 7 required.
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
    // Address 0 means no tree and returns before any load.
    EXPECT_EQ(select_memory_start(0x48000000, 0), 0x48000000u);
    // The first word is not the tree's magic in either byte order, so the guess comes back after
    // that single load.
    const uint32_t atags[] = {0x00000005, 0x54410001, 0, 0, 0};
    EXPECT_EQ(select_memory_start(0x48000000, reinterpret_cast<uintptr_t>(atags)), 0x48000000u);
}

// The bytes of a compiled tree, exactly its totalsize.
std::vector<uint8_t> tree_bytes(const std::string& source) {
    const auto blob = compile(source);
    // compile pads to whole words; the header's totalsize cuts that padding off again, so a caller
    // can place the tree's true end against a guard page.
    std::vector<uint8_t> bytes(fdt_totalsize(blob.data()));
    std::memcpy(bytes.data(), blob.data(), bytes.size());
    return bytes;
}

// Device trees are big-endian whatever the host is, so words written by hand are converted here.
std::vector<uint8_t> be32_words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) store_be32(out.data() + 4 * i, words[i]);
    return out;
}

// A tree by hand: a version-17 header, an empty reservation block, the
// strings, then the structure block, which ends the tree at a multiple of
// 8 bytes (so that it can end right against a guard page).
std::vector<uint8_t> hand_tree(std::string strings, const std::vector<uint32_t>& structure) {
    // Taken before the padding below, since the header gives the size of the real strings only.
    const uint32_t strings_size = static_cast<uint32_t>(strings.size());
    // 40 bytes of header, then 16 for the one all-zero entry that ends the reservation block.
    const uint32_t off_strings = 40 + 16;
    const uint32_t struct_size = static_cast<uint32_t>(structure.size() * 4);
    // The padding goes behind the strings, so that the structure block stays last. With 4 bytes of
    // strings and 16 of structure: (56 + 4 + 16 + 7) / 8 * 8 = 80, less 16 and 56 leaves 8, so the
    // structure starts at 64 and the tree ends at 80. The start is always a multiple of 4, without
    // which select_memory_start would refuse the tree for its alignment alone.
    strings.resize((off_strings + strings.size() + struct_size + 7) / 8 * 8 - struct_size - off_strings);
    const uint32_t off_struct = off_strings + static_cast<uint32_t>(strings.size());
    // Ten header words, then four zero words as the reservation block's end: 56 bytes, which is
    // off_strings.
    auto t = be32_words({FDT_MAGIC, off_struct + struct_size, off_struct, off_strings, 40, 17, 16, 0, strings_size,
                         struct_size, 0, 0, 0, 0});
    t.insert(t.end(), strings.begin(), strings.end());
    const auto words = be32_words(structure);
    t.insert(t.end(), words.begin(), words.end());
    return t;
}

std::vector<uint8_t> corpus_input(const char* name) {
    // Without the variable the path is taken from the current directory.
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    std::ifstream f(std::string(source != nullptr ? source : ".") + "/boot/fuzz/corpus/memory_start/" + name,
                    std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    // Stream buffer iterators copy raw bytes; formatted ones would skip those that look like white
    // space. A file that did not open gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Trees that libfdt could be led out of, each placed as a boot loader may
// place one: its totalsize (rounded up to 8) ending right against an
// inaccessible page, so that a read past it faults. Each keeps the guess;
// the whole tree beside them is read.
TEST(SelectMemoryStart, TreesAreReadInsideTheirExtent) {
    // The sound tree from which the damaged copies are made. Each copy changes only what its row
    // is about, so a refusal can be put down to that change.
    const auto memory_tree = tree_bytes(tree(1, 1, memory("memory@80000000", "0x80000000 0x20000000")));
    auto old_version = memory_tree;
    store_be32(old_version.data() + 20, 15);  // version
    store_be32(old_version.data() + 24, 2);   // last compatible version
    auto huge = memory_tree;
    // 8 past the limit, so the size alone must cause the refusal.
    store_be32(huge.data() + 4, MEMORY_START_LARGEST_TREE + 8);
    auto short_total = memory_tree;
    // 20 is below the 28 bytes of the shortest header, and the blob is cut to match.
    store_be32(short_total.data() + 4, 20);
    short_total.resize(20);
    // A totalsize of 64 is plausible, so this tree gets past the size test; its structure offset
    // of 0xffffffff is not a multiple of 4 and stops it.
    std::vector<uint8_t> garbage(64, 0xff);
    store_be32(garbage.data(), FDT_MAGIC);
    store_be32(garbage.data() + 4, 64);
    // The fuzzer's find: four bytes of guess, then the tree, whose magic
    // the fuzzer forces.
    const auto found = corpus_input("tree_past_end");
    // A missing corpus file leaves found empty; the iterator at +4 and the store below need the
    // bytes to exist.
    ASSERT_GT(found.size(), 8u);
    std::vector<uint8_t> found_tree(found.begin() + 4, found.end());
    store_be32(found_tree.data(), FDT_MAGIC);

    // Holds bytes, not source, because dtc would not produce these trees.
    struct row {
        const char* what;
        std::vector<uint8_t> blob;
        uint32_t guess;
        uint32_t expected;
    };
    // The whole tree goes first and shows that the placement itself causes no refusal. Lengths are
    // signed: 0xfffffff7 is -9 and 0xfffffff4 is -12. A property's tag, length and name offset
    // take 12 bytes, so a length of -12 leads from the data straight back to the tag. In the -9
    // tree the structure ends after the length word, so reading the name offset would touch the
    // guard page.
    const row rows[] = {
        {"a whole tree", memory_tree, 0x10000000, 0x80000000},
        {"garbage after the magic", garbage, 0x48000000, 0x48000000},
        {"a property of length -9 whose name offset lies past totalsize",
         found_tree, load_be32(found.data()), load_be32(found.data())},
        {"a property of length -9 at the end of a sound header's structure block",
         hand_tree(std::string("reg\0", 4), {FDT_BEGIN_NODE, 0, FDT_PROP, 0xfffffff7}), 0x10000000, 0x10000000},
        {"a property of length -12: its next tag is itself, every walk loops",
         hand_tree(std::string("reg\0", 4), {FDT_BEGIN_NODE, 0, FDT_PROP, 0xfffffff4, 0, FDT_END_NODE, FDT_END}),
         0x10000000, 0x10000000},
        {"version 15: libfdt's check reads the root's name through NULL", old_version, 0x10000000, 0x10000000},
        {"a totalsize past the largest tree believed", huge, 0x10000000, 0x10000000},
        {"a totalsize shorter than any header", short_total, 0x10000000, 0x10000000},
    };
    // One area serves every row, so it is sized for the largest extent that can be asked for.
    guarded_area area(MEMORY_START_LARGEST_TREE);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const uint32_t total = load_be32(r.blob.data() + 4);
        // A totalsize of 20 gets 24 bytes. One above the limit gets 8, the magic and totalsize
        // alone, so that reading even the third header word faults.
        const size_t extent = total <= MEMORY_START_LARGEST_TREE ? (total + 7) & ~size_t{7} : 8;
        uint8_t* at = area.tail(extent);
        // Clears what the previous row left and any gap where the blob is shorter than the extent
        // it claims.
        std::memset(at, 0, extent);
        // The smaller of the two: the oversized row's blob is longer than its 8-byte extent, and a
        // blob may also be shorter than its totalsize.
        std::memcpy(at, r.blob.data(), std::min(extent, r.blob.size()));
        EXPECT_EQ(select_memory_start(r.guess, reinterpret_cast<uintptr_t>(at)), r.expected);
    }
}

TEST(SelectMemoryStart, RootCellCounts) {
    // Different counts, so that mixing up the two properties would show.
    auto blob = compile(tree(2, 1, ""));
    EXPECT_EQ(read_root_cell_count(blob.data(), "#address-cells"), 2u);
    EXPECT_EQ(read_root_cell_count(blob.data(), "#size-cells"), 1u);
    EXPECT_EQ(read_root_cell_count(blob.data(), "#interrupt-cells"), 1u);
    // A value shorter than a cell counts as missing; a longer one's first cell counts.
    blob = compile("/dts-v1/;\n/ { #address-cells = [02]; #size-cells = <2 7>; };\n");
    // [02] is a single byte, less than the 4 a cell needs, so the result is the default of 1 and
    // not 2.
    EXPECT_EQ(read_root_cell_count(blob.data(), "#address-cells"), 1u);
    EXPECT_EQ(read_root_cell_count(blob.data(), "#size-cells"), 2u);
    // Swapped on a little-endian host to give the big-endian cells that a tree holds.
    const uint32_t cells[] = {__builtin_bswap32(0x1), __builtin_bswap32(0x80000000)};
    // The first cell is the high half: 1 << 32 | 0x80000000. With a count of 1 the second cell is
    // not read.
    EXPECT_EQ(read_cells_value(cells, 2), 0x180000000ull);
    EXPECT_EQ(read_cells_value(cells, 1), 0x1ull);
}

}  // namespace
