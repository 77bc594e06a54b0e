// Files named in the load options: how names are found and cut, the
// device-path road and its fallback to the image's own volume, several
// files concatenated, and what a failure on a later file leaves behind.
#include <string.h>

#include <string>
#include <vector>

#include "fault_sweep.h"
#include "firmware_case.h"
#include "lib/bytes.h"
#include "stub_test_support.h"
#include "uefi/efi.h"
#include "uefi/file_loader.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::service;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

struct load_result {
    EFI_STATUS status;
    uint32_t address;
    uint32_t size;
};

// The image's volume and 16 MiB of memory; the load options are the test's.
void image_world(fake_efi::fake_firmware& fw) {
    fw.add_memory(0x40000000, 0x1000);
    EFI_HANDLE device = fw.create_handle();
    fw.add_volume(device);
    fw.loaded_image().DeviceHandle = device;
}

fake_efi::fake_volume& image_volume(fake_efi::fake_firmware& fw) { return *fw.volumes()[0]; }

// A second volume reached through the device-path text `text`, whose nodes
// after the volume's own are `nodes` (then the end node).
fake_efi::fake_volume& device_path_volume_nodes(fake_efi::fake_firmware& fw, const std::u16string& text,
                                                const std::vector<uint8_t>& nodes) {
    EFI_HANDLE h = fw.create_handle();
    const auto disk = fake_efi::device_path_hardware(1, {1, 2, 3, 4});
    fw.set_device_path(h, fake_efi::concat(disk, fake_efi::device_path_end()));
    auto& volume = fw.add_volume(h);
    fw.add_text_device_path(text, fake_efi::concat(fake_efi::concat(disk, nodes), fake_efi::device_path_end()));
    return volume;
}

// The same with one file path node naming `path`.
fake_efi::fake_volume& device_path_volume(fake_efi::fake_firmware& fw, const std::u16string& text,
                                          const std::u16string& path) {
    return device_path_volume_nodes(fw, text, fake_efi::device_path_file(path));
}

// Outputs hold a sentinel so that a failure can be seen to leave them alone.
load_result load(const char16_t* key = u"initrd=", uint32_t soft = 0xffffffffu, uint32_t hard = 0xffffffffu) {
    load_result r{0, 0xdeadbeef, 0xdeadbeef};
    const uint32_t key_size = static_cast<uint32_t>(std::char_traits<char16_t>::length(key) * 2);
    r.status = load_files_from_option(&fake_efi::fake_firmware::current().loaded_image(), key, key_size, soft, hard,
                                      &r.address, &r.size);
    return r;
}

std::vector<uint8_t> block_bytes(const load_result& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t{r.address});
    return std::vector<uint8_t>(p, p + r.size);
}

int open_files(fake_efi::fake_firmware& fw) {
    int n = 0;
    for (auto& v : fw.volumes()) n += v->open_files;
    return n;
}

class FileLoader : public stub_test {
protected:
    FileLoader() {
        fw.enable_all();
        image_world(fw);
    }
};

TEST_F(FileLoader, FilesAreConcatenatedInTheOrderNamed) {
    const auto a = pattern(3000, 1);
    const auto b = pattern(3000, 2);
    image_volume(fw).files[u"a.img"] = a;
    image_volume(fw).files[u"b.img"] = b;
    fw.set_load_options(u"root=/dev/vda initrd=a.img initrd=b.img quiet");
    const load_result r = load();
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.size, 6000u);
    auto expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(block_bytes(r), expected);
    // The first file got one page; the second needed two and moved both.
    EXPECT_EQ(fw.calls(service::AllocatePages), 2u);
    ASSERT_EQ(fw.allocated_pages().size(), 1u);
    EXPECT_EQ(fw.allocated_pages()[0].start, r.address);
    EXPECT_EQ(fw.allocated_pages()[0].pages, 2u);
    EXPECT_EQ(fw.allocated_pages()[0].type, EfiLoaderData);
    EXPECT_EQ(open_files(fw), 0);
    EXPECT_TRUE(fw.console_calls().empty());
    EXPECT_TRUE(fw.errors().empty());
}

