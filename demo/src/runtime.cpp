// Run-time hooks that libfdt and libgcc call.
#include "demo/demo.h"

extern "C" {

// libfdt's stack protector found its guard overwritten.
[[noreturn]] void __stack_chk_fail() {
    demo_report_text("error", "stack guard overwritten");
    demo_exit(1);
}

// libgcc's division routines end here on a zero divisor.
[[noreturn]] void __aeabi_idiv0() {
    demo_report_text("error", "division by zero");
    demo_exit(1);
}
[[noreturn]] void __aeabi_ldiv0() { __aeabi_idiv0(); }

}
