// Reads of the processor's own registers that the stub needs, one accessor
// each: in the image they are single instructions (src/arch), on the host
// they return values the tests set (host/cpu_registers_host.cpp).
#pragma once

#include <stdint.h>

extern "C" {
uint32_t cpu_read_cpsr();
uint32_t cpu_read_sctlr();
// HYP mode only: the register does not exist for PL1.
uint32_t cpu_read_hsctlr();
uint32_t cpu_read_id_mmfr0();
}

// Fields used.
#define CPU_PSR_MODE_MASK 0x1fu
#define CPU_PSR_MODE_HYP 0x1au
#define CPU_SCTLR_M 0x1u
// ID_MMFR0 bits 3-0: VMSA support; 5 or more (as a signed 4-bit field) means
// long descriptors (LPAE).
#define CPU_ID_MMFR0_VMSA_MASK 0xfu
#define CPU_VMSA_LONG_DESCRIPTORS 5
