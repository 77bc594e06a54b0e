// The minimal firmware of the stub's bare-metal test programs.
#include "target_firmware.h"

#include "bare.h"
#include "uefi/stub_globals.h"

namespace fw {

EFI_SYSTEM_TABLE system_table;
EFI_BOOT_SERVICES boot_services;
CHAR16 console[2048];
unsigned console_length;
unsigned console_calls;
unsigned console_piece[16];
int pools_live;

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
alignas(8) unsigned char arena[64 * 1024];
unsigned arena_used;

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16* text) {
    unsigned n = 0;
    while (text[n] != 0) {
        if (console_length < sizeof console / sizeof console[0]) console[console_length++] = text[n];
        ++n;
    }
    if (console_calls < sizeof console_piece / sizeof console_piece[0]) console_piece[console_calls] = n;
    ++console_calls;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(VOID*) {
    --pools_live;
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    unsigned at = (arena_used + 7) & ~7u;
    if (at + size > sizeof arena) return EFI_OUT_OF_RESOURCES;
    arena_used = at + size;
    *buffer = arena + at;
    ++pools_live;
    return EFI_SUCCESS;
}

void reset() {
    system_table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    system_table.ConOut = &con_out;
    system_table.ConIn = nullptr;
    system_table.BootServices = &boot_services;
    con_out.OutputString = output_string;
    boot_services.AllocatePool = allocate_pool;
    boot_services.FreePool = free_pool;
    console_length = 0;
    console_calls = 0;
    arena_used = 0;
    pools_live = 0;
    stub_system_table = &system_table;
    stub_log_level = 7;
}

bool console_is(const char* expected) {
    unsigned n = static_cast<unsigned>(KELVO_STRING_NAME(strlen)(expected));
    if (n != console_length) return false;
    for (unsigned i = 0; i < n; ++i) {
        if (console[i] != static_cast<unsigned char>(expected[i])) return false;
    }
    return true;
}

void print_console() {
    char unit[2] = {0, 0};
    for (unsigned i = 0; i < console_length; ++i) {
        unit[0] = static_cast<char>(console[i]);
        out(unit);
    }
}

}  // namespace fw
