// A minimal firmware for the stub's bare-metal test programs: a system table
// whose console keeps what the stub writes, and pools from a fixed arena.
// reset() brings it back to that state; a program adds the services it
// needs (protocols, configuration tables) afterwards.
#pragma once

#include "uefi/efi.h"

namespace fw {

extern EFI_SYSTEM_TABLE system_table;
extern EFI_BOOT_SERVICES boot_services;

// The console's units in order, and the length of each of the first
// OutputString calls.
extern CHAR16 console[2048];
extern unsigned console_length;
extern unsigned console_calls;
extern unsigned console_piece[16];

extern int pools_live;  // allocated and not yet freed

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);

// The console and the pools alone, no console input, the stub's system
// table pointing here and every log level shown.
void reset();

// Whether the console holds exactly this ASCII text.
bool console_is(const char* expected);
// Prints the console's text through semihosting, each unit narrowed.
void print_console();

}  // namespace fw
