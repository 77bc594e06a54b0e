// The operations the boot sequence is made of, one group per concern, as the
// entry, the main sequence and each preparation step call them. Each group
// is defined in its own source file (named after the group); the records
// they share (memmap_snapshot, display_record, ...) live in their own
// headers.
#pragma once

#include <stdint.h>

#include "uefi/efi.h"

struct display_record;
struct initrd_publication;

// Entry and main sequence.
extern "C" EFI_STATUS pe_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
[[nodiscard]] EFI_STATUS fetch_and_parse_command_line(EFI_LOADED_IMAGE_PROTOCOL* loaded_image, char** command_line);
[[nodiscard]] EFI_STATUS boot_main_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                            uint32_t kernel_address, char* command_line);
// The first configuration table with `guid` (compared byte by byte), or NULL.
void* find_config_table(EFI_GUID guid);

// Memory map snapshot and page allocation (EfiLoaderData pages).
[[nodiscard]] EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t maximum);
EFI_STATUS free_pages_bytes(uint32_t size, uint32_t address);
[[nodiscard]] EFI_STATUS alloc_lowest_pages(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t minimum);

// Files named in the load options ("dtb=", "initrd="): every file named
// after `key` (UTF-16, `key_size` bytes) concatenated into one block of
// pages below the limits. EFI_NOT_READY with 0 and 0 when nothing was loaded.
[[nodiscard]] EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* key, uint32_t key_size,
                                                uint32_t soft_limit, uint32_t hard_limit, uint32_t* address,
                                                uint32_t* size);

// Graphics output selection and the display record.
display_record* display_record_alloc();
[[nodiscard]] EFI_STATUS select_and_setup_graphics(display_record* record, const EFI_GUID* guid, UINTN handle_bytes);
void display_record_free(display_record* record);

// TPM event log copy, initial RAM disk, random seed.
void capture_tpm_event_log();
// `published` (may be NULL) receives what was published, on success.
[[nodiscard]] EFI_STATUS load_and_publish_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit,
                                                 uint32_t hard_limit, initrd_publication* published);
EFI_STATUS install_random_seed_table();

// PCI bus-master disabling before ExitBootServices ("efi=disable_early_pci_dma").
void disable_pci_bus_mastering();
