// Debug build of the boot console: a PL011 UART, written without set-up
// (firmware or QEMU has configured it). The address is a build option.
#include "boot/console.h"

#include <stdint.h>

#ifndef KELVO_PL011_BASE
#error "KELVO_PL011_BASE must name the UART's base address"
#endif

namespace {
constexpr uintptr_t kUartData = KELVO_PL011_BASE + 0x00;  // UARTDR
constexpr uintptr_t kUartFlag = KELVO_PL011_BASE + 0x18;  // UARTFR
constexpr uint32_t kFlagTxFull = 1u << 5;                 // TXFF
}  // namespace

extern "C" void boot_putc(int character) {
    auto* flag = reinterpret_cast<volatile uint32_t*>(kUartFlag);
    auto* data = reinterpret_cast<volatile uint32_t*>(kUartData);
    while ((*flag & kFlagTxFull) != 0) {
    }
    *data = static_cast<uint32_t>(character) & 0xff;
}
