// <stdlib.h> for the image build. libfdt's headers include it; the image has
// no allocator and no C library, so it declares nothing that would need one.
#pragma once
#include <stddef.h>
