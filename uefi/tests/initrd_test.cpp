// The initial RAM disk: the media device path road (measured) before the
// "initrd=" road (not), the published table, and what every failure frees
// and says.
#include "uefi/initrd.h"

#include <string.h>

#include <string>
#include <vector>

#include "fault_sweep.h"
#include "firmware_case.h"
#include "stub_test_support.h"
#include "uefi/byte_order.h"
#include "uefi/efi.h"
#include "uefi/stub_globals.h"

namespace {

using fake_efi::fake_firmware;
using fake_efi::service;
using bytes = std::vector<uint8_t>;

// RAM runs from 0x40000000 to 0x43ffffff: 0x4000 pages of 4096 bytes.
constexpr uint32_t ram_base = 0x40000000;
constexpr uint32_t ram_pages = 0x4000;  // 64 MiB
// The last address a disk may occupy, not the first one past it. It closes the lower 32 MiB, so
// free RAM remains above it and an allocation that ignored the limit would have somewhere wrong to
// land.
constexpr uint32_t hard_limit = 0x41ffffff;

const std::string media_line = "EFI stub: Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path\r\n";
const std::string measured_line = "EFI stub: Measured initrd data into PCR 9\r\n";
const std::string files_line = "EFI stub: Loaded initrd from command line option\r\n";
// The tests compare whole console texts, so the trailing "\r\n" counts. With an eight-digit status
// the line has 52 characters and a terminator, which fits the 80-byte buffer.
std::string failed_line(EFI_STATUS status) {
    char line[80];
    snprintf(line, sizeof line, "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", status);
    return line;
}

// Contents that show misplaced bytes: the step of 7 is odd, so no value repeats within 256 bytes
// and a shift by a few bytes cannot compare equal. Seed 1 gives 1, 8, 15 and so on, modulo 256. A
// different seed per disk keeps them apart.
bytes pattern(size_t n, uint8_t seed) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Built from the GUID with the fake's helpers, independently of the constant
// initrd_media_device_path, so that comparing the two means something.
bytes media_path() {
    return fake_efi::concat(fake_efi::device_path_vendor_media(KELVO_EFI_INITRD_MEDIA_GUID),
                            fake_efi::device_path_end());
}

// RAM with a hole at the top (above the hard limit), the image's volume
// with "initrd=" files, and optionally the LoadFile2 road.
struct initrd_firmware {
    // Stays null unless the constructor got media = true; a test that touches it must have asked
    // for the media road.
    fake_efi::fake_load_file2* load_file = nullptr;
    fake_efi::fake_volume* volume = nullptr;

    // The files are set up even with media = true, so a test can see which road was preferred and
    // what a fallback finds. The default option holds one backslash, as the literal escapes it.
    initrd_firmware(fake_firmware& fw, bool media, const std::u16string& options = u"initrd=\\a.img") {
        fw.add_memory(ram_base, ram_pages);
        EFI_HANDLE device = fw.create_handle();
        // The files road starts from the image's device handle, so the volume must sit on this
        // same handle. NothingToLoadIsNoError points it at a bare handle to take the file system
        // away.
        fw.loaded_image().DeviceHandle = device;
        volume = &fw.add_volume(device);
        // The sizes 3000, 5000 and 6000, and the sum 8000 of the two files, all differ, so the
        // published size alone tells which source was used.
        volume->files[u"a.img"] = pattern(3000, 1);
        volume->files[u"b.img"] = pattern(5000, 2);
        fw.set_load_options(options);
        if (media) load_file = &fw.add_load_file2(media_path(), pattern(6000, 3));
    }
};

struct published {
    uint32_t base, size;
};

// The installed table, after checking its pool.
published table_of(fake_firmware& fw) {
    auto* t = static_cast<const uint8_t*>(fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID));
    EXPECT_NE(t, nullptr);
    // EXPECT_NE records the failure but does not return, so this check keeps the loads below from
    // reading through null. The caller then sees base 0 and size 0.
    if (t == nullptr) return {};
    bool pooled = false;
    for (const auto& p : fw.outstanding_pools()) {
        // The table must be the start of a pool of exactly its own size and of type EfiLoaderData;
        // a pointer into a larger allocation would not match.
        if (p.address == t) pooled = p.type == EfiLoaderData && p.size == INITRD_TABLE_SIZE;
    }
    EXPECT_TRUE(pooled);
    // The table is two little-endian 32-bit words: the base at offset 0, the size at offset 4.
    return {load_le32(t), load_le32(t + 4)};
}

