#include "demo/demo.h"
#include "demo/records.h"

extern "C" void stack_guard_slot_fix();

extern "C" [[noreturn]] void demo_main(const demo_entry_state* state) {
    demo_puts("\nKELVO-DEMO begin\n");
    // The entry state first, with the CRC of the kernel's own bytes taken
    // before the stack-guard slot in its data changes.
    bool ok = demo_report_entry(*state);
    stack_guard_slot_fix();
    const void* tree = demo_report_device_tree(state->r2);
    demo_report_uefi(tree);
    // Devices the kernel reads itself, where the tree names them.
    demo_report_tpm(tree);
    demo_report_pci(tree);
    demo_report_text("result", ok ? "pass" : "fail");
    demo_puts("KELVO-DEMO end\n");
    demo_exit(ok ? 0 : 1);
}
