// Fuzzes the option parser on arbitrary command lines: the tokenizer writes
// NULs into its pool copy, which the fake firmware takes from the heap so
// that any write past it is caught. The line itself must come back unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fake_firmware.h"
#include "uefi/options.h"
#include "uefi/stub_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake_efi::fake_firmware fw;
    fw.enable_all();
    stub_system_table = fw.system_table();
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    std::vector<char> before = line;
    if (parse_command_line_options(line.data()) != EFI_SUCCESS) abort();
    if (line != before) abort();
    if (!fw.outstanding_pools().empty()) abort();
    if (stub_log_level != 7 && stub_log_level != 4 && stub_log_level != 10) abort();
    stub_system_table = nullptr;
    stub_log_level = 7;
    graphics_request = {};
    return 0;
}
