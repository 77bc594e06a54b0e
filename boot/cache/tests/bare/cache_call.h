// Calls into the cache routines with every register chosen: the call block
// gives r0-r12 and sp on entry and receives them on return, so that a test
// can see which registers a routine kept. Offsets shared with cache_call.S.
#pragma once

#define CALL_ENTRY       0     // routine to call
#define CALL_IN          4     // r0-r12 on entry
#define CALL_SP_IN       56    // sp on entry
#define CALL_OUT         60    // r0-r12 on return
#define CALL_SP_OUT      112   // sp on return
#define CALL_HARNESS_SP  116   // the caller's own sp, restored afterwards
#define CALL_BLOCK_BYTES 120

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

struct cache_call_block {
    uint32_t entry;
    uint32_t in[13];
    uint32_t sp_in;
    uint32_t out[13];
    uint32_t sp_out;
    uint32_t harness_sp;
};
static_assert(offsetof(cache_call_block, in) == CALL_IN);
static_assert(offsetof(cache_call_block, sp_in) == CALL_SP_IN);
static_assert(offsetof(cache_call_block, out) == CALL_OUT);
static_assert(offsetof(cache_call_block, sp_out) == CALL_SP_OUT);
static_assert(offsetof(cache_call_block, harness_sp) == CALL_HARNESS_SP);
static_assert(sizeof(cache_call_block) == CALL_BLOCK_BYTES);

extern "C" void cache_call(cache_call_block* block);
#endif
