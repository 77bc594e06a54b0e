// Processor checks and the processor-state record. The record is published
// before the long-descriptor test, so that it is in place whatever comes
// next, and withdrawn again when the test fails.
#include "uefi/cpu_state.h"

#include "uefi/cpu_registers.h"
#include "uefi/efi_guids.h"
#include "uefi/efi_services.h"
#include "uefi/stub_globals.h"
#include "uefi/stub_log.h"

cpu_state_record* cpu_state_record_ptr = nullptr;

namespace {

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP; }

// The control register of the translation regime the processor runs in.
uint32_t read_control_register(uint32_t cpsr) { return in_hyp_mode(cpsr) ? cpu_read_hsctlr() : cpu_read_sctlr(); }

}  // namespace

EFI_STATUS check_cpu_and_record_state() {
    const uint32_t cpsr = cpu_read_cpsr();
    const uint32_t control = read_control_register(cpsr);
    stub_log(STUB_LOG_MARK_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
             (control & SCTLR_M) != 0 ? "en" : "dis");

    EFI_BOOT_SERVICES* bs = stub_system_table->BootServices;
    void* pool = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(cpu_state_record), &pool);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    cpu_state_record_ptr = static_cast<cpu_state_record*>(pool);
    cpu_state_record_ptr->entry_cpsr = cpsr;
    cpu_state_record_ptr->entry_sctlr = control;

    status = bs->InstallConfigurationTable(&cpu_state_table_guid, cpu_state_record_ptr);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_MARK_ERROR "ERROR: install_configuration_table() failed\n");
        (void)bs->FreePool(cpu_state_record_ptr);
        cpu_state_record_ptr = nullptr;
        return status;
    }

    // The field is signed: 8 to 15 are negative, below every VMSA version.
    const int vmsa = static_cast<int>((cpu_read_id_mmfr0() & ID_MMFR0_VMSA_MASK) ^ 8u) - 8;
    if (vmsa >= ID_MMFR0_VMSA_LPAE) return EFI_SUCCESS;

    stub_log(STUB_LOG_MARK_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    (void)bs->InstallConfigurationTable(&cpu_state_table_guid, nullptr);
    (void)bs->FreePool(cpu_state_record_ptr);
    cpu_state_record_ptr = nullptr;
    return EFI_UNSUPPORTED;
}

void record_cpu_state_at_handover() {
    const uint32_t cpsr = cpu_read_cpsr();
    cpu_state_record_ptr->handover_cpsr = cpsr;
    cpu_state_record_ptr->handover_sctlr = read_control_register(cpsr);
}
