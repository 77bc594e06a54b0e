// A step of the exit callback (exit_boot.cpp), for it and its tests.
#pragma once

#include <stdint.h>

// Gives every runtime descriptor of the map its VirtualStart (its
// PhysicalStart under novamap; otherwise upward from 0x20000000, congruent
// modulo 64 KiB, or 2 MiB for 2 MiB-aligned regions of 2 MiB or more) and,
// without novamap, copies it into the list. False when the list's room ran
// out: the descriptors that did not fit are assigned but not copied.
[[nodiscard]] bool assign_runtime_virtual_addresses(unsigned char* descriptors, uint32_t map_size,
                                                    uint32_t descriptor_size, unsigned char* list,
                                                    uint32_t list_size, uint32_t* count);
