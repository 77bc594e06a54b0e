// The boot console: one character at a time. The default image discards
// every character (src/console_null.cpp), so the loader road is silent; the
// debug build writes to a PL011 UART (src/console_pl011.cpp).
#pragma once

extern "C" void boot_putc(int character);
