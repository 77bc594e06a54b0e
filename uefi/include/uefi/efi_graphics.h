// The graphics output protocol (UEFI specification chapter 12.9).
#pragma once

#include "uefi/efi_types.h"

// Meaningful only when PixelFormat is PixelBitMask; the other formats imply their own layout.
struct EFI_PIXEL_BITMASK {
    UINT32 RedMask;
    UINT32 GreenMask;
    UINT32 BlueMask;
    UINT32 ReservedMask;
};

typedef UINT32 EFI_GRAPHICS_PIXEL_FORMAT;
#define PixelRedGreenBlueReserved8BitPerColor 0u
#define PixelBlueGreenRedReserved8BitPerColor 1u
#define PixelBitMask 2u
// No linear frame buffer exists in this format: pixels are reached through Blt alone.
#define PixelBltOnly 3u
#define PixelFormatMax 4u

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
    UINT32 Version;
    UINT32 HorizontalResolution;
    UINT32 VerticalResolution;
    EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
    EFI_PIXEL_BITMASK PixelInformation;
    // Can exceed HorizontalResolution, so the line stride comes from here: 1376 pixels per line at
    // 4 bytes each is 5504 bytes, even if 1366 are visible.
    UINT32 PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
    UINT32 MaxMode;
    UINT32 Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
    UINTN SizeOfInfo;
    // 64 bits wide even where pointers have 32, so a base above 4 GiB is lost by a cast to a
    // pointer.
    EFI_PHYSICAL_ADDRESS FrameBufferBase;
    UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
    UINT8 Blue;
    UINT8 Green;
    UINT8 Red;
    UINT8 Reserved;
};

typedef UINT32 EFI_GRAPHICS_OUTPUT_BLT_OPERATION;
#define EfiBltVideoFill 0u
#define EfiBltVideoToBltBuffer 1u
#define EfiBltBufferToVideo 2u
#define EfiBltVideoToVideo 3u

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
    // Info comes back in a pool block that the caller frees.
    EFI_STATUS(EFIAPI* QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                                  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
    EFI_STATUS(EFIAPI* SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
    // Delta is the byte length of a row in BltBuffer; 0 says that the rows are exactly Width
    // pixels long.
    EFI_STATUS(EFIAPI* Blt)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
