// Run-time hooks that the compiler's and libfdt's code call.
#include "boot/halt.h"

extern "C" {

// libgcc's division routines end here on a zero divisor.
[[noreturn]] void __aeabi_idiv0() { boot_div0_handler(); }
[[noreturn]] void __aeabi_ldiv0() { boot_div0_handler(); }

// The stack protector's check failed (libfdt).
[[noreturn]] void __stack_chk_fail() { boot_overflow_handler(); }

}
