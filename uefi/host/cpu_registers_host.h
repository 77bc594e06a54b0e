// Host stand-ins of the processor-register reads: tests set the values the
// stub then reads. The defaults are those of a Cortex-A15 that UEFI firmware
// runs in Supervisor mode with the MMU on.
#pragma once

#include <stdint.h>

struct host_cpu_registers_record {
    uint32_t cpsr;
    uint32_t sctlr;
    uint32_t hsctlr;
    uint32_t id_mmfr0;
    unsigned hsctlr_reads_outside_hyp;  // reads that would be undefined on a real core
};

extern host_cpu_registers_record host_cpu_registers;

#define HOST_CPU_DEFAULT_CPSR 0x600001d3u
#define HOST_CPU_DEFAULT_SCTLR 0x00c5187du
#define HOST_CPU_DEFAULT_HSCTLR 0x30c50838u
#define HOST_CPU_DEFAULT_ID_MMFR0 0x10201105u

void host_cpu_registers_reset();