TEST_F(FileLoader, SmallFilesShareTheirPages) {
    image_volume(fw).files[u"a"] = pattern(100, 1);
    image_volume(fw).files[u"b"] = pattern(200, 2);
    image_volume(fw).files[u"empty"] = {};
    fw.set_load_options(u"initrd=a initrd=empty initrd=b");
    const load_result r = load();
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.size, 300u);
    EXPECT_EQ(fw.calls(service::AllocatePages), 1u);
    EXPECT_EQ(fw.allocated_pages().size(), 1u);
}

// Where names are found and where they end, and what is then opened on the
// image's volume.
TEST(FileLoaderNames, ScanRules) {
    struct row {
        const char* what;
        std::u16string options;
        const char16_t* key;
        std::vector<std::u16string> opened;
        EFI_STATUS status;
    };
    const std::u16string x255(255, u'x');
    const std::vector<row> rows = {
        {"inside a longer word", u"mydtb=x.dtb", u"dtb=", {u"x.dtb"}, EFI_SUCCESS},
        {"key at the very end", u"root=/dev/vda dtb=", u"dtb=", {}, EFI_NOT_READY},
        {"no key", u"root=/dev/vda quiet", u"initrd=", {}, EFI_NOT_READY},
        {"letter case matters", u"INITRD=a", u"initrd=", {}, EFI_NOT_READY},
        {"slashes skipped and turned", u"initrd=//boot/ramdisk.img", u"initrd=", {u"boot\\ramdisk.img"},
         EFI_SUCCESS},
        {"ends at a NUL", std::u16string(u"initrd=a\0initrd=b", 17), u"initrd=", {u"a", u"b"}, EFI_SUCCESS},
        {"ends at a line feed", u"initrd=a\ninitrd=b", u"initrd=", {u"a", u"b"}, EFI_SUCCESS},
        {"tabs and quotes belong to the name", u"initrd=\"a\tb\"", u"initrd=", {u"\"a\tb\""}, EFI_NOT_FOUND},
        // 300 units: the first 255 are the name, the scan goes on in the
        // remaining 45.
        {"long name cut", u"initrd=" + x255 + u"initrd=c.img " + std::u16string(32, u'z'), u"initrd=",
         {x255, u"c.img"}, EFI_SUCCESS},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        image_world(fw);
        for (const char16_t* name : {u"x.dtb", u"boot\\ramdisk.img", u"a", u"b", u"c.img"}) {
            image_volume(fw).files[name] = pattern(10, 3);
        }
        image_volume(fw).files[x255] = pattern(10, 4);
        fw.set_load_options(r.options);
        const load_result result = load(r.key);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(image_volume(fw).opened, r.opened);
        if (r.status == EFI_NOT_READY) {
            EXPECT_EQ(result.address, 0u);
            EXPECT_EQ(result.size, 0u);
            EXPECT_TRUE(fw.console_calls().empty());
        }
        EXPECT_EQ(open_files(fw), 0);
        EXPECT_TRUE(fw.errors().empty());
    }
}

TEST_F(FileLoader, OnlyEmptyFilesLoadNothing) {
    image_volume(fw).files[u"empty"] = {};
    fw.set_load_options(u"initrd=empty initrd=empty");
    const load_result r = load();
    EXPECT_EQ(r.status, EFI_NOT_READY);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
    EXPECT_TRUE(fw.console_calls().empty());
}

TEST_F(FileLoader, OddOptionsSizeIgnoresTheLastByte) {
    image_volume(fw).files[u"ab"] = pattern(5, 1);
    auto bytes = utf16_bytes(u"initrd=abc");
    bytes.pop_back();  // "c" is now one byte: not a unit
    fw.set_load_options_bytes(bytes);
    EXPECT_EQ(load().status, EFI_SUCCESS);
    EXPECT_EQ(image_volume(fw).opened, std::vector<std::u16string>{u"ab"});
}

