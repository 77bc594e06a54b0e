// The sized test kernel: the demo kernel's entry report alone, in a file
// that the loader-road tests pad to whatever length they choose. The CRC-32
// it reports covers the whole padded file, so a kernel whose last bytes the
// boot image got wrong (or ran as code) shows up. Ends QEMU through
// semihosting with exit code 0 when the entry contract held.
#include "demo/demo.h"

extern "C" [[noreturn]] void demo_main(const demo_entry_state* state) {
    demo_puts("\nKELVO-DEMO begin\n");
    const bool ok = demo_report_entry(*state);
    demo_report_text("result", ok ? "pass" : "fail");
    demo_puts("KELVO-DEMO end\n");
    demo_exit(ok ? 0 : 1);
}
