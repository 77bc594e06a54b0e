// Placeholder entry points of the processor table until it exists: the
// boot goes on uncached. Same sections, names and register contract as the
// real table.
#include "boot/asm.h"
    .syntax unified
    .arch armv7-a

func caches_enable, .text.boot.40_caches_enable
    bx      lr
endfunc caches_enable

func cpu_cache_dispatch, .text.boot.50_dispatch
    bx      lr
endfunc cpu_cache_dispatch

func caches_disable, .text.boot.60_disable
    bx      lr
endfunc caches_disable

func caches_flush_range, .text.boot.70_flush
    mov     r11, r1
    bx      lr
endfunc caches_flush_range
