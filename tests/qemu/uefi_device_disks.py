"""Fixtures for the cases where the firmware hands the kernel an initial RAM
disk, a display, a TPM and PCI devices (uefi_devices.py): initial RAM disk
files, disks for the UEFI shell that name two of them with "initrd=", name a
directory with "initrd=", and start the image twice (a failing start with
"initrd=", then one with "noinitrd"), and a disk for U-Boot's boot manager
whose boot option carries an initial RAM disk that U-Boot offers through
LoadFile2. At build time:

    python3 uefi_device_disks.py OUTDIR BOOT_IMAGE

writes every file of FILES into OUTDIR. The tests read the initial RAM disks
back from there to know the bytes the kernel must find.
"""

import os
import random
import struct
import uuid

import uefi_disks as disks

# Initial RAM disks: pseudo-random bytes (so that a CRC or a digest tells
# them apart), of sizes that are not page multiples.
INITRDS = {
    # Several MB for QEMU's -initrd, to be placed below the stub's limit.
    "initrd-large.bin": 6 * 1024 * 1024 + 123,
    # For the TPM cases: small, so that hashing it costs little.
    "initrd-small.bin": 100 * 1024 + 7,
    # Two files that the shell's load options name one after the other.
    "initrd-a.bin": 50000,
    "initrd-b.bin": 70001,
    # U-Boot's boot option offers this one; "initrd=" names the other.
    "initrd-bootmgr.bin": 300001,
    "initrd-ignored.bin": 4096,
}


def initrd_bytes(name):
    return random.Random(name).randbytes(INITRDS[name])


# --- the UEFI shell with two "initrd=" files -----------------------------------

SHELL_INITRD_ARGS = r"initrd=\kelvo\initrd-a.bin console=ttyAMA0 initrd=\kelvo\initrd-b.bin kelvo.case=shell-initrd"


def shell_initrd_line():
    """The load options the shell hands over: the image's path, then the
    arguments."""
    return disks.shell_command(SHELL_INITRD_ARGS)


def shell_initrd_files(image, script):
    return {disks.SHELL_IMAGE: image, "startup.nsh": script,
            "kelvo/initrd-a.bin": initrd_bytes("initrd-a.bin"), "kelvo/initrd-b.bin": initrd_bytes("initrd-b.bin")}


# "initrd=" naming a directory: the boot goes on without an initial RAM disk.
SHELL_INITRD_DIRECTORY_ARGS = r"initrd=\kelvo console=ttyAMA0 kelvo.case=shell-initrd-directory"

# Two starts in one firmware session: the first loads an initial RAM disk
# and then fails (its tree file does not exist), the second boots with
# "noinitrd" and must find no initial RAM disk.
SESSION_FAILING_ARGS = r"initrd=\kelvo\initrd-a.bin dtb=\kelvo\missing.dtb"
SESSION_BOOT_ARGS = "noinitrd console=ttyAMA0 kelvo.case=shell-initrd-session"


def session_script():
    return disks.shell_script([disks.shell_command(SESSION_FAILING_ARGS), 'echo "kelvo-status first %lasterror%"',
                               disks.shell_command(SESSION_BOOT_ARGS), 'echo "kelvo-status boot %lasterror%"',
                               "reset -s"])


def shell_disks(image):
    """{file name: {path on the volume: bytes}} for the shell's disks."""
    return {"shell-initrd.img": shell_initrd_files(image, disks.shell_boot_script(SHELL_INITRD_ARGS)),
            "shell-initrd-directory.img": shell_initrd_files(image,
                                                             disks.shell_boot_script(SHELL_INITRD_DIRECTORY_ARGS)),
            "shell-initrd-session.img": shell_initrd_files(image, session_script())}


# --- U-Boot's boot manager with an initial RAM disk in its boot option ---------

# U-Boot names a partition of an MBR disk by the disk signature; a boot
# option's device paths begin with that partition's node.
BOOTMGR_SIGNATURE = 0x4b454c56
INITRD_MEDIA_GUID = "5568e427-68fc-4f3d-ac74-ca555231cc68"
BOOTMGR_OPTIONS = "console=ttyAMA0 initrd=kelvo/initrd-ignored.bin kelvo.case=uboot-bootmgr"


def device_path_node(kind, subtype, body):
    return struct.pack("<BBH", kind, subtype, 4 + len(body)) + body


def partition_node():
    # Hard drive media node: partition 1, its start and size in sectors,
    # the 32-bit MBR signature, MBR partition format, MBR signature type.
    signature = struct.pack("<I", BOOTMGR_SIGNATURE) + bytes(12)
    return device_path_node(4, 1, struct.pack("<IQQ", 1, disks.PARTITION_START, disks.partition_sectors())
                            + signature + bytes([1, 1]))


def file_node(path):
    return device_path_node(4, 4, (path + "\0").encode("utf-16-le"))


def bootmgr_load_options():
    """The raw load options of the boot option: what U-Boot hands the image
    and what the stub measures."""
    return (BOOTMGR_OPTIONS + "\0").encode("utf-16-le")


def bootmgr_boot_option():
    """An EFI_LOAD_OPTION: the image's path; then, as a second instance, the
    initial RAM disk's vendor media node followed by the disk's path; then
    the load options as optional data."""
    end_instance, end = device_path_node(0x7f, 0x01, b""), device_path_node(0x7f, 0xff, b"")
    paths = (partition_node() + file_node("\\" + disks.REMOVABLE_IMAGE.replace("/", "\\")) + end_instance
             + device_path_node(4, 3, uuid.UUID(INITRD_MEDIA_GUID).bytes_le) + partition_node()
             + file_node("\\kelvo\\initrd-bootmgr.bin") + end)
    description = "Kelvo\0".encode("utf-16-le")
    return struct.pack("<IH", 1, len(paths)) + description + paths + bootmgr_load_options()


def bootmgr_disk(image):
    return {disks.REMOVABLE_IMAGE: image, "kelvo/boot0001.bin": bootmgr_boot_option(),
            "kelvo/bootorder.bin": struct.pack("<H", 1),
            "kelvo/initrd-bootmgr.bin": initrd_bytes("initrd-bootmgr.bin"),
            "kelvo/initrd-ignored.bin": initrd_bytes("initrd-ignored.bin")}


DISKS = ["shell-initrd.img", "shell-initrd-directory.img", "shell-initrd-session.img", "uboot-bootmgr.img"]
FILES = DISKS + list(INITRDS)


def main():
    out, image = disks.disk_arguments("uefi_device_disks.py")
    for name in INITRDS:
        with open(os.path.join(out, name), "wb") as f:
            f.write(initrd_bytes(name))
    for name, files in shell_disks(image).items():
        disks.fat_disk(os.path.join(out, name), files)
    disks.fat_disk(os.path.join(out, "uboot-bootmgr.img"), bootmgr_disk(image), signature=BOOTMGR_SIGNATURE)


if __name__ == "__main__":
    main()
