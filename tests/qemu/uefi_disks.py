"""Disks for the UEFI road on real firmware, made without root and without
loop mounts: a FAT file system written with mtools into an image file,
behind an MBR with one partition so that both EDK2 and U-Boot find it.

The fixtures (tree files, shell scripts) are defined here once, so that the
tests know exactly what the disks hold. At build time:

    python3 uefi_disks.py OUTDIR BOOT_IMAGE

writes every disk into OUTDIR (see DISKS).
"""

import os
import struct
import subprocess
import sys
import tempfile

SECTOR = 512
PARTITION_START = 2048          # sectors: the partition begins at 1 MiB
DISK_MIB = 8

# Where the image lies on the disks that the UEFI shell drives: not on the
# removable-media path, which the boot manager would start before the shell.
SHELL_IMAGE = "kelvo/kelvo.efi"
REMOVABLE_IMAGE = "EFI/BOOT/BOOTARM.EFI"

# A tree file for "dtb=": a marker in /chosen that only this file carries,
# three memory-reservation entries (all must be gone in the kernel's tree),
# and /chosen values that the boot image must replace.
MARKER = "dtb-file-from-the-boot-volume"
MARKER_TREE = f"""/dts-v1/;
/memreserve/ 0x48000000 0x10000;
/memreserve/ 0x49000000 0x2000;
/memreserve/ 0x4a000000 0x1000;
/ {{
    #address-cells = <2>;
    #size-cells = <2>;
    compatible = "kelvo,firmware-test";
    model = "Kelvo firmware test tree";
    memory@40000000 {{ device_type = "memory"; reg = <0x0 0x40000000 0x0 0x40000000>; }};
    chosen {{
        kelvo,test-marker = "{MARKER}";
        bootargs = "the tree file's own bootargs";
        kelvo,uefi-system-table = <0x0 0x12345678>;
    }};
}};
"""

def partition_sectors(size_mib=DISK_MIB):
    return size_mib * 1024 * 1024 // SECTOR - PARTITION_START


def edk2_volume_path(size_mib=DISK_MIB):
    """The device-path text of a disk's FAT partition as EDK2 on QEMU's virt
    machine names it, when the disk is the only virtio device: it then sits
    in the highest virtio-mmio slot (0x0a003e00, EDK2's VenHw node holds that
    address), and its partition is the MBR's first (no disk signature)."""
    return ("VenHw(837DCA9E-E874-4D82-B29A-23FE0E23D1E2,003E000A00000000)/"
            f"HD(1,MBR,0x00000000,{PARTITION_START:#x},{partition_sectors(size_mib):#x})")


# The load options of the successful shell boots, as typed after the
# image's path: the tree file by its path on the image's volume, and by a
# device-path text of the volume and the file, which EDK2 turns into one
# file-path node per part of the path.
SHELL_DTB_ARGS = r"dtb=\kelvo\marker.dtb console=ttyAMA0 kelvo.case=shell-dtb"
SHELL_DTB_PATH_ARGS = f"dtb={edk2_volume_path()}/kelvo/marker.dtb console=ttyAMA0 kelvo.case=shell-dtb-path"

# Failures the shell runs one after another; each prints the status the
# image returned on a line "kelvo-status NAME STATUS".
SHELL_FAILURES = [
    ("truncated", r"dtb=\kelvo\truncated.dtb"),
    ("notatree", "dtb=/kelvo/notatree.dtb"),
    ("brokenbody", r"dtb=\kelvo\brokenbody.dtb"),
    ("missing", "dtb=kelvo/missing.dtb"),
    # A directory where the tree file should be, by its path and by a
    # device path.
    ("directory", r"dtb=\kelvo"),
    ("directory-path", f"dtb={edk2_volume_path()}/kelvo"),
]


# Many failing starts in one shell session, in three rounds with the
# firmware's memory summary (`memmap`) after each: a round of starts that
# name one missing tree file (the first round lets the shell's own pools
# settle), then one more of those, then one of starts that also name an
# initial RAM disk (loaded, then given back) and empty files: nothing that
# the later rounds name may cost the firmware memory the second round does
# not.
REPEAT_STARTS = 60
REPEAT_PLAIN_ARGS = "dtb=kelvo/missing.dtb"
REPEAT_NAMES_ARGS = "initrd=kelvo/ramdisk.img " + "initrd=kelvo/empty " * 6 + REPEAT_PLAIN_ARGS


def shell_command(args):
    """The shell's line that starts the image with `args`; the shell hands
    the whole line over as the load options, the image's path first."""
    return f"\\{SHELL_IMAGE.replace('/', chr(92))} {args}"


def shell_script(lines):
    return "".join(line + "\r\n" for line in ["@echo -off", "fs0:"] + lines).encode()


def shell_boot_script(args):
    return shell_script([shell_command(args), 'echo "kelvo-status boot %lasterror%"', "reset -s"])


def shell_failures_script():
    lines = []
    for name, args in SHELL_FAILURES:
        lines.append(shell_command(args))
        lines.append(f'echo "kelvo-status {name} %lasterror%"')
    return shell_script(lines + ["reset -s"])