// Reads the fake's RAM directly: its 32-bit addresses are real addresses in the test process. The
// result is a copy, and a size of 0 gives an empty vector.
bytes memory_at(uint32_t base, uint32_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t{base});
    return bytes(p, p + size);
}

// Adds up the pages still allocated and checks on the way that each range obeys the limit and has
// the loader data type.
uint32_t hard_limit_pages_used(fake_firmware& fw) {
    uint32_t n = 0;
    for (const auto& r : fw.allocated_pages()) {
        // Compares the last byte of the range, since the limit is inclusive: two pages at
        // 0x41ffe000 end at 0x41ffffff and still pass.
        EXPECT_LE(r.start + r.pages * EFI_PAGE_SIZE - 1, hard_limit);
        EXPECT_EQ(r.type, EfiLoaderData);
        n += static_cast<uint32_t>(r.pages);
    }
    return n;
}

// Both roads could deliver a disk here, so the flag alone explains that neither is tried. Skipping
// counts as success, without a line on the console.
TEST(Initrd, NoinitrdLooksNothingUp) {
    firmware_case c;
    initrd_firmware setup(c.fw, true);
    noinitrd_flag = 1;
    EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), EFI_SUCCESS);
    EXPECT_EQ(c.fw.calls(service::LocateDevicePath), 0u);
    EXPECT_EQ(c.fw.calls(service::fs_open_volume), 0u);
    EXPECT_EQ(c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
    EXPECT_TRUE(c.fw.console_calls().empty());
}

TEST(Initrd, MediaPathWinsAndIsMeasured) {
    firmware_case c;
    initrd_firmware setup(c.fw, true);
    auto& tcg2 = c.fw.add_tcg2();
    initrd_publication out{};
    // The other limit is wide open at 0xffffffff, so the page check below shows that hard_limit is
    // obeyed on its own account.
    EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, &out), EFI_SUCCESS);

    published t = table_of(c.fw);
    EXPECT_EQ(out.table, c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID));
    EXPECT_EQ(out.base, t.base);
    // Equal to the table's size here because the load delivered what the probe announced. The
    // record must still describe the allocation when fewer bytes arrive, as the withdraw tests
    // check.
    EXPECT_EQ(out.pages_bytes, 6000u);
    EXPECT_EQ(t.size, 6000u);
    EXPECT_EQ(memory_at(t.base, t.size), setup.load_file->data);
    // 6000 bytes round up to two pages of 4096.
    EXPECT_EQ(hard_limit_pages_used(c.fw), 2u);
    EXPECT_EQ(c.fw.console_text(), media_line + measured_line);
    // The "initrd=" files are not read at all.
    EXPECT_EQ(c.fw.calls(service::fs_open_volume), 0u);
    // Both LoadFile calls got the rest of the path: the end node.
    ASSERT_EQ(setup.load_file->file_paths.size(), 2u);
    // Index 1 is the second call, which loads the data; the first one asks for the size.
    EXPECT_EQ(setup.load_file->file_paths[1]->Type, END_DEVICE_PATH_TYPE);
    // Measured: the disk's bytes, event 0 (its record is pinned by the
    // measurement tests).
    ASSERT_EQ(tcg2.events.size(), 1u);
    EXPECT_EQ(tcg2.events[0].data_address, t.base);
    EXPECT_EQ(tcg2.events[0].data, setup.load_file->data);
    // Offset 18 lies behind the 4-byte size and the 14-byte header of the event; the identifier
    // there tells the disk's event from that of the load options.
    EXPECT_EQ(load_le32(&tcg2.events[0].event[18]), 0x8f3b22ecu);
}

TEST(Initrd, MediaPathBytesMatchTheDevicePathFormat) {
    // The constant is compared through its end node, so its declared size is pinned along with its
    // bytes.
    EXPECT_EQ(bytes(initrd_media_device_path, initrd_media_device_path + INITRD_MEDIA_DEVICE_PATH_SIZE), media_path());
}

// Two reasons for a missing measurement: no TPM protocol at all, or a protocol but no bytes to
// hash. Neither disturbs publication.
TEST(Initrd, MediaPathWithoutMeasurementOrWithEmptyDisk) {
    for (bool empty : {false, true}) {
        firmware_case c;
        initrd_firmware setup(c.fw, true);
        if (empty) {
            c.fw.add_tcg2();
            // The disk is empty by the time the real call comes.
            c.fw.on_call(service::load_file2_load_file, [&](unsigned n) {
                // The first call is the size probe and still sees 6000 bytes, so pages are
                // allocated before the disk turns out empty.
                if (n == 2) setup.load_file->data.clear();
            });
        }
        EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), EFI_SUCCESS);
        // An empty disk on the media road still gets a table, with size 0. On the files road an
        // empty file publishes nothing, see NothingToLoadIsNoError.
        EXPECT_EQ(table_of(c.fw).size, empty ? 0u : 6000u);
        EXPECT_EQ(c.fw.console_text(), media_line);  // no "Measured" line either way
        EXPECT_EQ(c.fw.calls(service::tcg2_hash_log_extend_event), 0u);
    }
}

