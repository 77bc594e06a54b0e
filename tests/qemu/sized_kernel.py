"""The sized test kernel (tests/bare/sized_kernel.cpp): the demo kernel's
entry report in a file padded to a chosen length, packed into a boot image.

The padding is pseudo-random (seeded by the length) in its last 64 KiB and
zero before that, so that large kernels pack quickly while the bytes that
land near the start code are kernel-like; the kernel reports a CRC-32 of
the whole padded file.
"""

import os
import random
import struct
import subprocess
import zlib

import kelvo_qemu as q

BASE = os.path.join(q.ARM_BUILD_DIR, "tests", "bare", "sized-kernel.bin")
BOOT_ELF = os.path.join(q.ARM_BUILD_DIR, "image", "boot.elf")
PACK_IMAGE = os.path.join(q.BIN_DIR, "pack-image")
MAGIC = 0x5A49534B      # "KSIZ", the word before the length word
RANDOM_TAIL = 0x10000


def kernel_bytes(size, fill=None):
    """The kernel of `size` bytes; its padding is taken from the bytes
    `fill` when given (a benchmark's payload), as described above when not."""
    with open(BASE, "rb") as f:
        base = bytearray(f.read())
    if struct.unpack_from("<I", base, 4)[0] != MAGIC:
        raise q.Failure(f"{BASE} is not the sized test kernel")
    if size < len(base):
        raise q.Failure(f"the sized test kernel needs at least {len(base)} bytes, not {size}")
    padding = size - len(base)
    if fill is not None:
        if len(fill) < padding:
            raise q.Failure(f"{padding} bytes of padding asked for, {len(fill)} given")
        kernel = base + fill[:padding]
    else:
        tail = min(padding, RANDOM_TAIL)
        kernel = base + bytes(padding - tail) + random.Random(size).randbytes(tail)
    struct.pack_into("<I", kernel, 8, size)
    return bytes(kernel)


def packed(size, directory, fill=None):
    """Writes the kernel of `size` bytes (kernel_bytes) and its image into
    `directory`; returns (image path, the kernel's CRC-32)."""
    kernel = kernel_bytes(size, fill)
    kernel_path = os.path.join(directory, f"kernel-{size}.bin")
    image_path = os.path.join(directory, f"kernel-{size}.img")
    with open(kernel_path, "wb") as f:
        f.write(kernel)
    done = subprocess.run([PACK_IMAGE, kernel_path, "-o", image_path], capture_output=True, text=True)
    if done.returncode != 0:
        raise q.Failure(f"pack-image failed for {size} bytes: {done.stderr.strip()}")
    return image_path, zlib.crc32(kernel)


def boot_symbols(*names):
    """The link addresses (image offsets) of start-code symbols."""
    out = subprocess.run(["arm-none-eabi-nm", BOOT_ELF], capture_output=True, text=True, check=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    missing = [n for n in names if n not in table]
    if missing:
        raise q.Failure(f"{BOOT_ELF} lacks {', '.join(missing)}")
    return {n: table[n] for n in names}
