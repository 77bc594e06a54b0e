// The one way the start code's layer stops: a framed message on the boot
// console, then a spin. The decoder's error callback, the division-by-zero
// hook and the stack protector's failure all end here.
#pragma once

extern "C" {

// Writes "\n\n", the message and "\n\n -- System halted" through boot_putc,
// then spins forever. Changes no interrupt mask.
[[noreturn]] void boot_fatal(const char* message);

// boot_fatal("Attempting division by 0!").
[[noreturn]] void boot_div0_handler();

// boot_fatal("detected buffer overflow").
[[noreturn]] void boot_overflow_handler();

}
