// Fuzzes the conversion of load options into the command line: the input is
// the raw load-options buffer (any size, odd ones too, any UTF-16), in a heap
// block of exactly that size so that a read past it is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fake_firmware.h"
#include "uefi/command_line.h"
#include "uefi/stub_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake_efi::fake_firmware fw;
    fw.enable_all();
    fw.add_tcg2();
    stub_system_table = fw.system_table();
    stub_log_level = 7;

    void* options = size == 0 ? nullptr : malloc(size);
    if (size != 0) memcpy(options, data, size);
    fw.loaded_image().LoadOptions = options;
    fw.loaded_image().LoadOptionsSize = static_cast<UINT32>(size);

    int32_t length = -1;
    char* line = load_options_to_command_line(&fw.loaded_image(), &length);
    if (line == nullptr || length < 1 || length > 1024) abort();
    size_t actual = strlen(line);
    if (actual + 1 > static_cast<size_t>(length)) abort();
    // Only a lone high surrogate at the very end of the line may leave it
    // short, by its three counted bytes.
    if (actual + 1 != static_cast<size_t>(length) && actual + 4 != static_cast<size_t>(length)) abort();
    fw.boot_services().FreePool(line);
    if (!fw.outstanding_pools().empty()) abort();
    free(options);
    stub_system_table = nullptr;
    return 0;
}