def shell_repeat_script():
    lines = []
    for args in (REPEAT_PLAIN_ARGS, REPEAT_PLAIN_ARGS, REPEAT_NAMES_ARGS):
        lines += [f"for %a run (1 {REPEAT_STARTS})", "  " + shell_command(args) + " > NUL", "endfor", "memmap"]
    return shell_script(lines + ["reset -s"])


def compile_tree(source):
    with tempfile.TemporaryDirectory() as tmp:
        dts, dtb = os.path.join(tmp, "t.dts"), os.path.join(tmp, "t.dtb")
        with open(dts, "w") as f:
            f.write(source)
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], check=True)
        with open(dtb, "rb") as f:
            return f.read()


def marker_tree():
    return compile_tree(MARKER_TREE)


def truncated_tree():
    # Whole header, half the blob: the header is valid, the file is shorter
    # than the size the header gives.
    tree = marker_tree()
    return tree[:len(tree) // 2]


def broken_body_tree():
    # A sound header over a structure block that libfdt's walks would go
    # round forever: the model property's length is -12, so its next tag
    # is itself.
    tree = bytearray(marker_tree())
    struct_offset, strings_offset = struct.unpack(">I", tree[8:12])[0], struct.unpack(">I", tree[12:16])[0]
    name = tree.index(b"model\0", strings_offset) - strings_offset
    prop = tree.index(struct.pack(">I", 3) + b"\0\0\0\x19" + struct.pack(">I", name), struct_offset)
    tree[prop + 4:prop + 8] = struct.pack(">i", -12)
    return bytes(tree)


def fat_disk(path, files, size_mib=DISK_MIB, signature=0):
    """Writes a disk image: an MBR with one FAT partition (type 0x0c) from
    1 MiB on, holding `files` ({path on the volume: bytes}); `signature` is
    the MBR's disk signature (0: none)."""
    total = size_mib * 1024 * 1024
    sectors = partition_sectors(size_mib)
    mbr = bytearray(SECTOR)
    mbr[440:444] = struct.pack("<I", signature)
    # Boot flag, CHS start (unused), type, CHS end (unused), LBA start, count.
    mbr[446:462] = struct.pack("<B3sB3sII", 0x80, b"\xfe\xff\xff", 0x0c, b"\xfe\xff\xff",
                               PARTITION_START, sectors)
    mbr[510:512] = b"\x55\xaa"
    tmp_path = path + ".tmp"
    with open(tmp_path, "wb") as f:
        f.write(mbr)
        f.truncate(total)
    volume = f"{tmp_path}@@{PARTITION_START * SECTOR}"
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mformat", "-i", volume, "-T", str(sectors), "-h", "64", "-s", "32", "-v", "KELVO", "::"],
                   check=True, env=env)
    made = set()
    with tempfile.TemporaryDirectory() as tmp:
        for n, (dest, data) in enumerate(sorted(files.items())):
            parts = dest.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                folder = "/".join(parts[:i])
                if folder not in made:
                    subprocess.run(["mmd", "-i", volume, "::/" + folder], check=True, env=env)
                    made.add(folder)
            source = os.path.join(tmp, str(n))
            with open(source, "wb") as f:
                f.write(data)
            subprocess.run(["mcopy", "-i", volume, source, "::/" + dest], check=True, env=env)
    os.replace(tmp_path, path)


def disks(image):
    """{file name: {path on the volume: bytes}} for every disk."""
    trees = {"kelvo/marker.dtb": marker_tree(), "kelvo/truncated.dtb": truncated_tree(),
             "kelvo/brokenbody.dtb": broken_body_tree(),
             "kelvo/notatree.dtb": b"this file is not a device tree\n"}
    return {
        # Started by the firmware's boot manager or by U-Boot from the disk.
        "esp.img": dict(trees, **{REMOVABLE_IMAGE: image}),
        # Started by the UEFI shell's startup.nsh with load options.
        "shell-dtb.img": dict(trees, **{SHELL_IMAGE: image, "startup.nsh": shell_boot_script(SHELL_DTB_ARGS)}),
        "shell-dtb-path.img": dict(trees, **{SHELL_IMAGE: image,
                                             "startup.nsh": shell_boot_script(SHELL_DTB_PATH_ARGS)}),
        "shell-failures.img": dict(trees, **{SHELL_IMAGE: image, "startup.nsh": shell_failures_script()}),
        "shell-repeat.img": {SHELL_IMAGE: image, "startup.nsh": shell_repeat_script(), "kelvo/empty": b"",
                             "kelvo/ramdisk.img": bytes(range(256)) * 20},
    }


DISKS = ["esp.img", "shell-dtb.img", "shell-dtb-path.img", "shell-failures.img", "shell-repeat.img"]


def disk_arguments(program):
    """OUTDIR and the boot image's bytes from the command line of a disk
    builder: `program` OUTDIR BOOT_IMAGE. Creates OUTDIR."""
    if len(sys.argv) != 3:
        print(f"usage: {program} OUTDIR BOOT_IMAGE")
        sys.exit(2)
    out, image_path = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with open(image_path, "rb") as f:
        return out, f.read()


def main():
    out, image = disk_arguments("uefi_disks.py")
    for name, files in disks(image).items():
        fat_disk(os.path.join(out, name), files)


if __name__ == "__main__":
    main()
