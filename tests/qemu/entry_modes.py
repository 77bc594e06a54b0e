"""The loader road entered in every processor mode a boot loader may use.

A shim (tests/bare/entry_shim.S) stands in for the loader: it puts poison
into every banked register the image does not get from it, sets the whole
CPSR (mode, masks and flags) and r1/r2, and jumps to the image's first byte.
The tree in r2 names a usable range that the RAM start must come from
(falling back to the guess would put the kernel elsewhere). The sized test
kernel then reports what it was handed: r1 and r2 unchanged, its run
address, Supervisor mode (HYP when entered in HYP) with IRQ and FIQ masked
and the abort mask as at entry (set after HYP), and SPSR_svc equal to the
CPSR at entry.

Entered with alignment checking on (SCTLR.A), QEMU faults unaligned
accesses as cores do with the MMU off: the whole road must then boot, and a
tree that could only be read with unaligned word loads (at an address that
is not 8-byte aligned, or with its structure block at an offset that is not
a multiple of 4) is not read: the RAM start is the guess. One case per run:
python3 entry_modes.py CASE.
"""

import os
import struct
import subprocess
import tempfile

import kelvo_qemu as q
import sized_kernel as sk

SHIM = os.path.join(q.ARM_BUILD_DIR, "tests", "bare", "entry-shim.bin")
SHIM_AT = q.VIRT_RAM + 0x200000     # (QEMU keeps its own tree in the first MiB)
TREE_AT = q.VIRT_RAM + 0x280000
IMAGE_AT = q.VIRT_RAM + 0x300000    # the guess would be the RAM start
KERNEL = 0x44008000                 # the tree's usable range + 0x8000
GUESS_KERNEL = q.VIRT_RAM + 0x8000  # the 128 MiB block of the image + 0x8000
MACHINE_TYPE = 0x00000F5E
KERNEL_SIZE = 8192
PSR_A = 0x100
SCTLR_A = 0x2

TREE = """/dts-v1/;
/ {
    #address-cells = <1>; #size-cells = <1>;
    chosen { kelvo,usable-memory-range = <0x44000000 0x04000000>; };
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
};
"""

# name: the CPSR at entry (flags, masks and mode all chosen).
ROWS = {
    "svc_unmasked": 0x60000013,     # Z C, nothing masked
    "fiq": 0x80000111,              # N, abort masked, IRQ and FIQ not
    "irq": 0x20000092,              # C, IRQ masked
    "abt": 0x40000157,              # Z, abort and FIQ masked
    "und": 0x1000001B,              # V, nothing masked
    "sys": 0x900001DF,              # N V, everything masked
    "hyp": 0x0000015A,              # abort and FIQ masked, IRQ not
}

# Entered in Supervisor mode with alignment checking on. name: (how far
# past an 8-byte boundary r2 points, how far the structure block is moved
# from its place, where the kernel must run).
ALIGNMENT_ROWS = {
    "aligned_tree": (0, 0, KERNEL),
    "tree_at_odd_address": (2, 0, GUESS_KERNEL),
    "tree_struct_misaligned": (0, 2, GUESS_KERNEL),
}


def move_structure_block(blob, by):
    """The tree with `by` zero bytes before its structure block, the
    header's offsets and total size following it."""
    magic, total, off_struct, off_strings = struct.unpack_from(">4I", blob, 0)
    moved = bytearray(blob[:off_struct] + bytes(by) + blob[off_struct:])
    struct.pack_into(">4I", moved, 0, magic, total + by, off_struct + by, off_strings + by)
    return bytes(moved)


def boot(cpsr, sctlr=0, tree_offset=0, struct_moved_by=0, kernel=KERNEL):
    hyp = (cpsr & 0x1F) == 0x1A
    tree_at = TREE_AT + tree_offset
    with tempfile.TemporaryDirectory() as tmp:
        image, crc = sk.packed(KERNEL_SIZE, tmp)
        with open(SHIM, "rb") as f:
            shim = bytearray(f.read())
        q.check(struct.unpack_from("<I", shim, 4)[0] == 0x4D494853, f"{SHIM} is not the entry shim")
        struct.pack_into("<5I", shim, 8, cpsr, MACHINE_TYPE, tree_at, IMAGE_AT, sctlr)
        shim_path, dts, dtb = (os.path.join(tmp, n) for n in ("shim.bin", "t.dts", "t.dtb"))
        with open(shim_path, "wb") as f:
            f.write(shim)
        with open(dts, "w") as f:
            f.write(TREE)
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], check=True)
        if struct_moved_by:
            with open(dtb, "rb") as f:
                blob = move_structure_block(f.read(), struct_moved_by)
            with open(dtb, "wb") as f:
                f.write(blob)
        r = q.run(q.qemu_command("virt,virtualization=on" if hyp else "virt", "cortex-a15", 512, [
            "-device", f"loader,file={shim_path},addr={SHIM_AT:#x},force-raw=on",
            "-device", f"loader,file={dtb},addr={tree_at:#x},force-raw=on",
            "-device", f"loader,file={image},addr={IMAGE_AT:#x},force-raw=on",
            "-device", f"loader,addr={SHIM_AT:#x},cpu-num=0"]), timeout=30)
    q.check_entry_contract(r, MACHINE_TYPE, tree_at, kernel, mode="hyp" if hyp else "svc", kernel_crc=crc)
    q.check(r.number("spsr_svc") == cpsr, f"SPSR_svc = {r.value('spsr_svc')}, the entry CPSR was {cpsr:#010x}", r)
    abort = "masked" if hyp or cpsr & PSR_A else "unmasked"
    q.check(r.value("abort") == abort, f"asynchronous aborts {r.value('abort')}, expected {abort}", r)


CASES = {f"entry_{name}": (lambda cpsr: lambda: boot(cpsr))(cpsr) for name, cpsr in ROWS.items()}
CASES.update({f"alignment_{name}": (lambda row: lambda: boot(0x1D3, SCTLR_A, *row))(row)
              for name, row in ALIGNMENT_ROWS.items()})

if __name__ == "__main__":
    q.main(CASES)
