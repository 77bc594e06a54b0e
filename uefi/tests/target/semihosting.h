// Output of the bare-metal test programs: a NUL-terminated text through the
// semihosting SYS_WRITE0 call (QEMU's -semihosting prints it).
#pragma once

#include <stdint.h>

inline void semihosting_write(const char* text) {
    register uint32_t r0 asm("r0") = 0x04;  // SYS_WRITE0
    register const char* r1 asm("r1") = text;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
}
