// Run-time of every bare-metal test program (crt0.S, bare.ld, bare.cpp):
// semihosting output and exit, the command line, hexadecimal numbers, and
// CP15 access. The memory and string routines are lib/'s, built for the
// program's architecture.
//
// crt0.S calls bare_main with the bss cleared and ends QEMU with its result
// as exit code; an unexpected exception prints a FAIL line and ends QEMU
// with exit code 100 + its vector number.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/string.h"

extern "C" {
int bare_main();
[[noreturn]] void bare_exit(int code);
void bare_exception(uint32_t kind, uint32_t lr, uint32_t spsr);
}

// Output, a line at a time through SYS_WRITE0.
void out(const char* s);
void out_hex(uint32_t v);
void out_line();                // ends the current line

// Failure bookkeeping: every check that fails prints one line.
extern uint32_t bare_failures;
void check_failed(const char* what, uint32_t got, uint32_t want);

// The semihosting command line (-semihosting-config arg=...), split at
// spaces. Returns the number of words.
int bare_args(const char* words[], int max);
bool parse_hex(const char* s, uint32_t* value);
bool str_eq(const char* a, const char* b);
bool starts_with(const char* s, const char* prefix);

// CP15 access by (CRn, CRm, opc2) with opc1 = 0.
#define CP15_READ(crn, crm, op2)                                                          \
    ({                                                                                    \
        uint32_t v_;                                                                      \
        asm volatile("mrc p15, 0, %0, " #crn ", " #crm ", " #op2 : "=r"(v_));             \
        v_;                                                                               \
    })
#define CP15_WRITE(crn, crm, op2, value)                                                  \
    asm volatile("mcr p15, 0, %0, " #crn ", " #crm ", " #op2 ::"r"((uint32_t)(value)) : "memory")

inline uint32_t read_midr() { return CP15_READ(c0, c0, 0); }
inline uint32_t read_sctlr() { return CP15_READ(c1, c0, 0); }
inline void write_sctlr(uint32_t v) { CP15_WRITE(c1, c0, 0, v); }

// Turns alignment checking on (SCTLR.A): from here on, any unaligned access
// faults as it does on a core with the MMU off.
inline void bare_check_alignment() {
    write_sctlr(read_sctlr() | (1u << 1));  // A
#if __ARM_ARCH >= 7
    asm volatile("isb" ::: "memory");
#endif
}
