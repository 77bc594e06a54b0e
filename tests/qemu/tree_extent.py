"""The loader road with a device tree whose last byte is the last byte of
RAM: QEMU's virt machine answers a read past the end of RAM with an
external abort, which the start code cannot survive, so a tree that the
RAM-start selection read past its own end would stop the boot.

A shim (tests/bare/entry_shim.S) enters the packed sized test kernel with
r2 = the tree. A whole tree is read: the kernel runs 0x8000 above the usable
range that it names. A broken one keeps the guess: the kernel runs 0x8000
above the 128 MiB block that holds the image. Either way r2 reaches the
kernel unchanged. One case per run: python3 tree_extent.py CASE.
"""

import os
import struct
import subprocess
import tempfile

import kelvo_qemu as q
import sized_kernel as sk

SHIM = os.path.join(q.ARM_BUILD_DIR, "tests", "bare", "entry-shim.bin")
CORPUS = os.path.join(q.SOURCE_DIR, "boot", "fuzz", "corpus", "memory_start")
MEMORY_MIB = 512
RAM_END = 0x40000000 + MEMORY_MIB * 1024 * 1024
SHIM_AT = 0x40200000
IMAGE_AT = 0x40300000
USABLE_KERNEL = 0x44008000      # the whole tree's usable range + 0x8000
GUESS_KERNEL = 0x40008000       # the image's 128 MiB block + 0x8000
MACHINE_TYPE = 0x00000F5E
KERNEL_SIZE = 8192

WHOLE = """/dts-v1/;
/ {
    #address-cells = <1>; #size-cells = <1>;
    chosen { kelvo,usable-memory-range = <0x44000000 0x04000000>; };
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
};
"""


def whole_tree():
    # Padded to a multiple of 8, so that its 8-byte-aligned start and its
    # end can both lie where they must.
    return subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-a", "8"], input=WHOLE.encode(),
                          stdout=subprocess.PIPE, check=True).stdout


def corpus_tree(name):
    """A tree of the RAM-start fuzzer's corpus (after its four bytes of
    guess), with the magic that the fuzzer forces, cut to its totalsize."""
    with open(os.path.join(CORPUS, name), "rb") as f:
        tree = bytearray(f.read()[4:])
    struct.pack_into(">I", tree, 0, 0xD00DFEED)
    return bytes(tree[:struct.unpack_from(">I", tree, 4)[0]])


def claiming(tree, total_size):
    """The tree with a header that claims `total_size` bytes."""
    return tree[:4] + struct.pack(">I", total_size) + tree[8:]


# name: (the tree's bytes, where the kernel must run).
ROWS = {
    "whole_tree_at_ram_end": (whole_tree, USABLE_KERNEL),
    # The fuzzer's find: a property of length -9 whose name offset lies
    # past totalsize, here past the end of RAM.
    "property_past_ram_end": (lambda: corpus_tree("tree_past_end"), GUESS_KERNEL),
    "negative_length_at_ram_end": (lambda: corpus_tree("negative_length_at_end"), GUESS_KERNEL),
    # A whole tree whose header claims 256 MiB: not believed, not read.
    "totalsize_past_ram_end": (lambda: claiming(whole_tree(), 0x10000000), GUESS_KERNEL),
}


def boot(tree_bytes, kernel):
    tree = tree_bytes()
    tree_at = RAM_END - len(tree)
    q.check(tree_at % 8 == 0, f"a tree of {len(tree)} bytes cannot end at RAM's end from an aligned address")
    with tempfile.TemporaryDirectory() as tmp:
        image, crc = sk.packed(KERNEL_SIZE, tmp)
        with open(SHIM, "rb") as f:
            shim = bytearray(f.read())
        q.check(struct.unpack_from("<I", shim, 4)[0] == 0x4D494853, f"{SHIM} is not the entry shim")
        struct.pack_into("<5I", shim, 8, 0x1D3, MACHINE_TYPE, tree_at, IMAGE_AT, 0)
        shim_path, tree_path = os.path.join(tmp, "shim.bin"), os.path.join(tmp, "tree.dtb")
        with open(shim_path, "wb") as f:
            f.write(shim)
        with open(tree_path, "wb") as f:
            f.write(tree)
        r = q.run(q.qemu_command("virt", "cortex-a15", MEMORY_MIB, [
            "-device", f"loader,file={shim_path},addr={SHIM_AT:#x},force-raw=on",
            "-device", f"loader,file={tree_path},addr={tree_at:#x},force-raw=on",
            "-device", f"loader,file={image},addr={IMAGE_AT:#x},force-raw=on",
            "-device", f"loader,addr={SHIM_AT:#x},cpu-num=0"]), timeout=30)
    q.check_entry_contract(r, MACHINE_TYPE, tree_at, kernel, kernel_crc=crc)


CASES = {name: (lambda row: lambda: boot(*row))(row) for name, row in ROWS.items()}

if __name__ == "__main__":
    q.main(CASES)
