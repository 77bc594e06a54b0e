#!/usr/bin/env python3
"""Writes the seeds of the RAM-start fuzzer's saved corpus (committed):
device trees compiled with dtc, each after a 4-byte big-endian guess. The
other files of the corpus were merged in from fuzzing runs (-merge=1);
backward_property_length is the tree that once made every libfdt walk
loop forever, tree_past_end the one whose property of length -9 once led
libfdt past the tree's end.

    make_corpus.py            (re)writes the seeds in boot/fuzz/corpus/memory_start
"""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def dtb(source):
    return subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb"], input=source.encode(), stdout=subprocess.PIPE,
                          check=True).stdout


def tree(address_cells, size_cells, body):
    return "/dts-v1/;\n/ {\n #address-cells = <%d>;\n #size-cells = <%d>;\n%s\n};\n" % (address_cells, size_cells,
                                                                                       body)


def memory(name, reg, extra=""):
    return ' %s { device_type = "memory"; reg = <%s>; %s };\n' % (name, reg, extra)


TREES = {
    "one_bank": (0x78000000, tree(1, 1, memory("memory@80000000", "0x80000000 0x20000000"))),
    "guess_inside": (0x80000000, tree(1, 1, memory("memory@80000000", "0x80000000 0x20000000"))),
    "usable_range": (0x40000000, tree(1, 1, memory("memory@80000000", "0x80000000 0x20000000") +
                                       ' chosen { kelvo,usable-memory-range = <0x8f000000 0x01000000>; };\n')),
    "two_cells": (0x90000000, tree(2, 2, memory("memory@80000000", "0x0 0x80000000 0x1 0x0"))),
    "above_4g": (0x40000000, tree(2, 2, memory("memory@100000000", "0x1 0x0 0x0 0x40000000"))),
    "usable_memory": (0x40000000, tree(1, 1, memory("memory@40000000", "0x40000000 0x10000000",
                                                     "kelvo,usable-memory = <0x48000000 0x1000000>;"))),
    "banks": (0x80000000, tree(1, 1, memory("memory@a0000000", "0xa0000000 0x10000000") +
                                memory("memory@80000000", "0x80000000 0x10000000 0x90000000 0x100"))),
    "three_cells": (0x40000000, tree(3, 1, memory("memory@0", "0x0 0x0 0x40000000 0x1000"))),
    "no_memory": (0x40000000, tree(1, 1, " cpus { cpu@0 { device_type = \"cpu\"; }; };\n")),
    "short_type": (0x40000000, tree(1, 1, ' m { device_type = "mem"; reg = <0x40000000 0x1000>; };\n')),
}


def negative_length_at_end():
    """A sound header whose structure block, the tree's last bytes, ends in
    a property of length -9: its 12-byte header reaches past the tree,
    which ends at a multiple of 8 (where the fuzzer's guard page lies)."""
    strings = b"reg\0"
    structure = struct.pack(">4I", 1, 0, 3, 0xFFFFFFF7)  # FDT_BEGIN_NODE "", FDT_PROP
    off_strings = 40 + 16
    off_struct = off_strings + 8
    total = off_struct + len(structure)
    header = struct.pack(">10I", 0xD00DFEED, total, off_struct, off_strings, 40, 17, 16, 0, len(strings),
                         len(structure))
    return header + bytes(16) + strings.ljust(8, b"\0") + structure


def main():
    directory = os.path.join(HERE, "corpus", "memory_start")
    os.makedirs(directory, exist_ok=True)
    for name, (guess, source) in TREES.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(guess.to_bytes(4, "big") + dtb(source))
    # A header alone, a tree cut short of its totalsize, one of version 15
    # (libfdt's own check of a whole tree reads through NULL on it), and
    # the property that reaches past the end.
    whole = dtb(TREES["banks"][1])
    old = bytearray(dtb(TREES["one_bank"][1]))
    struct.pack_into(">2I", old, 20, 15, 2)
    for name, content in (("header_only", whole[:40]), ("cut_short", whole[:len(whole) // 2]),
                          ("old_version", bytes(old)), ("negative_length_at_end", negative_length_at_end())):
        with open(os.path.join(directory, name), "wb") as f:
            f.write((0x40000000).to_bytes(4, "big") + content)
    print("%s: %d files" % (directory, len(os.listdir(directory))))


if __name__ == "__main__":
    main()
