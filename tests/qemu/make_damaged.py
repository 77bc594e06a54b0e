"""Writes a damaged copy of a boot image.
usage: make_damaged.py IMAGE DAMAGED [flip | shrink]

flip   (default) one byte flipped inside the first LZMA2 chunk's data (past
       the stream, block and chunk headers), so that decoding fails as
       corrupt data;
shrink the decompressed_size_word made 64 KiB smaller than the kernel, so
       that the start code places itself as if the kernel were shorter and
       the decoder must stop at that size rather than write over the image."""

import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
mode = sys.argv[3] if len(sys.argv) > 3 else "flip"
base_of_data = struct.unpack_from("<I", data, 0x58 + 24)[0]
if mode == "flip":
    payload = struct.unpack_from("<I", data, base_of_data + 4 * 2)[0]  # link_address_table word 2
    # Stream Header (12) + Block Header (12) + LZMA2 chunk header (6) + 200.
    data[payload + 12 + 12 + 6 + 200] ^= 0x55
elif mode == "shrink":
    size_word = struct.unpack_from("<I", data, base_of_data)[0] - 4  # word 0: end of the size word
    size = struct.unpack_from("<I", data, size_word)[0]
    struct.pack_into("<I", data, size_word, size - 0x10000)
else:
    sys.exit("unknown mode " + mode)
open(sys.argv[2], "wb").write(data)
