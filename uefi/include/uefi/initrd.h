// The initial RAM disk: where the stub takes it from and how the kernel
// finds it.
//
// initrd_table, under KELVO_EFI_INITRD_MEDIA_GUID, an 8-byte EfiLoaderData
// pool, little-endian:
//   0  u32  base: physical address of the first byte
//   4  u32  size: its length in bytes
// The disk itself lies in whole EfiLoaderData pages that belong to the
// kernel from then on. The entry point of the boot sequence,
// load_and_publish_initrd, is declared in uefi/stub_steps.h.
#pragma once

#include <stdint.h>

#define INITRD_TABLE_SIZE 8u
#define INITRD_MEDIA_DEVICE_PATH_SIZE 24u

// The device path on which firmware, or a boot loader before the stub,
// offers the initial RAM disk through EFI_LOAD_FILE2_PROTOCOL: one vendor
// media node with KELVO_EFI_INITRD_MEDIA_GUID, then the end node. Device
// paths are byte-aligned records, hence the bytes.
extern const uint8_t initrd_media_device_path[INITRD_MEDIA_DEVICE_PATH_SIZE];
