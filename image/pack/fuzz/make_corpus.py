#!/usr/bin/env python3
"""Writes the pack fuzzers' saved corpora (committed), from the built tools
and boot code:

- image_info: images that pack-image writes (a one-byte kernel, a small
  one with a kernel bss), and a damaged, a cut and a foreign file;
- boot_elf: the image build's boot code ELF, and a small synthetic boot
  code ELF (written here, field by field) that passes the packer's checks,
  with and without relocations, so that fuzzing reaches the packing quickly.

    make_corpus.py [BUILD_DIR]    (default build/) rewrites image/pack/fuzz/corpus
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))

SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_NOBITS, SHT_REL = 1, 2, 3, 8, 9
SHF_WRITE, SHF_ALLOC, SHF_EXEC = 1, 2, 4
R_ARM_ABS32, R_ARM_REL32, R_ARM_CALL = 2, 3, 28


def small_boot_elf(with_relocations=True):
    """An ARM ELF32 executable laid out as the packer wants boot code:
    .text at 0x1000 (boot_entry, relocate_if_overlapping, boot_finish_in_place,
    pe_image_entry, the boot_layout_table),
    .rodata with the image_tag_table, the size word, a 512-byte .data with
    the link_address_table, the stack guard and an empty GOT, then the
    bss, stack and heap."""
    text = bytes(0x60)
    rodata = bytes(0x1c)
    sections = [  # name, type, flags, addr, data or size
        (".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXEC, 0x1000, text),
        (".rodata", SHT_PROGBITS, SHF_ALLOC, 0x1060, rodata),
        (".sizeword", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x107c, bytes(4)),
        (".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x2000, bytes(0x200)),
        (".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x2200, 1048),
        (".boot_stack", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x2618, 0x1000),
        (".boot_heap", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x3618, 0x10000),
    ]
    index = {name: i + 1 for i, (name, *_rest) in enumerate(sections)}
    symbols = [  # name, value, size, type (1 object, 2 function), section
        ("boot_entry", 0x1000, 0x10, 2, ".text"),
        ("relocate_if_overlapping", 0x1010, 0x8, 2, ".text"),
        ("boot_finish_in_place", 0x1018, 0x8, 2, ".text"),
        ("pe_image_entry", 0x1020, 0x10, 2, ".text"),
        ("boot_layout_table", 0x1030, 36, 1, ".text"),
        ("image_tag_table", 0x1060, 0x1c, 1, ".rodata"),
        ("compressed_payload", 0x107c, 0, 0, ".rodata"),
        ("link_address_table", 0x2000, 40, 1, ".data"),
        ("__stack_chk_guard", 0x2028, 4, 1, ".data"),
        ("image_got_start", 0x2030, 0, 0, ".data"),
        ("image_got_end", 0x2034, 0, 0, ".data"),
    ]
    strtab = b"\0"
    symtab = bytes(16)
    for name, value, size, kind, section in symbols:
        symtab += struct.pack("<IIIBBH", len(strtab), value, size, 0x10 | kind, 2, index[section])
        strtab += name.encode() + b"\0"
    # Symbol 1 is boot_entry, 4 pe_image_entry, 6 image_tag_table, 8 link_address_table.
    rel_text = struct.pack("<II", 0x1030, (1 << 8) | R_ARM_ABS32) + \
        struct.pack("<II", 0x1024, (6 << 8) | R_ARM_REL32) + struct.pack("<II", 0x1028, (4 << 8) | R_ARM_CALL)
    rel_data = struct.pack("<II", 0x2000, (8 << 8) | R_ARM_ABS32)
    extra = [(".symtab", SHT_SYMTAB, 0, 0, symtab), (".strtab", SHT_STRTAB, 0, 0, strtab)]
    if with_relocations:
        extra += [(".rel.text", SHT_REL, 0x40, 0, rel_text), (".rel.data", SHT_REL, 0x40, 0, rel_data)]
    sections += extra
    names = b"\0"
    name_offsets = []
    for name, *_rest in sections + [(".shstrtab",)]:
        name_offsets.append(len(names))
        names += name.encode() + b"\0"
    sections.append((".shstrtab", SHT_STRTAB, 0, 0, names))

    body = bytearray(52)
    headers = [bytes(40)]
    for i, (name, kind, flags, addr, content) in enumerate(sections):
        link = info = 0
        if name == ".symtab":
            link, info = len(index) + 2, 1  # .symtab and .strtab follow the allocated sections
        if name.startswith(".rel."):
            link, info = len(index) + 1, index[name[4:]]
        offset = len(body)
        size = content if isinstance(content, int) else len(content)
        if not isinstance(content, int):
            body += content
            body += bytes(-len(body) % 4)
        entsize = 16 if kind == SHT_SYMTAB else 8 if kind == SHT_REL else 0
        headers.append(struct.pack("<IIIIIIIIII", name_offsets[i], kind, flags, addr, offset, size, link, info, 4,
                                   entsize))
    shoff = len(body)
    body += b"".join(headers)
    struct.pack_into("<4sBBBB8xHHIIIIIHHHHHH", body, 0, b"\x7fELF", 1, 1, 1, 0, 2, 40, 1, 0x1000, 0, shoff, 0x5000000,
                     52, 0, 0, 40, len(headers), len(headers) - 1)
    return bytes(body)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
    pack = os.path.join(build, "bin", "pack-image")
    stub = os.path.join(build, "arm", "image", "boot.stub.elf")
    images = os.path.join(HERE, "corpus", "image_info")
    elves = os.path.join(HERE, "corpus", "boot_elf")
    for directory in (images, elves):
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)

    def write(directory, name, content):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(content)

    with tempfile.TemporaryDirectory() as tmp:
        def packed(kernel, *options):
            with open(os.path.join(tmp, "k"), "wb") as f:
                f.write(kernel)
            subprocess.run([pack, os.path.join(tmp, "k"), "-o", os.path.join(tmp, "i"), *options], check=True)
            with open(os.path.join(tmp, "i"), "rb") as f:
                return f.read()

        tiny = packed(b"K")
        code = bytes(((0xEB000000 | i * 7) if i % 3 == 0 else 0xE1A00000).to_bytes(4, "little")[j]
                     for i in range(800) for j in range(4))
        write(images, "one_byte", tiny)
        write(images, "code_bss", packed(code, "--kernel-bss", "0x10000"))
        damaged = bytearray(tiny)
        size_word = struct.unpack_from("<I", tiny, struct.unpack_from("<I", tiny, 0x38)[0] + 8)[0]
        damaged[size_word - 30] ^= 0x40  # inside the block
        write(images, "damaged", bytes(damaged))
        write(images, "cut", tiny[:0x1400])
        write(images, "dos_file", b"MZ" + bytes(0x13fe))
    with open(stub, "rb") as f:
        write(elves, "boot_stub", f.read())
    write(elves, "small", small_boot_elf())
    write(elves, "small_no_relocations", small_boot_elf(False))
    for directory in (images, elves):
        total = sum(os.path.getsize(os.path.join(directory, f)) for f in os.listdir(directory))
        print("%s: %d files, %d bytes" % (directory, len(os.listdir(directory)), total))


if __name__ == "__main__":
    main()
