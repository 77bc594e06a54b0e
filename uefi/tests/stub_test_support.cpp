#include "stub_test_support.h"

#include "cpu_registers_host.h"
#include "lib/bytes.h"
#include "reentry_host.h"
#include "uefi/cpu_state.h"
#include "uefi/file_loader.h"
#include "uefi/stub_globals.h"

void reset_stub_globals() {
    stub_system_table = nullptr;
    stub_log_level = 7;
    noinitrd_flag = 0;
    novamap_flag = 0;
    disable_early_pci_dma_flag = 0;
    nokaslr_flag = 1;
    nochunk_flag = 0;
    efi_option_reset_flag = 0;
    graphics_request = {};
    // Pointers into a fake firmware must not outlive it.
    device_path_from_text_cached = nullptr;
    cpu_state_record_ptr = nullptr;
    host_cpu_registers_reset();
    host_handover = {};
}

stub_test::stub_test() {
    reset_stub_globals();
    stub_system_table = fw.system_table();
}

stub_test::~stub_test() { reset_stub_globals(); }

std::vector<uint8_t> utf16_bytes(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) append_le16(out, c);
    return out;
}
