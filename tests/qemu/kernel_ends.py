"""Kernels whose end falls on the start code, on the loader road.

The start code lets the decompressed kernel overwrite everything below
boot_finish_in_place without moving itself out of the way, so nothing that
still runs after the decompression may lie below it. Each case boots the
sized test kernel padded so that its end falls at chosen places of the
running image, and checks that the kernel is entered intact (its CRC-32)
under the kernel entry contract. One case per run: python3 kernel_ends.py CASE.
"""

import concurrent.futures
import os
import tempfile

import kelvo_qemu as q
import sized_kernel as sk

CODE_START = 0x1000                     # boot_entry, right after the headers
KERNEL = q.VIRT_RAM + 0x8000
QEMU_IMAGE = q.VIRT_KERNEL_FILE         # where QEMU's -kernel puts the image
QEMU_TREE = q.virt_tree_address(256)    # and its tree, with 256 MiB of RAM
MACHINE_QEMU = q.VIRT_MACHINE_TYPE
UBOOT_IMAGE = q.UBOOT_BOOTZ_ADDRESS     # where U-Boot's bootz runs the image
JOBS = int(os.environ.get("KELVO_QEMU_JOBS", "6"))


def start_code():
    """boot_finish_in_place and the end of the start code (the hypervisor
    stub's vector table and the word after it), as image offsets."""
    s = sk.boot_symbols("boot_finish_in_place", "hyp_vector_table")
    return s["boot_finish_in_place"], s["hyp_vector_table"] + 0x24


def edges(finish):
    """Kernel ends around boot_finish_in_place, to the byte."""
    return [finish - 32, finish - 4, finish - 3, finish - 1, finish, finish + 1, finish + 3, finish + 4]


def boot_rows(ends, image_at, command, machine_type, tree, mode="svc", timeout=30):
    """Boots one kernel per end (an offset into the image where the
    kernel's last byte + 1 falls), JOBS at a time; fails with every row
    that did not enter its kernel intact."""
    def one(end, tmp):
        size = image_at + end - KERNEL
        image, crc = sk.packed(size, tmp)
        r = q.run(command(image), timeout=timeout)
        try:
            q.check_entry_contract(r, machine_type, tree, KERNEL, mode=mode, kernel_crc=crc)
            q.check(r.number("image_size") == size, "the kernel saw another length", r)
        except q.Failure as failure:
            return f"end at image + {end:#x} ({size} bytes): {str(failure).splitlines()[0]}"
        finally:
            for path in (image, image[:-len(".img")] + ".bin"):
                os.remove(path)
        return None

    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            failures = [f for f in pool.map(lambda end: one(end, tmp), sorted(set(ends))) if f]
    q.check(not failures, f"{len(failures)} of {len(set(ends))} kernels failed:\n" + "\n".join(failures))
    print(f"{len(set(ends))} kernels entered intact")


def qemu_kernel(virtualization=False):
    machine = "virt,virtualization=on" if virtualization else "virt"
    return lambda image: q.qemu_command(machine, "cortex-a15", 256, ["-kernel", image])


def case_kernel_end_sweep():
    # QEMU's -kernel: every 4-byte step from the end of the headers to the
    # end of the start code, and single bytes around boot_finish_in_place.
    # Ends up to boot_finish_in_place decompress over the running image in
    # place; past it the image moves above the kernel first.
    finish, end = start_code()
    ends = list(range(CODE_START - 0x20, end + 4, 4)) + edges(finish)
    boot_rows(ends, QEMU_IMAGE, qemu_kernel(), MACHINE_QEMU, QEMU_TREE, timeout=20)


def case_kernel_end_hyp():
    # Entered in HYP mode the end of the boot also runs the HVC calls and
    # the kernel's HYP vectors.
    finish, _ = start_code()
    boot_rows([CODE_START] + edges(finish), QEMU_IMAGE, qemu_kernel(virtualization=True), MACHINE_QEMU,
              QEMU_TREE, mode="hyp", timeout=20)


def case_uboot_kernel_ends():
    # U-Boot's bootz runs the image in place (UBOOT_IMAGE): kernels of about
    # 4 MB end on its start code.
    finish, _ = start_code()
    uboot = lambda image: q.qemu_command("virt", "cortex-a15", 512, ["-bios", q.UBOOT, "-kernel", image])
    boot_rows([0, CODE_START] + edges(finish), UBOOT_IMAGE, uboot, 0, None, timeout=120)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    q.main(CASES)
