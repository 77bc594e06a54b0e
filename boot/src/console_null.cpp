// The image's boot console: every character is discarded, so the loader
// road is silent.
#include "boot/decompress.h"

extern "C" void boot_putc(int /*character*/) {}
