// The records that the boot image publishes as configuration tables for
// what the firmware handed over, and the devices the kernel reads itself.
// Each report reads its record in place, through the memory map, and prints
// every field as the record holds it, so that a test can compare them with
// what it gave the firmware.
#pragma once

#include <stdint.h>

#include "demo/memory_map.h"

// initrd_table: base and size (two little-endian u32), then a CRC-32 of
// the bytes they describe.
void demo_report_initrd(const demo_memory_map& map, uint32_t table);

// The 64-byte display record, field by field, and whether every byte
// outside its fields is zero.
void demo_report_display(const demo_memory_map& map, uint32_t table);

// The seed record: its size, and whether the seed bytes are all zero.
void demo_report_seed(const demo_memory_map& map, uint32_t table);

// The TPM event log copy (size, final-events count at the copy, format, and
// every event of the log), then the firmware's final-events table, whose
// entries are read with the digest sizes of the copy's Spec ID event.
// Either table may be 0 (absent).
void demo_report_tpm_logs(const demo_memory_map& map, uint32_t copy_table, uint32_t final_table);

// A TPM on a TIS (FIFO) interface, where the tree has a "tcg,tpm-tis-mmio"
// node: its identity, and PCR 9 in the SHA-1 and SHA-256 banks, read with
// TPM2_PCR_Read.
void demo_report_tpm(const void* tree);

// The PCI functions behind the ECAM window of the tree's
// "pci-host-ecam-generic" node: identity, class and command register.
void demo_report_pci(const void* tree);
