// Reads of the processor's own registers that the stub needs, one accessor
// each: in the image they are single instructions (src/arch), on the host
// they return values the tests set (host/cpu_registers_host.cpp).
#pragma once

#include <stdint.h>

#include "lib/arm_registers.h"  // the fields of these registers

extern "C" {
uint32_t cpu_read_cpsr();
uint32_t cpu_read_sctlr();
// HYP mode only: the register does not exist for PL1.
uint32_t cpu_read_hsctlr();
uint32_t cpu_read_id_mmfr0();
}
