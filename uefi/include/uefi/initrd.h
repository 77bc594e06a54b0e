// The initial RAM disk: where the stub takes it from and how the kernel
// finds it.
//
// initrd_table, under KELVO_EFI_INITRD_MEDIA_GUID, an 8-byte EfiLoaderData
// pool, little-endian:
//   0  u32  base: physical address of the first byte
//   4  u32  size: its length in bytes
// The disk itself lies in whole EfiLoaderData pages that belong to the
// kernel once the boot hands over; a boot that fails and returns to the
// firmware takes table and pages back (withdraw_initrd), so that a later
// start of an image in the same firmware session does not inherit them.
#pragma once

#include <stdint.h>

#include "uefi/efi_loaded_image.h"

#define INITRD_TABLE_SIZE 8u
#define INITRD_MEDIA_DEVICE_PATH_SIZE 24u

// The device path on which firmware, or a boot loader before the stub,
// offers the initial RAM disk through EFI_LOAD_FILE2_PROTOCOL: one vendor
// media node with KELVO_EFI_INITRD_MEDIA_GUID, then the end node. Device
// paths are byte-aligned records, hence the bytes.
extern const uint8_t initrd_media_device_path[INITRD_MEDIA_DEVICE_PATH_SIZE];

// What one boot published: the table, and the pages it describes, as many
// bytes as were allocated (LoadFile2 may deliver fewer than its size probe
// promised). All zero while nothing is published.
struct initrd_publication {
    void* table;
    uint32_t base;
    uint32_t pages_bytes;
};

// Takes the disk through LoadFile2 on initrd_media_device_path (pages below
// `hard_limit`), else from the files that "initrd=" names in the image's
// load options (below `soft_limit` where possible, else below
// `hard_limit`), and publishes it. Nothing happens under "noinitrd", and no
// disk at all is a success too. `published` (may be NULL) receives what was
// published, on success. A failure is logged with its status.
[[nodiscard]] EFI_STATUS load_and_publish_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit,
                                                 uint32_t hard_limit, initrd_publication* published);

// Removes the table that `published` names and frees it and its pages.
// A table that the firmware will not remove keeps its memory, so that no
// table is left pointing at freed pages; a table that is no longer the one
// installed is freed all the same. Nothing happens when nothing was
// published.
void withdraw_initrd(const initrd_publication* published);
