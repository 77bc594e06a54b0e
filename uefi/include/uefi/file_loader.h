// State of the loader of files named in the load options (the operation
// itself, load_files_from_option, is declared in uefi/stub_steps.h).
#pragma once

#include "uefi/efi_device_path.h"
#include "uefi/efi_file.h"

// The firmware's device-path-from-text protocol once located: NULL at load,
// kept for every later name and call. A failed lookup leaves it NULL, so the
// next name tries again.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_cached;

// A name after the key, or the file path a device path spells, holds at most
// this many UTF-16 units before its NUL; the file-information buffer has
// room for a FileName as long.
#define FILE_NAME_MAX_UNITS 255u
#define FILE_INFO_BUFFER_SIZE (EFI_FILE_INFO_FIXED_SIZE + 2 * (FILE_NAME_MAX_UNITS + 1))
