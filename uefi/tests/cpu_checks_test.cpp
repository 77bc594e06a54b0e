// The processor checks and the processor-state record, with the register
// reads set as real cores report them.
#include <string>
#include <vector>

#include "cpu_registers_host.h"
#include "firmware_case.h"
#include "uefi/cpu_state.h"
#include "uefi/efi.h"

namespace {

using fake_efi::service;

// Runs check_cpu_and_record_state against simulated processor registers and a fresh fake firmware
// for each row or block, then compares the status, console text, published record and remaining
// pool. Register values go into host_cpu_registers before the call, because the check reads them
// while it runs. record_cpu_state_at_handover is called only after a successful check, since it
// completes the record which that check published.
const std::string lpae_refused = "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n";

// ID_MMFR0 as the cores give it, and the VMSA field's edges.
TEST(CpuChecks, LongDescriptorSupport) {
    struct row {
        const char* core;
        uint32_t id_mmfr0;
        bool supported;
    };
    const row rows[] = {
        {"cortex-a15", 0x10201105, true}, {"cortex-a7", 0x10101105, true},
        {"cortex-a8", 0x31100003, false}, {"cortex-a9", 0x00100103, false},
        {"arm1176", 0x01130003, false},  {"VMSA field 4", 0x4, false},
        {"VMSA field 0", 0x0, false},    {"VMSA field 6", 0x6, true},
        {"VMSA field 7", 0x7, true},     {"VMSA field 8 (negative)", 0x8, false},
        {"VMSA field 15 (negative)", 0xfffffff, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.core);
        firmware_case fresh;
        auto& fw = fresh.fw;
        host_cpu_registers.id_mmfr0 = r.id_mmfr0;
        const EFI_STATUS status = check_cpu_and_record_state();
        // The mode line is printed before the LPAE decision, so both outcomes expect it.
        const std::string entering = "EFI stub: Entering in SVC mode with MMU enabled\r\n";
        if (r.supported) {
            EXPECT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(fw.console_text(), entering);
            // This has to be an ASSERT: config_table returns null for an absent table, so with a
            // null record the next comparison would pass by mistake.
            ASSERT_NE(cpu_state_record_ptr, nullptr);
            EXPECT_EQ(fw.config_table(cpu_state_table_guid), cpu_state_record_ptr);
            EXPECT_EQ(fw.outstanding_pools().size(), 1u);
        } else {
            EXPECT_EQ(status, EFI_UNSUPPORTED);
            EXPECT_EQ(fw.console_text(), entering + lpae_refused);
            // Published first, then withdrawn and freed.
            EXPECT_EQ(fw.calls(service::InstallConfigurationTable), 2u);
            EXPECT_EQ(fw.config_table(cpu_state_table_guid), nullptr);
            EXPECT_TRUE(fw.outstanding_pools().empty());
        }
        EXPECT_TRUE(fw.errors().empty());
    }
}

// The low five bits of CPSR give the mode: 0x13 Supervisor, 0x1a HYP, 0x1f System. Bit 0 of the
// control register gives the MMU state. In the HYP rows SCTLR and HSCTLR disagree on that bit, so
// reading the wrong register changes the line.
TEST(CpuChecks, ModeAndControlRegister) {
    struct row {
        const char* what;
        uint32_t cpsr, sctlr, hsctlr;
        const char* line;
        uint32_t recorded;
    };
    const row rows[] = {
        {"Supervisor, MMU on", 0x600001d3, 0x00c5187d, 0, "Entering in SVC mode with MMU enabled", 0x00c5187d},
        {"Supervisor, MMU off", 0x000001d3, 0x00c50878, 0, "Entering in SVC mode with MMU disabled", 0x00c50878},
        {"HYP, HYP MMU off", 0x600001da, 0x00c5187d, 0x30c50830, "Entering in HYP mode with MMU disabled",
         0x30c50830},
        {"HYP, HYP MMU on", 0x000001da, 0x00c50878, 0x30c5183d, "Entering in HYP mode with MMU enabled",
         0x30c5183d},
        {"System mode reads as SVC", 0x000001df, 0x00c5187d, 0, "Entering in SVC mode with MMU enabled",
         0x00c5187d},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware_case fresh;
        host_cpu_registers.cpsr = r.cpsr;
        host_cpu_registers.sctlr = r.sctlr;
        host_cpu_registers.hsctlr = r.hsctlr;
        ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
        EXPECT_EQ(fresh.fw.console_text(), std::string("EFI stub: ") + r.line + "\r\n");
        EXPECT_EQ(cpu_state_record_ptr->entry_cpsr, r.cpsr);
        EXPECT_EQ(cpu_state_record_ptr->entry_sctlr, r.recorded);
        // HSCTLR cannot be read from Supervisor mode on a real core, so a single read outside HYP
        // fails the row.
        EXPECT_EQ(host_cpu_registers.hsctlr_reads_outside_hyp, 0u);

        // The hand-over half, in whatever state the firmware then leaves.
        host_cpu_registers.cpsr ^= 0x80000000u;
        // Bit 2 is flipped in both control registers, so one expectation serves either mode:
        // 0x30c50830 becomes 0x30c50834. The mode bits of CPSR stay as they were, so the same
        // register is chosen at hand-over.
        host_cpu_registers.sctlr ^= 0x4u;
        host_cpu_registers.hsctlr ^= 0x4u;
        record_cpu_state_at_handover();
        EXPECT_EQ(cpu_state_record_ptr->handover_cpsr, r.cpsr ^ 0x80000000u);
        EXPECT_EQ(cpu_state_record_ptr->handover_sctlr, r.recorded ^ 0x4u);
        // The hand-over call must leave the entry half alone.
        EXPECT_EQ(cpu_state_record_ptr->entry_cpsr, r.cpsr);
        EXPECT_EQ(host_cpu_registers.hsctlr_reads_outside_hyp, 0u);
    }
}

TEST(CpuChecks, FirmwareFailures) {
    {
        firmware_case fresh;
        fresh.fw.fail_once(service::AllocatePool, EFI_OUT_OF_RESOURCES, 1);
        EXPECT_EQ(check_cpu_and_record_state(), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(fresh.fw.console_text(),
                  "EFI stub: Entering in SVC mode with MMU enabled\r\nEFI stub: ERROR: allocate_pool() failed\r\n");
        EXPECT_EQ(fresh.fw.calls(service::InstallConfigurationTable), 0u);
    }
    {
        firmware_case fresh;
        fresh.fw.fail_once(service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES, 1);
        EXPECT_EQ(check_cpu_and_record_state(), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(fresh.fw.console_text(), "EFI stub: Entering in SVC mode with MMU enabled\r\n"
                                           "EFI stub: ERROR: install_configuration_table() failed\r\n");
        // The record was already allocated when publishing failed, so the error path has to free
        // it.
        EXPECT_TRUE(fresh.fw.outstanding_pools().empty());
        EXPECT_EQ(fresh.fw.config_table(cpu_state_table_guid), nullptr);
    }
}

}  // namespace
