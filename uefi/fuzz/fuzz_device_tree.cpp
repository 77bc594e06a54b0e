// Fuzzes the stub's device-tree road, build_fdt_and_exit_firmware run as the
// main sequence runs it, over any tree from either source, through the fake
// firmware. The first input byte picks the source (bit 0 set: the file of
// "dtb=", else the firmware's table) and whether the command line is empty
// (bit 1); the rest is the tree, its magic forced so that every input reaches
// libfdt.
//
// Nothing may be read past a tree's extent:
// - The firmware's tree is known only by its totalsize: it lies in a buffer
//   of that size (of the two header words alone when totalsize is smaller),
//   rounded up to 8 for libfdt's alignment, ending against a guard page.
// - A file is read into whole pages from the top of RAM down: its pages end
//   against a guard page (up to a page less 1 byte past the file's end goes
//   unguarded).
// Every run ends in the hand-over, with a tree for the kernel that libfdt
// can read whole, or in EFI_LOAD_ERROR with everything but the processor
// record released; the firmware is never misused.
#include <libfdt.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "cpu_registers_host.h"
#include "guarded_area.h"
#include "lib/bytes.h"
#include "lib/device_tree_check.h"
#include "road_world.h"
#include "uefi/cpu_state.h"
#include "uefi/device_tree.h"
#include "uefi/file_loader.h"
#include "uefi/stub_globals.h"

namespace {

constexpr uint32_t kKernel = 0x40008000;
// Room for a firmware tree: past the 2 MiB block, so that a tree too large
// to copy reaches the copy.
constexpr size_t kLargestFirmwareTree = DEVICE_TREE_BLOCK_SIZE + 0x10000;
constexpr size_t kHeaderWords = 8;  // the magic and totalsize

// An inaccessible page right above the road's RAM, where a file's pages end.
void guard_above_ram() {
    static bool done = false;
    if (done) return;
    const uintptr_t end = ROAD_RAM_START + uintptr_t{ROAD_RAM_PAGES} * EFI_PAGE_SIZE;
    void* want = reinterpret_cast<void*>(end);
    if (mmap(want, EFI_PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != want) {
        abort();
    }
    done = true;
}

void reset_stub_state(fake_efi::fake_firmware* fw) {
    stub_system_table = fw == nullptr ? nullptr : fw->system_table();
    stub_log_level = 7;
    novamap_flag = 0;
    disable_early_pci_dma_flag = 0;
    device_path_from_text_cached = nullptr;
    cpu_state_record_ptr = nullptr;
    host_cpu_registers_reset();
    host_handover = {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static guarded_area area(kLargestFirmwareTree);
    guard_above_ram();
    if (size < 1 + kHeaderWords) return 0;
    const bool from_file = (data[0] & 1) != 0;
    const bool empty_line = (data[0] & 2) != 0;
    std::vector<uint8_t> tree(data + 1, data + size);
    store_be32(tree.data(), FDT_MAGIC);
    const uint32_t total_size = load_be32(tree.data() + 4);
    if (!from_file && total_size > kLargestFirmwareTree) return 0;  // more than the buffer holds

    fake_efi::fake_firmware fw;
    fw.enable_all();
    reset_stub_state(&fw);
    road_world world;
    std::string line = empty_line ? "" : "console=ttyAMA0";
    if (from_file) line = "dtb=board.dtb " + line;
    world.build(fw, std::u16string(line.begin(), line.end()));
    if (from_file) {
        world.volume->files[u"board.dtb"] = tree;
    } else {
        size_t extent = total_size >= kHeaderWords ? total_size : kHeaderWords;
        extent = (extent + 7) & ~size_t{7};
        uint8_t* at = area.tail(extent);
        memset(at, 0, extent);
        memcpy(at, tree.data(), tree.size() < extent ? tree.size() : extent);
        fw.install_config_table(EFI_DTB_TABLE_GUID, at);
    }
    if (check_cpu_and_record_state() != EFI_SUCCESS) abort();

    bool handed_over = false;
    EFI_STATUS status = EFI_SUCCESS;
    try {
        status = build_fdt_and_exit_firmware(fw.image_handle(), &fw.loaded_image(), kKernel, line.c_str());
    } catch (const host_handover_taken&) {
        handed_over = true;
    }
    if (!fw.errors().empty()) abort();
    if (handed_over) {
        // The kernel's tree is whole, and r2 is its packed size.
        const void* handed = host_handover.device_tree;
        if (!device_tree_is_whole(handed, host_handover.tree_size)) abort();
        if (fdt_totalsize(handed) != host_handover.tree_size) abort();
    } else {
        if (status != EFI_LOAD_ERROR) abort();
        if (!fw.allocated_pages().empty()) abort();
        if (fw.outstanding_pools().size() != 1) abort();  // the processor record
    }
    reset_stub_state(nullptr);
    return 0;
}
