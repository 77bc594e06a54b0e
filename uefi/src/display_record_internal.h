// Helpers of the display record's code (display_record.cpp), for it and
// its tests.
#pragma once

#include <stdint.h>

// The lowest set bit of mask and the span up to its highest set bit; both 0
// for a zero mask.
void mask_position_and_width(uint32_t mask, uint8_t* position, uint8_t* width);
