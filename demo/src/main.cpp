#include "demo/demo.h"

extern "C" [[noreturn]] void demo_main(const demo_entry_state* state) {
    demo_puts("\nKELVO-DEMO begin\n");
    bool ok = demo_report_entry(*state);
    demo_report_text("result", ok ? "pass" : "fail");
    demo_puts("KELVO-DEMO end\n");
    demo_exit(ok ? 0 : 1);
}
