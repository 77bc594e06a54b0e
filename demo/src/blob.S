// Real ARM code and data carried by the demo kernel, so that the image's
// payload compresses and filters like a kernel's (paths set by the build).
    .section .demo.blob, "a", %progbits
    .balign 4
    .global demo_blob_start, demo_blob_end
demo_blob_start:
    .incbin DEMO_BLOB_UBOOT
    .balign 4
    .incbin DEMO_BLOB_LIBC
    .balign 4
demo_blob_end:
    .section .note.GNU-stack, "", %progbits
