"""Writes a copy of a boot image whose compressed kernel has one byte
flipped inside the first LZMA2 chunk's data (past the stream, block and
chunk headers), so that decoding must fail as corrupt data.
usage: make_damaged.py IMAGE DAMAGED"""

import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
base_of_data = struct.unpack_from("<I", data, 0x58 + 24)[0]
payload = struct.unpack_from("<I", data, base_of_data + 4 * 2)[0]  # link_address_table word 2
# Stream Header (12) + Block Header (12) + LZMA2 chunk header (6) + 200.
data[payload + 12 + 12 + 6 + 200] ^= 0x55
open(sys.argv[2], "wb").write(data)