TEST(Initrd, FilesRoadConcatenatesAndIsNotMeasured) {
    firmware_case c;
    // One name uses a backslash and the other a slash; both must resolve to files stored without a
    // leading separator.
    initrd_firmware setup(c.fw, false, u"initrd=\\a.img initrd=/b.img");
    auto& tcg2 = c.fw.add_tcg2();
    EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), EFI_SUCCESS);
    published t = table_of(c.fw);
    // The expected disk follows command line order: a.img fills bytes 0 to 2999 and b.img bytes
    // 3000 to 7999, with no padding between them.
    bytes want = setup.volume->files[u"a.img"];
    const bytes& b = setup.volume->files[u"b.img"];
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(t.size, 8000u);
    EXPECT_EQ(memory_at(t.base, t.size), want);
    EXPECT_EQ(c.fw.console_text(), files_line);
    // The TPM protocol is present, so the lack of events comes from the road taken and not from a
    // missing device.
    EXPECT_TRUE(tcg2.events.empty());
    // 8000 bytes joined need two pages; one allocation per file would have taken three, one for
    // 3000 bytes and two for 5000.
    EXPECT_EQ(hard_limit_pages_used(c.fw), 2u);
}

TEST(Initrd, NothingToLoadIsNoError) {
    const struct {
        const char* name;
        std::u16string options;
        bool volume;
        std::string lines;
    } cases[] = {
        {"no initrd= key", u"quiet", true, ""},
        {"only an empty file", u"initrd=e.img", true, ""},
        // The file loader's own line; none from here.
        {"no file system", u"initrd=a.img", false, "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
    };
    for (const auto& k : cases) {
        firmware_case c;
        initrd_firmware setup(c.fw, false, k.options);
        setup.volume->files[u"e.img"] = {};
        // A new handle carries no volume, so opening the file system fails although the volume
        // still exists on the old handle.
        if (!k.volume) c.fw.loaded_image().DeviceHandle = c.fw.create_handle();
        EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), EFI_SUCCESS)
            << k.name;
        EXPECT_EQ(c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr) << k.name;
        EXPECT_EQ(c.fw.console_text(), k.lines) << k.name;
        EXPECT_TRUE(c.fw.allocated_pages().empty()) << k.name;
    }
    // No image: the media road alone.
    firmware_case c;
    // This firmware has no LoadFile2 either, so the media road finds nothing, and without an image
    // there are no load options to try next.
    EXPECT_EQ(load_and_publish_initrd(nullptr, 0xffffffff, hard_limit, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(c.fw.console_calls().empty());
}

TEST(Initrd, NoPagesBelowTheLimitFallsBackToTheFiles) {
    firmware_case c;
    initrd_firmware setup(c.fw, true);
    // EFI_NOT_FOUND from the page allocation sends the media road on to the files, while
    // EFI_OUT_OF_RESOURCES at the same call ends the load, as the "pages" row below shows. The
    // fault hits the first call alone, so the files get their pages.
    c.fw.fail_once(service::AllocatePages, EFI_NOT_FOUND, 1);
    EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), EFI_SUCCESS);
    // 3000 is a.img, not the 6000 bytes the media path offered.
    EXPECT_EQ(table_of(c.fw).size, 3000u);
    EXPECT_EQ(c.fw.console_text(), files_line);
}

