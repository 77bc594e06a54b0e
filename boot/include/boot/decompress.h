// The layer between the start code and the XZ decoder, and the halt.
#pragma once

#include <stdint.h>

extern "C" {

// Records the decompression's parameters and the boot heap bounds, announces
// the decompression, decodes the compressed_payload to `output` and returns
// 0. Never returns on failure (boot_fatal).
int decompress_payload(uintptr_t output, uintptr_t heap_start, uintptr_t heap_end,
                       uint32_t machine_type);

// Writes "\n\n", the message and "\n\n -- System halted" through boot_putc,
// then spins forever. Changes no interrupt mask.
[[noreturn]] void boot_fatal(const char* message);

// The boot console. The default image discards every character; the debug
// build writes to a PL011 UART.
void boot_putc(int character);

[[noreturn]] void boot_div0_handler();
[[noreturn]] void boot_overflow_handler();

}
