// Room for the image_tag_table at the start of the read-only data. The
// packer writes its words (they depend on the payload: the size word's link
// address and the kernel's bss size), so the linked code holds zeros here.
#include "image/layout.h"

    .section .rodata.image_tag_table, "a", %progbits
    .balign 4
    .global image_tag_table
    .hidden image_tag_table
    .type image_tag_table, %object
image_tag_table:
    .space  IMAGE_TAG_TABLE_SIZE
    .size image_tag_table, IMAGE_TAG_TABLE_SIZE
