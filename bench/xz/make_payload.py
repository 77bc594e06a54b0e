#!/usr/bin/env python3
"""Builds the XZ decoder benchmark's payloads: 32-bit ARM-mode code and data
(and one of random bytes), compressed with xz as the boot image's payload
is unless the kind says otherwise (xz --check=crc32 --arm --lzma2=preset=9e).

    make_payload.py OUT_DIR [--size BYTES] [--kind KIND]

writes OUT_DIR/KIND.bin and OUT_DIR/KIND.xz (rebuilt only when what is asked
for changes) and prints the path of the .xz. Nothing of it is committed.
KINDS lists every kind, in the order the benchmark runs them; other
benchmarks import it.

Kinds:
  objects     the ARM-state objects of the installed arm-none-eabi libraries
              (the default and arm/v5te multilibs of newlib, libstdc++ and
              libgcc; never the Thumb multilibs) and the 32-bit ARM U-Boot
              for QEMU, each padded to 4 KiB, 19.5 MB. Much of an object
              file is symbol tables, names and zero padding: about 12:1.
  code        only what those objects load (code, read-only data, data) and
              U-Boot, unpadded, every piece once: about 3 MB, 4.6:1.
  uboot       the 32-bit ARM U-Boot binary alone (0.79 MB, about 2.9:1);
              --size does not apply to it.
  armel       19.5 MB of a large ARM-state program, Debian armel's cc1 (the
              C compiler proper, from the cpp-12:armel package, fetched once
              with apt-get download into OUT_DIR): its code and then its
              read-only data, as dense as a kernel image, about 3.4:1.
  armel-p6    20 MB of the same, preset 6 and no ARM filter.
  armel-1m    its first 1 MB, about 2.8:1.
  random      20 MB of pseudo-random bytes (a fixed seed): stored chunks.
"""
import argparse
import glob
import hashlib
import os
import random
import subprocess
import sys

PAGE = 4096
DEFAULT_SIZE = 19_500_000

PAYLOAD_OPTIONS = ["--check=crc32", "--arm", "--lzma2=preset=9e"]

# kind: (source, default size or None for the source's own size, xz options)
KIND_TABLE = {
    "objects": ("objects", DEFAULT_SIZE, PAYLOAD_OPTIONS),
    "code": ("code", DEFAULT_SIZE, PAYLOAD_OPTIONS),
    "uboot": ("uboot", None, PAYLOAD_OPTIONS),
    "armel": ("armel", DEFAULT_SIZE, PAYLOAD_OPTIONS),
    "armel-p6": ("armel", 20_000_000, ["--check=crc32", "--lzma2=preset=6"]),
    "armel-1m": ("armel", 1_000_000, PAYLOAD_OPTIONS),
    "random": ("random", 20_000_000, PAYLOAD_OPTIONS),
}
KINDS = list(KIND_TABLE)

UBOOT = ["/usr/lib/u-boot/qemu_arm/u-boot.bin", "/usr/lib/u-boot/qemu_arm/uboot.elf"]
LIBRARY_DIRS = [
    "/usr/lib/gcc/arm-none-eabi/*",
    "/usr/lib/arm-none-eabi/lib",
    "/usr/lib/gcc/arm-none-eabi/*/arm/v5te/softfp",
    "/usr/lib/arm-none-eabi/lib/arm/v5te/softfp",
    "/usr/lib/gcc/arm-none-eabi/*/arm/v5te/hard",
    "/usr/lib/arm-none-eabi/lib/arm/v5te/hard",
]
ARMEL_PACKAGE = "cpp-12:armel"
ARMEL_PROGRAM = "usr/lib/gcc/arm-linux-gnueabi/12/cc1"


