// The random-number protocol (UEFI specification chapter 37.5).
#pragma once

#include "uefi/efi_types.h"

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL {
    EFI_STATUS(EFIAPI* GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                                EFI_RNG_ALGORITHM* RNGAlgorithmList);
    // A NULL algorithm asks for the protocol's default one.
    EFI_STATUS(EFIAPI* GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* RNGAlgorithm, UINTN RNGValueLength,
                               UINT8* RNGValue);
};