// Each failure: the status returned, the lines, and nothing left behind.
TEST(InitrdFailures, StatusLinesAndReleases) {
    const struct {
        const char* name;
        bool media;
        service faulted;
        // Counted from 1: for LoadFile, call 1 is the size probe and call 2 the real load.
        unsigned nth;
        EFI_STATUS injected;
        // Differs from the injected status where LoadFile itself goes wrong: a probe that reports
        // success without a buffer, or a load that ends in EFI_DEVICE_ERROR, both come back as
        // EFI_LOAD_ERROR. The other rows pass the status through.
        EFI_STATUS result;
        std::string own_lines;  // before the final line
    } cases[] = {
        {"device path lookup", true, service::LocateDevicePath, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, ""},
        {"protocol", true, service::HandleProtocol, 1, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, ""},
        {"size probe", true, service::load_file2_load_file, 1, EFI_SUCCESS, EFI_LOAD_ERROR, ""},
        {"pages", true, service::AllocatePages, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, ""},
        {"load", true, service::load_file2_load_file, 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, ""},
        {"table pool", true, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, media_line},
        {"table install", true, service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         media_line},
        {"file read", false, service::file_read, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
         "EFI stub: ERROR: Failed to read file\r\n"},
        {"files table install", false, service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES, files_line},
    };
    for (const auto& k : cases) {
        // A fresh firmware per row restarts the call counts, which nth relies on.
        firmware_case c;
        initrd_firmware setup(c.fw, k.media);
        c.fw.fail_once(k.faulted, k.injected, k.nth);
        EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), k.result) << k.name;
        // The "Loaded" line comes before publication, so the table rows show it followed by the
        // error line.
        EXPECT_EQ(c.fw.console_text(), k.own_lines + failed_line(k.result)) << k.name;
        EXPECT_EQ(c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr) << k.name;
        EXPECT_TRUE(c.fw.allocated_pages().empty()) << k.name;
        EXPECT_TRUE(c.fw.outstanding_pools().empty()) << k.name;
        EXPECT_TRUE(c.fw.errors().empty()) << k.name;
    }
}

// A failed load that reports a larger size than it was given room for: the
// pages go back as they were allocated, not by the size the call left.
TEST(InitrdFailures, FailedLoadFreesThePagesItWasGiven) {
    firmware_case c;
    initrd_firmware setup(c.fw, true);
    c.fw.on_call(service::load_file2_load_file, [&](unsigned n) {
        // The probe promised 6000 bytes, hence two pages. On the second call the disk has grown to
        // 64 KiB, which would be sixteen pages; freeing by that size would hand back memory that
        // was not allocated for the disk.
        if (n == 2) setup.load_file->data.resize(64 * 1024);
    });
    EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), EFI_LOAD_ERROR);
    EXPECT_TRUE(c.fw.allocated_pages().empty());
    EXPECT_TRUE(c.fw.errors().empty());
}

// The same for a disk that comes back empty and then cannot be published:
// its pages were allocated for the probed size, and that is what goes back.
TEST(InitrdFailures, EmptyDiskThatCannotBePublishedFreesItsPages) {
    firmware_case c;
    initrd_firmware setup(c.fw, true);
    c.fw.on_call(service::load_file2_load_file, [&](unsigned n) {
        // Pages computed from the delivered size would be zero here, and the two allocated for
        // 6000 bytes would leak.
        if (n == 2) setup.load_file->data.clear();
    });
    c.fw.fail(service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
    // The load itself succeeded, so the status is the one from the table installation and not
    // EFI_LOAD_ERROR.
    EXPECT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, nullptr), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(c.fw.allocated_pages().empty());
    EXPECT_TRUE(c.fw.outstanding_pools().empty());
}

// A boot that fails takes its disk back: the table is removed, and table
// and pages are freed (all pages allocated, also when LoadFile2 delivered
// fewer bytes than its probe promised).
TEST(InitrdWithdraw, TableAndPagesGoBack) {
    const struct {
        const char* name;
        bool media;
        size_t delivered;  // by the second LoadFile; SIZE_MAX: all
    } cases[] = {
        {"media path", true, SIZE_MAX},
        {"media path, fewer bytes than probed", true, 10},
        {"media path, empty disk", true, 0},
        {"initrd= files", false, SIZE_MAX},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        firmware_case c;
        initrd_firmware setup(c.fw, k.media, u"initrd=a.img initrd=b.img");
        // The files row has no load_file object; it uses SIZE_MAX, so the callback that
        // dereferences the pointer is not installed for it. A new files row must do the same.
        if (k.delivered != SIZE_MAX) {
            c.fw.on_call(service::load_file2_load_file, [&](unsigned n) {
                // With 10 bytes delivered the data needs one page, but the probe's 6000 bytes took
                // two, and both must go back.
                if (n == 2) setup.load_file->data.resize(k.delivered);
            });
        }
        initrd_publication out{};
        // Stops the test on failure: withdrawing an empty record does nothing, and the checks
        // after it would pass without having tested anything.
        ASSERT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, &out), EFI_SUCCESS);
        ASSERT_NE(c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
        withdraw_initrd(&out);
        EXPECT_EQ(c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
        EXPECT_TRUE(c.fw.allocated_pages().empty());
        EXPECT_TRUE(c.fw.outstanding_pools().empty());
        EXPECT_TRUE(c.fw.errors().empty());
    }
}

// A zeroed record means nothing was published. The withdrawal must then not touch the firmware at
// all, not even to look for a table.
TEST(InitrdWithdraw, NothingPublishedNothingDone) {
    firmware_case c;
    initrd_publication none{};
    withdraw_initrd(&none);
    EXPECT_TRUE(c.fw.call_log().empty());
}

