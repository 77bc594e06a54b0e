// Seed material for the kernel's random number generator.
//
// seed_record, under random_seed_table_guid, an EfiACPIReclaimMemory pool,
// little-endian:
//   0  u32   size: seed bytes that follow
//   4        32 bytes of EFI_RNG_PROTOCOL output (or none), then the
//            "RandomSeed" variable (all or none), then the seed bytes of a
//            table that an earlier boot stage installed (all or none)
// The pool may be longer than 4 + size.
#pragma once

#include <stdint.h>

#include "uefi/efi_types.h"

#define SEED_RECORD_HEADER_SIZE 4u
#define SEED_RNG_BYTES 32u
// An earlier table with more seed bytes than this is not merged.
#define SEED_EARLIER_MAX_BYTES 512u

// Gathers the seed (the "RandomSeed" variable is deleted once read) and
// publishes the record; an earlier table whose bytes were merged is wiped
// and freed. EFI_SUCCESS once the record is installed; otherwise nothing is
// installed and the status is that of the call that failed (LocateProtocol's
// when there is neither an RNG protocol nor the variable). Every pool freed
// here is wiped first.
EFI_STATUS install_random_seed_table();

// `size` bytes from the RNG protocol's default algorithm into buffer; the
// status of LocateProtocol or GetRNG. Nothing in the boot calls it.
[[nodiscard]] EFI_STATUS rng_protocol_bytes(uint32_t size, uint8_t* buffer);
