// The memory and string routines shared by every subsystem of the image.
//
// Standard C meanings, byte at a time, with no alignment assumptions: the
// image runs with the MMU off on cores that fault on unaligned accesses, and
// nothing here may depend on a C library. In the image the routines carry
// their standard names (libfdt and the compiler call them); in the host build
// they are compiled with a "kelvo_" prefix so that tests can exercise them
// beside the host's C library.
#pragma once

#include <stddef.h>

#if defined(KELVO_IMAGE)
#define KELVO_STRING_NAME(name) name
#else
#define KELVO_STRING_NAME(name) kelvo_##name
#endif

#ifdef __cplusplus
extern "C" {
#endif

void* KELVO_STRING_NAME(memcpy)(void* dest, const void* src, size_t n);
void* KELVO_STRING_NAME(memmove)(void* dest, const void* src, size_t n);
void* KELVO_STRING_NAME(memset)(void* dest, int c, size_t n);
int KELVO_STRING_NAME(memcmp)(const void* a, const void* b, size_t n);
void* KELVO_STRING_NAME(memchr)(const void* s, int c, size_t n);
size_t KELVO_STRING_NAME(strlen)(const char* s);
size_t KELVO_STRING_NAME(strnlen)(const char* s, size_t max);
int KELVO_STRING_NAME(strcmp)(const char* a, const char* b);
int KELVO_STRING_NAME(strncmp)(const char* a, const char* b, size_t n);
char* KELVO_STRING_NAME(strchr)(const char* s, int c);
char* KELVO_STRING_NAME(strrchr)(const char* s, int c);
char* KELVO_STRING_NAME(strstr)(const char* haystack, const char* needle);

#ifdef __cplusplus
}
#endif