// A table that the firmware will not remove keeps its pool and pages, so
// that it never points at freed memory; a table that another one has
// replaced meanwhile is freed, and the other one stays.
TEST(InitrdWithdraw, OnlyWhatNoTableNamesIsFreed) {
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removal refused");
        firmware_case c;
        initrd_firmware setup(c.fw, true);
        initrd_publication out{};
        ASSERT_EQ(load_and_publish_initrd(&c.fw.loaded_image(), 0xffffffff, hard_limit, &out), EFI_SUCCESS);
        uint8_t other[INITRD_TABLE_SIZE] = {};
        if (replaced) {
            // Installing under the same GUID replaces the entry, so the GUID still resolves but to
            // another address. The withdrawal has to tell by the address that the entry is no
            // longer its own.
            c.fw.install_config_table(KELVO_EFI_INITRD_MEDIA_GUID, other);
        } else {
            // Set after the publication, which needs the same service to succeed.
            c.fw.fail(service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
        }
        withdraw_initrd(&out);
        if (replaced) {
            EXPECT_EQ(c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), other);
            EXPECT_TRUE(c.fw.allocated_pages().empty());
            EXPECT_TRUE(c.fw.outstanding_pools().empty());
        } else {
            EXPECT_EQ(c.fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID), out.table);
            // The table and the disk must both still be readable and whole, since whoever finds
            // the table follows its base address.
            EXPECT_EQ(memory_at(table_of(c.fw).base, 6000), setup.load_file->data);
            EXPECT_EQ(c.fw.outstanding_pools().size(), 1u);
        }
        EXPECT_TRUE(c.fw.errors().empty());
    }
}

// Every call failing in turn, on both roads: the disk is published whole or
// not at all, nothing else stays allocated, and the last line names the
// status returned.
TEST(InitrdFailures, EveryCallFailing) {
    for (bool media : {true, false}) {
        // Held outside the three callbacks because the check looks at the same volume and
        // LoadFile2 object that the preparation created. Each preparation replaces it, so it
        // belongs to the current firmware.
        std::unique_ptr<initrd_firmware> setup;
        EFI_STATUS status = EFI_SUCCESS;
        sweep_faults(
            [&](fake_firmware& fw) {
                setup = std::make_unique<initrd_firmware>(fw, media, u"initrd=a.img initrd=b.img");
                fw.add_tcg2();
            },
            [&](fake_firmware& fw) {
                status = load_and_publish_initrd(&fw.loaded_image(), 0xffffffff, hard_limit, nullptr);
            },
            [&](fake_firmware& fw, const std::optional<fault_point>& fault) {
                // When the failing call is itself a free, the memory stays allocated through no
                // fault of the loader, so the leftover checks are skipped.
                bool free_failed = fault && (fault->which == service::FreePool || fault->which == service::FreePages);
                void* table = fw.config_table(KELVO_EFI_INITRD_MEDIA_GUID);
                // A run with a fault may still succeed, so the contents are judged by the outcome
                // and not by whether a fault was injected.
                if (status == EFI_SUCCESS && table != nullptr) {
                    published t = table_of(fw);
                    EXPECT_EQ(
                        memory_at(t.base, t.size), media ? setup->load_file->data : [&] {
                            bytes all = setup->volume->files[u"a.img"];
                            const bytes& b = setup->volume->files[u"b.img"];
                            all.insert(all.end(), b.begin(), b.end());
                            return all;
                        }());
                } else {
                    EXPECT_EQ(table, nullptr);
                    if (!free_failed) {
                        EXPECT_TRUE(fw.allocated_pages().empty());
                        EXPECT_TRUE(fw.outstanding_pools().empty());
                    }
                }
                if (status != EFI_SUCCESS) {
                    std::string text = fw.console_text();
                    std::string last = failed_line(status);
                    // The length is tested first because the subtraction would wrap around if the
                    // text were shorter than the line.
                    EXPECT_TRUE(text.size() >= last.size() &&
                                text.compare(text.size() - last.size(), last.size(), last) == 0)
                        << text;
                }
                if (!fault) EXPECT_EQ(status, EFI_SUCCESS);
                EXPECT_TRUE(fw.errors().empty());
                // A failed close leaves its file open in the fake. On the other runs, including
                // failed reads, no file may remain open.
                bool close_failed = fault && fault->which == service::file_close;
                EXPECT_EQ(setup->volume->open_files, close_failed ? 1 : 0);
            });
    }
}

}  // namespace