TEST_F(FileLoader, NullOutputsAreRefusedBeforeAnything) {
    uint32_t a = 0;
    EXPECT_EQ(load_files_from_option(&fw.loaded_image(), u"dtb=", 8, ~0u, ~0u, nullptr, &a), EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_files_from_option(&fw.loaded_image(), u"dtb=", 8, ~0u, ~0u, &a, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(fw.call_log().empty());
}

TEST_F(FileLoader, DevicePathLeadsToAnotherVolume) {
    auto& disk = device_path_volume(fw, u"HD(1)/dtb/x.dtb", u"\\dtb\\x.dtb");
    disk.files[u"dtb\\x.dtb"] = pattern(64, 9);
    image_volume(fw).files[u"HD(1)\\dtb\\x.dtb"] = pattern(64, 1);  // not to be used
    fw.set_load_options(u"dtb=HD(1)/dtb/x.dtb dtb=HD(1)/dtb/x.dtb");
    const load_result r = load(u"dtb=");
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.size, 128u);
    EXPECT_EQ(disk.opened, (std::vector<std::u16string>{u"\\dtb\\x.dtb", u"\\dtb\\x.dtb"}));
    EXPECT_TRUE(image_volume(fw).opened.empty());
    // Located once, then kept for every later name and call.
    EXPECT_NE(device_path_from_text_cached, nullptr);
    EXPECT_EQ(load(u"dtb=").status, EFI_SUCCESS);
    EXPECT_EQ(fw.calls(service::LocateProtocol), 1u);
    EXPECT_EQ(open_files(fw), 0);
}

TEST_F(FileLoader, DevicePathToAVolumeWithoutAFileIsAnError) {
    EFI_HANDLE h = fw.create_handle();
    const auto disk = fake_efi::device_path_hardware(1, {7});
    fw.set_device_path(h, fake_efi::concat(disk, fake_efi::device_path_end()));
    fw.add_volume(h);
    fw.add_text_device_path(u"HD(7)", fake_efi::concat(disk, fake_efi::device_path_end()));
    image_volume(fw).files[u"HD(7)"] = pattern(4, 1);
    fw.set_load_options(u"dtb=HD(7)");
    const load_result r = load(u"dtb=");
    EXPECT_EQ(r.status, EFI_LOAD_ERROR);
    EXPECT_EQ(r.address, 0xdeadbeefu);
    EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\r\n");
    EXPECT_TRUE(image_volume(fw).opened.empty());
}

// The roads that end on the image's own volume, and the name used there.
TEST(FileLoaderFallback, ToTheImageVolume) {
    struct row {
        const char* what;
        bool text_protocol;
        bool on_file_system;
        EFI_STATUS open_volume_fault;
        EFI_STATUS status;
        std::u16string opened_on_image;
        std::string console;
    };
    const row rows[] = {
        {"no device-path-from-text protocol", false, false, 0, EFI_SUCCESS, u"p\\q", ""},
        {"path on no file system", true, false, 0, EFI_SUCCESS, u"p\\q", ""},
        {"its volume cannot be opened (not found)", true, true, EFI_NOT_FOUND, EFI_SUCCESS, u"\\f",
         "EFI stub: ERROR: Failed to open volume\r\n"},
        {"its volume cannot be opened (unsupported)", true, true, EFI_UNSUPPORTED, EFI_SUCCESS, u"\\f",
         "EFI stub: ERROR: Failed to open volume\r\n"},
        {"its volume fails otherwise", true, true, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, u"",
         "EFI stub: ERROR: Failed to open volume\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        image_world(fw);
        if (r.on_file_system) {
            device_path_volume(fw, u"p/q", u"\\f").files[u"f"] = pattern(8, 1);
        } else if (r.text_protocol) {
            fw.add_text_device_path(u"p/q", fake_efi::concat(fake_efi::device_path_hardware(1, {9}),
                                                             fake_efi::device_path_end()));
        }
        if (r.open_volume_fault != 0) fw.fail_once(service::fs_open_volume, r.open_volume_fault, 1);
        image_volume(fw).files[u"p\\q"] = pattern(8, 2);
        image_volume(fw).files[u"f"] = pattern(8, 3);
        fw.set_load_options(u"initrd=p/q");
        const load_result result = load();
        EXPECT_EQ(result.status, r.status);
        if (r.opened_on_image.empty()) {
            EXPECT_TRUE(image_volume(fw).opened.empty());
        } else {
            EXPECT_EQ(image_volume(fw).opened, std::vector<std::u16string>{r.opened_on_image});
        }
        EXPECT_EQ(fw.console_text(), r.console);
        // A failed lookup leaves nothing cached, so the next name tries again.
        EXPECT_EQ(device_path_from_text_cached != nullptr, r.text_protocol);
        EXPECT_EQ(open_files(fw), 0);
    }
}

// A file-path node whose text lacks its NUL, or is longer than a name may
// be: the name is cut to whole units (at most 255) and ends there, whatever
// the longer device-path text it replaces held after it.
TEST(FileLoaderNames, FilePathNodeWithoutItsNulStaysTerminated) {
    for (size_t units : {300u, 4u}) {
        SCOPED_TRACE(units);
        firmware_case fresh;
        auto& fw = fresh.fw;
        image_world(fw);
        EFI_HANDLE h = fw.create_handle();
        const auto disk = fake_efi::device_path_hardware(1, {5});
        fw.set_device_path(h, fake_efi::concat(disk, fake_efi::device_path_end()));
        auto& volume = fw.add_volume(h);
        auto file_node = fake_efi::device_path_file(std::u16string(units, u'n'));
        file_node.resize(file_node.size() - 2);  // drop the NUL
        store_le16(&file_node[2], static_cast<uint16_t>(file_node.size()));
        const std::u16string text = u"HD(5)/a/rather/long/device/path/text";
        fw.add_text_device_path(text, fake_efi::concat(fake_efi::concat(disk, file_node), fake_efi::device_path_end()));
        const std::u16string name(std::min<size_t>(units, 255), u'n');
        volume.files[name] = pattern(3, 1);
        fw.set_load_options(u"initrd=" + text);
        EXPECT_EQ(load().status, EFI_SUCCESS);
        EXPECT_EQ(volume.opened, std::vector<std::u16string>{name});
    }
}

// The text form of a device path gives one file path node per part of the
// path ("HD(1)/boot/x.dtb"): the parts are joined into one path on the
// volume, and a node of another kind after them is refused.
TEST(FileLoaderDevicePath, FilePathNodesAreJoined) {
    using fake_efi::device_path_file;
    struct row {
        const char* what;
        std::vector<std::u16string> parts;
        std::u16string opened;  // empty: nothing opened
        EFI_STATUS status;
        std::string console;
    };
    const std::u16string a200(200, u'a'), b200(200, u'b');
    const std::vector<row> rows = {
        {"one node", {u"\\boot\\x.dtb"}, u"\\boot\\x.dtb", EFI_SUCCESS, ""},
        {"one node per part", {u"boot", u"x.dtb"}, u"boot\\x.dtb", EFI_SUCCESS, ""},
        {"a leading backslash kept", {u"\\boot", u"x.dtb"}, u"\\boot\\x.dtb", EFI_SUCCESS, ""},
        {"no second separator", {u"boot\\", u"x.dtb"}, u"boot\\x.dtb", EFI_SUCCESS, ""},
        {"no second separator after the part", {u"boot", u"\\x.dtb"}, u"boot\\x.dtb", EFI_SUCCESS, ""},
        {"slashes become backslashes", {u"boot/", u"x.dtb"}, u"boot\\x.dtb", EFI_SUCCESS, ""},
        {"empty parts add nothing", {u"", u"boot", u"", u"x.dtb"}, u"boot\\x.dtb", EFI_SUCCESS, ""},
        {"three parts", {u"a", u"b", u"c"}, u"a\\b\\c", EFI_SUCCESS, ""},
        // 200 + 1 + 200 units: cut after 255, the name still terminated.
        {"a path longer than a name is cut", {a200, b200}, a200 + u"\\" + std::u16string(54, u'b'), EFI_SUCCESS,
         ""},
        {"a directory", {u"boot"}, u"boot", EFI_NOT_FOUND,
         "EFI stub: ERROR: Failed to open file: boot (a directory)\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        image_world(fw);
        std::vector<uint8_t> nodes;
        for (const auto& part : r.parts) nodes = fake_efi::concat(nodes, device_path_file(part));
        auto& disk = device_path_volume_nodes(fw, u"HD(1)/path", nodes);
        for (const char16_t* file : {u"boot\\x.dtb", u"a\\b\\c"}) disk.files[file] = pattern(40, 5);
        if (r.opened.size() > 200) disk.files[r.opened] = pattern(40, 5);
        fw.set_load_options(u"dtb=HD(1)/path");
        const load_result result = load(u"dtb=");
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(disk.opened, std::vector<std::u16string>{r.opened});
        if (result.status == EFI_SUCCESS) EXPECT_EQ(block_bytes(result), pattern(40, 5));
        EXPECT_EQ(fw.console_text(), r.console);
        EXPECT_TRUE(image_volume(fw).opened.empty());
        EXPECT_EQ(open_files(fw), 0);
        EXPECT_TRUE(fw.errors().empty());
    }
}

TEST_F(FileLoader, DevicePathWithANodeAfterTheFileIsAnError) {
    auto& disk = device_path_volume_nodes(
        fw, u"HD(1)/x.dtb/Pci(1)",
        fake_efi::concat(fake_efi::device_path_file(u"x.dtb"), fake_efi::device_path_hardware(1, {1})));
    disk.files[u"x.dtb"] = pattern(4, 1);
    image_volume(fw).files[u"HD(1)\\x.dtb\\Pci(1)"] = pattern(4, 1);
    fw.set_load_options(u"dtb=HD(1)/x.dtb/Pci(1)");
    const load_result r = load(u"dtb=");
    EXPECT_EQ(r.status, EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Unexpected device path node type: (1, 1)\r\n");
    EXPECT_TRUE(disk.opened.empty());
    EXPECT_TRUE(image_volume(fw).opened.empty());
}

// A directory named where a file is expected fails like a file that cannot
// be opened: its line, EFI_NOT_FOUND, nothing read from it, and what the
// call loaded before it released.
TEST(FileLoaderFailures, DirectoriesAreNoFiles) {
    struct row {
        const char* what;
        std::u16string options;
        std::string named;
    };
    const std::vector<row> rows = {
        {"a subdirectory", u"initrd=boot", "boot"},
        {"with a trailing slash", u"initrd=/boot/ quiet", "boot\\"},
        {"an empty directory", u"initrd=empty", "empty"},
        {"a nested directory", u"initrd=boot/nested", "boot\\nested"},
        {"the root, by an empty name", u"initrd= quiet", ""},
        {"after a file that loaded", u"initrd=a.img initrd=boot", "boot"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        image_world(fw);
        auto& volume = image_volume(fw);
        volume.files[u"a.img"] = pattern(5000, 1);
        volume.files[u"boot\\ramdisk.img"] = pattern(10, 2);
        volume.files[u"boot\\nested\\x"] = pattern(10, 3);
        volume.directories.insert(u"empty");
        fw.set_load_options(r.options);
        const load_result result = load();
        EXPECT_EQ(result.status, EFI_NOT_FOUND);
        EXPECT_EQ(result.address, 0xdeadbeefu);
        EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to open file: " + r.named + " (a directory)\r\n");
        // A file before it was read whole; nothing of the directory is.
        EXPECT_EQ(fw.calls(service::file_read), r.options.find(u"a.img") != std::u16string::npos ? 1u : 0u);
        EXPECT_TRUE(fw.allocated_pages().empty());
        EXPECT_EQ(open_files(fw), 0);
        EXPECT_TRUE(fw.errors().empty());
    }
}

TEST_F(FileLoader, SoftLimitFirstThenHardLimit) {
    image_volume(fw).files[u"a"] = pattern(10, 1);
    fw.set_load_options(u"initrd=a");
    // Nothing lies below the soft limit: the hard limit is tried after
    // EFI_OUT_OF_RESOURCES.
    EXPECT_EQ(load(u"initrd=", 0x3fffffff, 0xffffffff).status, EFI_SUCCESS);
    EXPECT_EQ(fw.calls(service::AllocatePages), 2u);
    // A soft limit not below the hard one is not tried at all.
    EXPECT_EQ(load(u"initrd=", 0xffffffff, 0x3fffffff).status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.calls(service::AllocatePages), 3u);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
}

// A failure on the second of two files: its line and status, the pages of
// the first file released, the outputs untouched, every file closed.
TEST(FileLoaderFailures, OnTheSecondFile) {
    struct row {
        const char* what;
        service which;
        EFI_STATUS injected;
        EFI_STATUS status;
        const char* line;
    };
    const row rows[] = {
        {"fs protocol", service::HandleProtocol, EFI_UNSUPPORTED, EFI_UNSUPPORTED, "Failed to handle fs_proto"},
        {"volume", service::fs_open_volume, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, "Failed to open volume"},
        {"open", service::file_open, EFI_NOT_FOUND, EFI_NOT_FOUND, "Failed to open file: b.img"},
        {"info", service::file_get_info, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL, "Failed to get file info"},
        {"pages", service::AllocatePages, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         "Failed to allocate memory for files"},
        {"read", service::file_read, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, "Failed to read file"},
        // Success with nothing delivered before the end: the file is shorter
        // than its size said.
        {"short read", service::count, 0, EFI_END_OF_FILE, "Failed to read file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        image_world(fw);
        image_volume(fw).files[u"a.img"] = pattern(5000, 1);
        image_volume(fw).files[u"b.img"] = pattern(5000, 2);
        fw.set_load_options(u"initrd=a.img initrd=b.img");
        if (r.which == service::count) {
            fw.on_call(service::file_read, [&](unsigned n) { image_volume(fw).max_read = n >= 2 ? 0 : SIZE_MAX; });
        } else {
            fw.fail_once(r.which, r.injected, 2);
        }
        const load_result result = load();
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.address, 0xdeadbeefu);
        EXPECT_EQ(result.size, 0xdeadbeefu);
        EXPECT_EQ(fw.console_text(), std::string("EFI stub: ERROR: ") + r.line + "\r\n");
        EXPECT_TRUE(fw.allocated_pages().empty());
        EXPECT_EQ(open_files(fw), 0);
        EXPECT_TRUE(fw.errors().empty());
    }
}

// Every firmware call of a load of two files, one through a device path and
// one from the image's volume, failing in turn: the call either still
// succeeds with both files, or fails with the pages released, the outputs
// untouched and every file closed.
TEST(FileLoaderFailures, EveryFirmwareCall) {
    const auto a = pattern(5000, 1);
    const auto b = pattern(3000, 2);
    load_result result{};
    sweep_faults(
        [&](fake_efi::fake_firmware& fw) {
            image_world(fw);
            device_path_volume(fw, u"HD(1)/a", u"\\a").files[u"a"] = a;
            image_volume(fw).files[u"b"] = b;
            image_volume(fw).files[u"\\a"] = a;  // for the fallback after a failed device-path road
            fw.set_load_options(u"initrd=HD(1)/a initrd=b");
        },
        [&](fake_efi::fake_firmware&) { result = load(); },
        [&](fake_efi::fake_firmware& fw, const std::optional<fault_point>& fault) {
            // A failed Close, FreePages or FreePool is the firmware's loss,
            // not a leak. The device path that the text became is a pool
            // block of the call's: given back whatever the road.
            if (!fault || fault->which != service::file_close) EXPECT_EQ(open_files(fw), 0);
            const bool pages_kept = fault && fault->which == service::FreePages;
            if (!fault || fault->which != service::FreePool) EXPECT_TRUE(fw.outstanding_pools().empty());
            EXPECT_TRUE(fw.errors().empty());
            if (result.status == EFI_SUCCESS) {
                EXPECT_EQ(result.size, 8000u);
                auto expected = a;
                expected.insert(expected.end(), b.begin(), b.end());
                EXPECT_EQ(block_bytes(result), expected);
                if (!pages_kept) EXPECT_EQ(fw.allocated_pages().size(), 1u);
            } else {
                EXPECT_EQ(result.address, 0xdeadbeefu);
                if (!pages_kept) EXPECT_TRUE(fw.allocated_pages().empty());
            }
        });
}

// A volume of the test's own whose files report any size, for totals that
// reach 4 GiB without the bytes.
struct sized_volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    EFI_FILE_PROTOCOL root;
    EFI_FILE_PROTOCOL file;
    std::vector<uint64_t> sizes;  // of the files, in the order opened
    unsigned opened = 0;
    int open_files = 0;
    unsigned reads = 0;
    UINTN read_count_bonus = 0;  // a Read reports this many bytes more than asked
};
sized_volume* g_sized = nullptr;

EFI_STATUS EFIAPI sized_open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** root) {
    ++g_sized->open_files;
    *root = &g_sized->root;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI sized_open(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL** file, CHAR16*, UINT64, UINT64) {
    ++g_sized->open_files;
    ++g_sized->opened;
    *file = &g_sized->file;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI sized_close(EFI_FILE_PROTOCOL*) {
    --g_sized->open_files;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI sized_get_info(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN* size, VOID* buffer) {
    EFI_FILE_INFO info{};
    info.Size = EFI_FILE_INFO_FIXED_SIZE + 2;
    info.FileSize = g_sized->sizes.at(g_sized->opened - 1);
    memcpy(buffer, &info, EFI_FILE_INFO_FIXED_SIZE);
    memset(static_cast<uint8_t*>(buffer) + EFI_FILE_INFO_FIXED_SIZE, 0, 2);
    *size = EFI_FILE_INFO_FIXED_SIZE + 2;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI sized_read(EFI_FILE_PROTOCOL*, UINTN* size, VOID* buffer) {
    ++g_sized->reads;
    memset(buffer, 0x5a, *size);
    *size += g_sized->read_count_bonus;
    return EFI_SUCCESS;
}

// Installs `volume` as the image's own volume, its files the given sizes.
void install_sized_volume(fake_efi::fake_firmware& fw, sized_volume& volume, std::vector<uint64_t> sizes) {
    g_sized = &volume;
    volume.protocol.OpenVolume = sized_open_volume;
    for (EFI_FILE_PROTOCOL* f : {&volume.root, &volume.file}) {
        f->Open = sized_open;
        f->Close = sized_close;
        f->GetInfo = sized_get_info;
        f->Read = sized_read;
    }
    volume.sizes = std::move(sizes);
    EFI_HANDLE device = fw.create_handle();
    fw.install_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &volume.protocol);
    fw.loaded_image().DeviceHandle = device;
}

TEST(FileLoaderSizes, TotalsOf4GiBFailBeforeAnyRead) {
    struct row {
        const char* what;
        std::vector<uint64_t> sizes;
        unsigned reads;
    };
    const row rows[] = {
        {"one file of 4 GiB", {0x100000000ull}, 0},
        {"one file above 4 GiB", {0x100000010ull}, 0},
        {"two files adding up to 4 GiB", {0x1000, 0xfffff000ull}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        auto& fw = fresh.fw;
        fw.add_memory(0x40000000, 0x100);
        sized_volume volume{};
        install_sized_volume(fw, volume, r.sizes);
        fw.set_load_options(r.sizes.size() == 1 ? u"initrd=big" : u"initrd=small initrd=big");
        const load_result result = load();
        EXPECT_EQ(result.status, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
        EXPECT_EQ(volume.reads, r.reads);
        EXPECT_EQ(volume.open_files, 0);
        EXPECT_TRUE(fw.allocated_pages().empty());
        g_sized = nullptr;
    }
}

TEST(FileLoaderSizes, ReadReportingMoreThanAskedFails) {
    firmware_case fresh;
    auto& fw = fresh.fw;
    fw.add_memory(0x40000000, 0x100);
    sized_volume volume{};
    install_sized_volume(fw, volume, {100});
    volume.read_count_bonus = 0x10000;
    fw.set_load_options(u"initrd=x");
    const load_result result = load();
    EXPECT_EQ(result.status, EFI_DEVICE_ERROR);
    EXPECT_EQ(volume.reads, 1u);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to read file\r\n");
    EXPECT_TRUE(fw.allocated_pages().empty());
    g_sized = nullptr;
}

}  // namespace
