// The display record handed to the kernel under display_record_table_guid: a
// 64-byte little-endian format, all zero except the fields below. The two
// 32-bit fields at 0x36 and 0x3a are not 4-byte aligned, hence the packing.
#pragma once

#include <stdint.h>

#include "uefi/efi_graphics.h"

struct __attribute__((packed)) display_record {
    uint8_t reserved_00[0x0f];
    uint8_t video_type;  // 0x70
    uint8_t reserved_10[2];
    uint16_t display_width;
    uint16_t display_height;
    uint16_t display_depth;      // bits per pixel
    uint32_t frame_buffer_base;  // low 32 bits
    uint32_t frame_buffer_size;
    uint8_t reserved_20[4];
    uint16_t line_length;  // bytes per line
    uint8_t red_size;
    uint8_t red_position;
    uint8_t green_size;
    uint8_t green_position;
    uint8_t blue_size;
    uint8_t blue_position;
    uint8_t reserved_size;
    uint8_t reserved_position;
    uint8_t reserved_2e[4];
    uint16_t capabilities;  // the value 1
    uint8_t reserved_34[2];
    uint32_t display_flags;  // bit 0 always, bit 1 when frame_buffer_base_high is not 0
    uint32_t frame_buffer_base_high;
    uint8_t reserved_3e[2];
};

#define DISPLAY_RECORD_SIZE 64u
#define DISPLAY_VIDEO_TYPE 0x70u
#define DISPLAY_FLAG_VALID 0x1u
#define DISPLAY_FLAG_BASE_HIGH 0x2u

// A zeroed record in an EfiACPIReclaimMemory pool, installed under
// display_record_table_guid; NULL, with nothing left behind, when the pool or
// the table cannot be had.
display_record* display_record_alloc();

// The boot sequence's way into display_record_alloc; it only forwards.
display_record* display_record_alloc_jump();

// Removes the table and frees the record; nothing for NULL.
void display_record_free(display_record* record);

// Describes the output's current mode in the record.
void fill_display_record(display_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode);

// Bits per pixel of a mode: 32 for every format but PixelBitMask; for that
// one the span from the lowest to the highest bit set in any of the four
// masks (clear bits inside counted), 0 when no bit is set.
[[nodiscard]] uint8_t mask_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, const EFI_PIXEL_BITMASK& masks);
