#!/usr/bin/env python3
"""Builds the XZ decoder benchmark's payload: 32-bit ARM-mode code and data.

The payload is the ARM-state objects of the installed arm-none-eabi
libraries (the default and arm/v5te multilibs of newlib, libstdc++ and
libgcc; never the Thumb multilibs) and the 32-bit ARM U-Boot for QEMU, each
padded to a multiple of 4 KiB, concatenated in a fixed order until the
target size is reached, then compressed as the boot image's payload is:
xz --check=crc32 --arm --lzma2=preset=9e.

    make_payload.py OUT_DIR [--size BYTES] [--kind objects|code|uboot]

writes OUT_DIR/KIND.bin and OUT_DIR/KIND.xz (rebuilt only when what is asked
for changes). Nothing of it is committed.

Kinds: "objects" (the default) is the objects as they are, each padded to
4 KiB, 19.5 MB; much of an object file is symbol tables, names and zero
padding, so it compresses about 12:1. "code" is only what the objects
load (their allocated sections: code, read-only data, data) and U-Boot,
unpadded: denser, about 6:1, closer to a kernel image's mix. "uboot" is the
32-bit ARM U-Boot binary alone (0.79 MB, about 2.9:1), the densest: little
but code and its data; --size does not apply to it.
"""
import argparse
import glob
import hashlib
import os
import subprocess
import sys

PAGE = 4096
DEFAULT_SIZE = 19_500_000
KINDS = ["objects", "code", "uboot"]

UBOOT = ["/usr/lib/u-boot/qemu_arm/u-boot.bin", "/usr/lib/u-boot/qemu_arm/uboot.elf"]
LIBRARY_DIRS = [
    "/usr/lib/gcc/arm-none-eabi/*",
    "/usr/lib/arm-none-eabi/lib",
    "/usr/lib/gcc/arm-none-eabi/*/arm/v5te/softfp",
    "/usr/lib/arm-none-eabi/lib/arm/v5te/softfp",
    "/usr/lib/gcc/arm-none-eabi/*/arm/v5te/hard",
    "/usr/lib/arm-none-eabi/lib/arm/v5te/hard",
]


def archive_members(path):
    """The members of a System V / GNU ar archive, in archive order."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        return
    pos, names = 8, b""
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode("ascii", "replace").strip()
        size = int(header[48:58])
        pos += 60
        body = data[pos:pos + size]
        pos += size + (size & 1)
        if name == "//":
            names = body
            continue
        if name in ("/", "/SYM64/"):
            continue
        yield body


def is_arm_state_elf(body):
    # ELF32, little-endian, EM_ARM (40). Thumb multilibs are never listed,
    # so every such object here holds A32 code.
    return len(body) > 20 and body[:4] == b"\x7fELF" and body[4] == 1 and body[5] == 1 and \
        int.from_bytes(body[18:20], "little") == 40


def pieces():
    for path in UBOOT:
        if os.path.exists(path):
            with open(path, "rb") as f:
                yield f.read()
    for pattern in LIBRARY_DIRS:
        for directory in sorted(glob.glob(pattern)):
            if not os.path.isdir(directory):
                continue
            for path in sorted(glob.glob(os.path.join(directory, "*.o"))):
                with open(path, "rb") as f:
                    body = f.read()
                if is_arm_state_elf(body):
                    yield body
            for path in sorted(glob.glob(os.path.join(directory, "*.a"))):
                for body in archive_members(path):
                    if is_arm_state_elf(body):
                        yield body


def allocated_sections(body):
    """The bytes of an ELF32 relocatable object's allocated PROGBITS
    sections, in section order."""
    shoff = int.from_bytes(body[32:36], "little")
    shentsize = int.from_bytes(body[46:48], "little")
    shnum = int.from_bytes(body[48:50], "little")
    out = bytearray()
    for i in range(shnum):
        h = body[shoff + i * shentsize:shoff + (i + 1) * shentsize]
        sh_type = int.from_bytes(h[4:8], "little")
        sh_flags = int.from_bytes(h[8:12], "little")
        offset = int.from_bytes(h[16:20], "little")
        size = int.from_bytes(h[20:24], "little")
        if sh_type == 1 and sh_flags & 2:  # SHT_PROGBITS, SHF_ALLOC
            out += body[offset:offset + size]
    return bytes(out)


def build_code(size):
    out = bytearray()
    seen = set()
    for body in pieces():
        if body[:4] == b"\x7fELF" and int.from_bytes(body[16:18], "little") == 1:  # ET_REL
            body = allocated_sections(body)
        digest = hashlib.sha256(body).digest()
        if not body or digest in seen:
            continue
        seen.add(digest)
        out += body
        if len(out) >= size:
            break
    return bytes(out[:size])


def build(size):
    out = bytearray()
    seen = set()
    for body in pieces():
        # libg.a repeats libc.a, and multilibs share some objects: every
        # object once, so that the payload is not padded with repeats.
        digest = hashlib.sha256(body).digest()
        if digest in seen:
            continue
        seen.add(digest)
        out += body
        out += bytes(-len(body) % PAGE)
        if len(out) >= size:
            break
    if len(out) < size:
        sys.exit("make_payload: only %d bytes of ARM objects found" % len(out))
    return bytes(out[:size])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--size", type=int, default=DEFAULT_SIZE)
    parser.add_argument("--kind", choices=["objects", "code", "uboot"], default="objects")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    raw = os.path.join(args.out_dir, args.kind + ".bin")
    packed = os.path.join(args.out_dir, args.kind + ".xz")
    stamp = os.path.join(args.out_dir, args.kind + ".size")
    if os.path.exists(packed) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == str(args.size):
                print(packed)
                return
    # Every unique allocated section there is comes to about 8 MB.
    if args.kind == "objects":
        data = build(args.size)
    elif args.kind == "code":
        data = build_code(args.size)
    else:
        if not os.path.exists(UBOOT[0]):
            sys.exit("make_payload: %s not found" % UBOOT[0])
        with open(UBOOT[0], "rb") as f:
            data = f.read()
    with open(raw, "wb") as f:
        f.write(data)
    with open(packed, "wb") as f:
        subprocess.run(["xz", "--check=crc32", "--arm", "--lzma2=preset=9e", "--stdout", "--threads=1", raw],
                       stdout=f, check=True)
    with open(stamp, "w") as f:
        f.write(str(args.size))
    print(packed)


if __name__ == "__main__":
    main()
