/*
 * Answers the register reads from one global record, which keeps its values until they are set
 * again or reset. The reset also clears the count of misplaced HSCTLR reads.
 */
#include "cpu_registers_host.h"

#include "uefi/cpu_registers.h"

host_cpu_registers_record host_cpu_registers = {HOST_CPU_DEFAULT_CPSR, HOST_CPU_DEFAULT_SCTLR,
                                                HOST_CPU_DEFAULT_HSCTLR, HOST_CPU_DEFAULT_ID_MMFR0, 0};

void host_cpu_registers_reset() {
    host_cpu_registers = {HOST_CPU_DEFAULT_CPSR, HOST_CPU_DEFAULT_SCTLR, HOST_CPU_DEFAULT_HSCTLR,
                          HOST_CPU_DEFAULT_ID_MMFR0, 0};
}

uint32_t cpu_read_cpsr() { return host_cpu_registers.cpsr; }
uint32_t cpu_read_sctlr() { return host_cpu_registers.sctlr; }
uint32_t cpu_read_hsctlr() {
    // Counted, not refused: the default CPSR ends in mode 0x13, Supervisor, so a read counts.
    if ((host_cpu_registers.cpsr & PSR_MODE_MASK) != PSR_MODE_HYP) ++host_cpu_registers.hsctlr_reads_outside_hyp;
    return host_cpu_registers.hsctlr;
}
uint32_t cpu_read_id_mmfr0() { return host_cpu_registers.id_mmfr0; }
