#!/usr/bin/env python3
"""Writes the seeds of the device-tree road's fuzzer (uefi_fuzz_device_tree),
committed in corpus/device_tree: each is one byte that picks the source
(bit 0: the "dtb=" file, else the firmware's table; bit 1: an empty command
line), then a tree. The trees are those the road must copy (versions 16 and
17, blocks in either order, reservations, a /chosen with stale properties)
and those it must refuse without reading past them (a header cut short, a
file shorter than its tree, a tree too large for the 2 MiB block, a
property of length -12 that loops libfdt's walks, one of length -9 whose
header runs past the tree's end, version 15). The other files of the corpus
were merged in from fuzzing runs (-merge=1).

    make_corpus.py            (re)writes the seeds in uefi/fuzz/corpus/device_tree
"""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
FIRMWARE, FILE, EMPTY_LINE = 0, 1, 2

SAMPLE = """/dts-v1/;
/memreserve/ 0x48000000 0x1000;
/memreserve/ 0x48001000 0x1000;
/memreserve/ 0x48002000 0x1000;
/ {
    #address-cells = <1>; #size-cells = <1>;
    marker = "firmware";
    chosen {
        bootargs = "from the tree";
        kelvo,uefi-system-table = <0x0 0x1234>;
        kelvo,uefi-mmap-size = <0x0 0x0>;
    };
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x10000000>; };
};
"""

NO_CHOSEN = """/dts-v1/;
/ { #address-cells = <2>; #size-cells = <2>; cpus { cpu@0 { device_type = "cpu"; }; }; };
"""


def dtb(source, version=17):
    return subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-V", str(version)], input=source.encode(),
                          stdout=subprocess.PIPE, check=True).stdout


def with_words(blob, at, *words):
    b = bytearray(blob)
    struct.pack_into(">%dI" % len(words), b, at, *words)
    return bytes(b)


def property_length(blob, name, length):
    """The blob with the length of the first property called `name` set."""
    off_struct, off_strings = struct.unpack_from(">2I", blob, 8)
    name_offset = blob[off_strings:].index(name.encode() + b"\0")
    at = off_struct
    while True:
        tag, = struct.unpack_from(">I", blob, at)
        if tag == 3:  # FDT_PROP: length, name offset, value
            value_length, nameoff = struct.unpack_from(">2I", blob, at + 4)
            if nameoff == name_offset:
                return with_words(blob, at + 4, length)
            at += 12 + (value_length + 3) // 4 * 4
        elif tag == 1:  # FDT_BEGIN_NODE, then the name
            end = blob.index(b"\0", at + 4)
            at = (end + 1 + 3) // 4 * 4
        else:
            at += 4


def strings_first(structure, strings):
    """A version-17 tree by hand with its strings block before its
    structure block (the order libfdt's copy rearranges), ending at a
    multiple of 8."""
    off_strings = 40 + 16
    off_struct = off_strings + (len(strings) + 7) // 8 * 8
    total = off_struct + len(structure)
    header = struct.pack(">10I", 0xD00DFEED, total, off_struct, off_strings, 40, 17, 16, 0, len(strings),
                         len(structure))
    return header + bytes(16) + strings.ljust(off_struct - off_strings, b"\0") + structure


def node(name, *body):
    raw = name.encode() + b"\0"
    return struct.pack(">I", 1) + raw.ljust((len(raw) + 3) // 4 * 4, b"\0") + b"".join(body) + struct.pack(">I", 2)


def prop(nameoff, value, length=None):
    padded = value.ljust((len(value) + 3) // 4 * 4, b"\0")
    return struct.pack(">3I", 3, len(value) if length is None else length, nameoff) + padded


def main():
    sample = dtb(SAMPLE)
    strings = b"bootargs\0#address-cells\0"
    reordered = strings_first(node("", prop(9, struct.pack(">I", 1)), node("chosen", prop(0, b"hello\0")))
                              + struct.pack(">I", 9), strings)
    seeds = {
        "firmware_sample": (FIRMWARE, sample),
        "file_sample": (FILE, sample),
        "empty_line": (FIRMWARE | EMPTY_LINE, sample),
        "no_chosen": (FIRMWARE, dtb(NO_CHOSEN)),
        "version_16": (FILE, dtb(SAMPLE, 16)),
        "strings_first": (FIRMWARE, reordered),
        "header_cut_short": (FILE, sample[:36]),
        "file_shorter_than_tree": (FILE, sample[:len(sample) - 8]),
        "too_large_to_copy": (FIRMWARE, with_words(sample, 4, 0x200100)),
        "looping_property": (FIRMWARE, property_length(sample, "marker", 0xFFFFFFF4)),
        "looping_property_file": (FILE, property_length(sample, "marker", 0xFFFFFFF4)),
        "negative_length_at_end": (FIRMWARE, strings_first(node("")[:-4] + prop(0, b"", 0xFFFFFFF7)[:8],
                                                            b"reg\0")),
        "version_15": (FIRMWARE, with_words(sample, 20, 15, 2)),
    }
    directory = os.path.join(HERE, "corpus", "device_tree")
    os.makedirs(directory, exist_ok=True)
    for name, (selector, tree) in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(bytes([selector]) + tree)
    print("%s: %d files" % (directory, len(os.listdir(directory))))


if __name__ == "__main__":
    main()
