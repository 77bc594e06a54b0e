// Placeholders for the preparation steps that are not built yet: each gives
// the result of a firmware that offers nothing (no graphics, no TPM, no
// initial RAM disk, no seed, no PCI). Removed step by step as the real ones
// land.
#include "uefi/stub_steps.h"

display_record* display_record_alloc() { return nullptr; }
EFI_STATUS select_and_setup_graphics(display_record*, const EFI_GUID*, UINTN) { return EFI_UNSUPPORTED; }
void display_record_free(display_record*) {}
void capture_tpm_event_log() {}
EFI_STATUS load_and_publish_initrd(EFI_LOADED_IMAGE_PROTOCOL*, uint32_t, uint32_t, void**) { return EFI_SUCCESS; }
EFI_STATUS install_random_seed_table() { return EFI_NOT_FOUND; }
void disable_pci_bus_mastering() {}
