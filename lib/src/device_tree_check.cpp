// device_tree_is_whole: libfdt's own validation of a whole tree, with the
// guards that the libfdt the image is built with (1.6.1) needs around it.
//
// fdt_check_full walks every tag of the structure block and every name in
// the strings block, so libfdt's read-only calls stay inside a tree that
// passes it. Before that walk is safe, three of its own faults are kept out:
// - A property length of -12 makes fdt_next_tag hand back the offset it was
//   given: the check, and every later walk, goes round forever.
// - fdt_next_tag checks a property's bytes against the structure block by
//   the length it states. A negative length shrinks that range below the
//   12-byte property header, and the name offset is then read past the
//   block's end (past the tree's end when the block ends it).
// - For a tree older than version 16, or at an address that is not 8-byte
//   aligned, fdt_get_name fails on the root node, and fdt_check_full reads
//   the name through the NULL it gets.
#include "lib/device_tree_check.h"

#include <libfdt.h>

#include "lib/bytes.h"

namespace {

// The first version whose layout libfdt's copying handles (fdt_open_into
// refuses older ones too).
constexpr uint32_t kOldestVersion = 16;

// The chain of tags from the start of the structure block moves forward
// to its end, and no property on it has a negative length. fdt_next_tag
// has checked a property's bytes, [offset, offset + 12 + length), against
// the block, its tag and length words first: a length that is not negative
// keeps the whole 12-byte header inside, and moves the chain at least 12
// bytes on (every other tag at least 4; the test of that is kept so that no
// loop rests on reading libfdt's code). Runs on a checked header.
bool tags_sound(const void* tree) {
    const uint8_t* structure = static_cast<const uint8_t*>(tree) + fdt_off_dt_struct(tree);
    int offset = 0;
    for (;;) {
        int next = 0;
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        if (tag == FDT_END) return true;  // a broken end is fdt_check_full's to refuse
        if (tag == FDT_PROP && static_cast<int32_t>(load_be32(structure + offset + FDT_TAGSIZE)) < 0) return false;
        if (next <= offset) return false;
        offset = next;
    }
}

}  // namespace

bool device_tree_is_whole(const void* tree, uint32_t size) {
    if ((reinterpret_cast<uintptr_t>(tree) & 7) != 0) return false;
    if (size < FDT_V1_SIZE) return false;
    const uint32_t total_size = fdt_totalsize(tree);
    if (total_size < FDT_V1_SIZE || total_size > size) return false;
    // fdt_check_header reads past the first 28 bytes only as far as the
    // header's version says, once that lies inside totalsize.
    if (fdt_check_header(tree) != 0) return false;
    if (fdt_version(tree) < kOldestVersion) return false;
    if (!tags_sound(tree)) return false;
    return fdt_check_full(tree, total_size) == 0;
}
