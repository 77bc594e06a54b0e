// The image's boot console: every character is discarded, so the loader
// road is silent.
#include "boot/console.h"

extern "C" void boot_putc(int /*character*/) {}
