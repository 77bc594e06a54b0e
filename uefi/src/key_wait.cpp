// The stub's only wait for a key: the console's key event raced against a
// one-shot relative timer, which is closed on every path once created.
#include "uefi/efi_services.h"
#include "uefi/graphics.h"
#include "uefi/stub_globals.h"

EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = stub_system_table->ConIn;
    if (con_in == nullptr) return EFI_UNSUPPORTED;
    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;

    EFI_EVENT timer = nullptr;
    EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS) return status;

    // The timer counts 100-nanosecond units; 64 bits hold any 32-bit count.
    status = bs->SetTimer(timer, TimerRelative, static_cast<uint64_t>(microseconds) * 10);
    if (status == EFI_SUCCESS) {
        EFI_EVENT events[2] = {con_in->WaitForKey, timer};
        UINTN index = 0;
        status = bs->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS) {
            status = index != 0 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
        }
    }
    (void)bs->CloseEvent(timer);
    return status;
}
