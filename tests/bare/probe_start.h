// The start of a stand-in for firmware or a boot loader (entry_shim.S,
// reentry_probe.S): A32 code for ARMv7-A with the virtualization extensions,
// in the section that probe.ld puts at the first byte of the raw binary.
// The file goes on with its entry label, probe_entry.

    .syntax unified
    .arch armv7-a
    .arch_extension virt
    .arm

    .section .text.probe_entry, "ax", %progbits
    .global probe_entry
