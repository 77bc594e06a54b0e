"""The loader road on QEMU's virt machine and on U-Boot: the image is entered
at its first byte and must enter the demo kernel under the kernel entry
contract. One case per run: python3 loader_road.py CASE."""

import os
import subprocess
import tempfile

import kelvo_qemu as q

IMAGES = os.path.join(q.HOST_BUILD_DIR, "tests", "images")
DEMO_IMG = os.path.join(IMAGES, "demo.img")
DAMAGED_IMG = os.path.join(IMAGES, "demo-damaged.img")
SHORT_SIZE_IMG = os.path.join(IMAGES, "demo-short-size.img")

def qemu_kernel(cpu="cortex-a15", memory=512, virtualization=False, image=DEMO_IMG, extra=()):
    machine = "virt,virtualization=on" if virtualization else "virt"
    return q.qemu_command(machine, cpu, memory, ["-kernel", image] + list(extra))


def case_cortex_a15():
    # -kernel places the image (q.VIRT_KERNEL_FILE) just above the kernel's
    # place: the 5.8 MB kernel overlaps it, so the image moves itself first.
    r = q.run(qemu_kernel())
    q.check_entry_contract(r, q.VIRT_MACHINE_TYPE, q.virt_tree_address(512), q.VIRT_RAM + 0x8000)


def case_cortex_a7():
    r = q.run(qemu_kernel(cpu="cortex-a7", memory=1024))
    q.check_entry_contract(r, q.VIRT_MACHINE_TYPE, q.virt_tree_address(1024), q.VIRT_RAM + 0x8000)


def case_hyp():
    # Entered in HYP mode: the kernel must be entered in HYP mode too.
    r = q.run(qemu_kernel(virtualization=True))
    q.check_entry_contract(r, q.VIRT_MACHINE_TYPE, q.virt_tree_address(512), q.VIRT_RAM + 0x8000, mode="hyp")
    q.check(r.value("abort") == "masked", "asynchronous aborts not masked after the HYP exception return", r)


def case_hyp_cortex_a7():
    r = q.run(qemu_kernel(cpu="cortex-a7", memory=1024, virtualization=True))
    q.check_entry_contract(r, q.VIRT_MACHINE_TYPE, q.virt_tree_address(1024), q.VIRT_RAM + 0x8000, mode="hyp")


def case_no_copy():
    # The image placed high in RAM and started at its first byte, with no
    # device tree (r2 = 0): the kernel goes to the 128 MiB block that holds
    # the code + 0x8000, wholly below the image, so nothing is copied.
    at = q.VIRT_RAM + 0x0F000000
    args = q.qemu_command("virt", "cortex-a15", 512, [
        "-device", f"loader,file={DEMO_IMG},addr={at:#x},force-raw=on",
        "-device", f"loader,addr={at:#x},cpu-num=0"])
    r = q.run(args)
    q.check_entry_contract(r, 0, 0, (at & ~0x07FFFFFF) + 0x8000)


def copy_at_top(virtualization):
    # The image 0x8000 above its kernel in the last 256 MiB below 4 GiB
    # (3 GiB of RAM from 1 GiB on), no device tree: the caches go on at
    # once, and the section table's cacheable window would end past 2^32,
    # so only the MiB of the running code is executable in it. The kernel
    # overlaps the image, which then runs on in its copy 5.8 MB higher.
    at = 0xF0010000
    machine = "virt,virtualization=on" if virtualization else "virt"
    args = q.qemu_command(machine, "cortex-a15", 3072, [
        "-device", f"loader,file={DEMO_IMG},addr={at:#x},force-raw=on",
        "-device", f"loader,addr={at:#x},cpu-num=0"])
    r = q.run(args)
    q.check_entry_contract(r, 0, 0, 0xF0008000, mode="hyp" if virtualization else "svc")


def case_copy_at_top():
    copy_at_top(virtualization=False)


def case_copy_at_top_hyp():
    copy_at_top(virtualization=True)


def case_usable_range():
    # A device tree whose /chosen usable range starts above RAM's start:
    # the kernel goes 0x8000 above it, rounded up to 2 MiB.
    source = """/dts-v1/;
/ {
    #address-cells = <2>; #size-cells = <2>;
    compatible = "linux,dummy-virt";
    chosen { kelvo,usable-memory-range = <0x0 0x44100000 0x0 0x04000000>; };
    memory@40000000 { device_type = "memory"; reg = <0x0 0x40000000 0x0 0x20000000>; };
};
"""
    with tempfile.TemporaryDirectory() as tmp:
        dts, dtb = os.path.join(tmp, "t.dts"), os.path.join(tmp, "t.dtb")
        with open(dts, "w") as f:
            f.write(source)
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], check=True)
        r = q.run(qemu_kernel(extra=["-dtb", dtb]))
    q.check_entry_contract(r, q.VIRT_MACHINE_TYPE, q.virt_tree_address(512), 0x44200000 + 0x8000)


def case_uboot_bootz():
    # U-Boot's default boot loads the image with qfw and starts it with
    # bootz, in place (q.UBOOT_BOOTZ_ADDRESS), with r1 = 0 and its own tree.
    args = q.qemu_command("virt", "cortex-a15", 512, ["-bios", q.UBOOT, "-kernel", DEMO_IMG])
    r = q.run(args, timeout=120)
    q.check_entry_contract(r, 0, None, q.VIRT_RAM + 0x8000)
    q.check(r.value("dtb") == "valid", "r2 is not a device tree", r)


def case_uboot_bootz_hyp():
    args = q.qemu_command("virt,virtualization=on", "cortex-a15", 512, ["-bios", q.UBOOT, "-kernel", DEMO_IMG])
    r = q.run(args, timeout=120)
    q.check_entry_contract(r, 0, None, q.VIRT_RAM + 0x8000, mode="hyp")


def case_damaged_payload():
    # The debug image's boot console shows the decoder's message, framed,
    # and the machine stops there; the test ends QEMU itself.
    r = q.run(qemu_kernel(image=DAMAGED_IMG), timeout=60, stop_on="-- System halted")
    q.check(r.stopped_on is not None, "the halt message never came", r)
    q.check("Uncompressing Kelvo..." in r.output, "no announcement before decoding", r)
    q.check("\n\nXZ-compressed data is corrupt\n\n -- System halted" in r.output.replace("\r", ""),
            "the decoder's message is not framed as a halt", r)
    q.check("done, booting the kernel" not in r.output, "claimed success after a failure", r)
    q.check("KELVO-DEMO" not in r.output, "the damaged kernel ran", r)


def case_short_size_word():
    # A size word 64 KiB short of the kernel: the image moves itself just
    # above that size, so the decoder must stop there, as corrupt data,
    # rather than write the rest of the kernel over the running image.
    r = q.run(qemu_kernel(image=SHORT_SIZE_IMG), timeout=60, stop_on="-- System halted")
    q.check(r.stopped_on is not None, "the halt message never came", r)
    q.check("\n\nXZ-compressed data is corrupt\n\n -- System halted" in r.output.replace("\r", ""),
            "the decoder did not stop at the size word's count", r)
    q.check("KELVO-DEMO" not in r.output, "the kernel ran", r)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    q.main(CASES)
