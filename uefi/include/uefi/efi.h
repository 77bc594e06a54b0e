// Everything of the firmware interface that the stub uses.
#pragma once

#include "uefi/efi_console.h"
#include "uefi/efi_device_path.h"
#include "uefi/efi_file.h"
#include "uefi/efi_graphics.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_loaded_image.h"
#include "uefi/efi_memory_attribute.h"
#include "uefi/efi_pci_io.h"
#include "uefi/efi_rng.h"
#include "uefi/efi_services.h"
#include "uefi/efi_tcg2.h"
#include "uefi/efi_types.h"
