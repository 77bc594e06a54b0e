// The loader of files named in the load options ("dtb=", "initrd="), and
// the state it keeps between names.
#pragma once

#include <stdint.h>

#include "uefi/efi_device_path.h"
#include "uefi/efi_file.h"
#include "uefi/efi_loaded_image.h"

// Every file named after `key` (UTF-16, `key_size` bytes) anywhere in the
// image's load options, concatenated into one block of pages below the
// limits (the soft one tried first). EFI_SUCCESS with the block and its
// size; EFI_NOT_READY with 0 and 0 when nothing was loaded;
// EFI_INVALID_PARAMETER for a NULL output; otherwise the status of the name
// that failed (logged), with the block freed and the outputs untouched.
[[nodiscard]] EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* key, uint32_t key_size,
                                                uint32_t soft_limit, uint32_t hard_limit, uint32_t* address,
                                                uint32_t* size);

// The firmware's device-path-from-text protocol once located: NULL at load,
// kept for every later name and call. A failed lookup leaves it NULL, so the
// next name tries again.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_cached;

// A name after the key, or the file path a device path spells, holds at most
// this many UTF-16 units before its NUL; the file-information buffer has
// room for a FileName as long.
#define FILE_NAME_MAX_UNITS 255u
#define FILE_INFO_BUFFER_SIZE (EFI_FILE_INFO_FIXED_SIZE + 2 * (FILE_NAME_MAX_UNITS + 1))