def archive_members(path):
    """The members of a System V / GNU ar archive, in archive order."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        return
    pos = 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode("ascii", "replace").strip()
        size = int(header[48:58])
        pos += 60
        body = data[pos:pos + size]
        pos += size + (size & 1)
        if name in ("/", "//", "/SYM64/"):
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


def section_headers(body):
    """(name offset, type, flags, offset, size) of each ELF32 section."""
    shoff = int.from_bytes(body[32:36], "little")
    shentsize = int.from_bytes(body[46:48], "little")
    shnum = int.from_bytes(body[48:50], "little")
    for i in range(shnum):
        h = body[shoff + i * shentsize:shoff + (i + 1) * shentsize]
        yield tuple(int.from_bytes(h[k:k + 4], "little") for k in (0, 4, 8, 16, 20))


def allocated_sections(body):
    """The bytes of an ELF32 object's allocated PROGBITS sections, in
    section order."""
    out = bytearray()
    for _, sh_type, sh_flags, offset, size in section_headers(body):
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


def build_objects(size):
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


def build_uboot(_size):
    if not os.path.exists(UBOOT[0]):
        sys.exit("make_payload: %s not found" % UBOOT[0])
    with open(UBOOT[0], "rb") as f:
        return f.read()


def armel_program(out_dir):
    """The armel program's path, fetched and unpacked into out_dir once."""
    root = os.path.join(out_dir, "armel")
    path = os.path.join(root, ARMEL_PROGRAM)
    if os.path.exists(path):
        return path
    os.makedirs(root, exist_ok=True)
    for old in glob.glob(os.path.join(root, "*.deb")):
        os.remove(old)
    fetched = subprocess.run(["apt-get", "download", ARMEL_PACKAGE], cwd=root, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    debs = glob.glob(os.path.join(root, "*.deb"))
    if fetched.returncode != 0 or len(debs) != 1:
        sys.exit("make_payload: apt-get download %s failed:\n%s" % (ARMEL_PACKAGE, fetched.stderr))
    subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
    if not os.path.exists(path):
        sys.exit("make_payload: %s has no %s" % (ARMEL_PACKAGE, ARMEL_PROGRAM))
    return path


def build_armel(size, out_dir):
    with open(armel_program(out_dir), "rb") as f:
        body = f.read()
    # From the first byte of .text on: code, then read-only data.
    headers = list(section_headers(body))
    names_at = headers[int.from_bytes(body[50:52], "little")][3]  # e_shstrndx

    def name(h):
        start = names_at + h[0]
        return body[start:body.index(b"\0", start)].decode()

    text = next(h for h in headers if name(h) == ".text")
    data = body[text[3]:]
    if len(data) < size:
        sys.exit("make_payload: %s has only %d bytes from .text on" % (ARMEL_PROGRAM, len(data)))
    return data[:size]


def build_random(size):
    return random.Random(20240101).randbytes(size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--size", type=int)
    parser.add_argument("--kind", choices=KINDS, default="objects")
    args = parser.parse_args()
    source, size, options = KIND_TABLE[args.kind]
    if args.size is not None and size is not None:
        size = args.size
    os.makedirs(args.out_dir, exist_ok=True)
    raw = os.path.join(args.out_dir, args.kind + ".bin")
    packed = os.path.join(args.out_dir, args.kind + ".xz")
    stamp = os.path.join(args.out_dir, args.kind + ".recipe")
    recipe = "%s %s %s" % (source, size, " ".join(options))
    if os.path.exists(packed) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == recipe:
                print(packed)
                return
    if source == "objects":
        data = build_objects(size)
    elif source == "code":
        data = build_code(size)
    elif source == "uboot":
        data = build_uboot(size)
    elif source == "armel":
        data = build_armel(size, args.out_dir)
    else:
        data = build_random(size)
    with open(raw, "wb") as f:
        f.write(data)
    with open(packed, "wb") as f:
        subprocess.run(["xz"] + options + ["--stdout", "--threads=1", raw], stdout=f, check=True)
    with open(stamp, "w") as f:
        f.write(recipe)
    print(packed)


if __name__ == "__main__":
    main()
