"""The loader road's cost, measured deterministically: QEMU counts
instructions (-icount shift=0: one instruction per nanosecond of virtual
time) and the demo kernel reads the generic timer's count (CNTVCT) on entry.
The counter's frequency is read from CNTFRQ by a small probe program on the
same machine and core, so the ticks convert to instructions as 10^9 /
CNTFRQ each. Prints guest instructions from reset to kernel entry and per
decompressed byte, for the road with a copy of the image (QEMU's -kernel)
and without one (the image entered where it lies); both hand over QEMU's
own device tree. The demo kernel is 5.9 MB; one more row boots 19.5 MB of
ARM code (the 'armel' payload of bench/xz/make_payload.py behind the sized
test kernel's entry report). Every boot must meet the kernel entry
contract, the entered kernel's CRC-32 included."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "qemu"))
import kelvo_qemu as q  # noqa: E402
import sized_kernel as sk  # noqa: E402

IMAGE = os.path.join(q.HOST_BUILD_DIR, "tests", "images", "demo.img")
ICOUNT = ["-icount", "shift=0,align=off,sleep=off"]
INSTRUCTIONS_PER_SECOND = 10**9  # shift=0
MEMORY = 512
IMAGE_AT = 0x4F000000
TREE_AT = q.virt_tree_address(MEMORY)  # where -kernel puts it
STUB_AT = 0x4E000000
KERNEL_AT = q.VIRT_RAM + 0x8000  # where the kernel runs after -kernel's copy
# Entered where it lies, the image guesses RAM to start at its own address
# rounded down to 128 MiB, which the tree confirms.
KERNEL_AT_NO_COPY = (IMAGE_AT & ~0x07FFFFFF) + 0x8000
ARM_PAYLOAD = "armel"

# Prints CNTFRQ on the PL011 as eight hex digits and a line end, then ends
# QEMU through semihosting.
PROBE = r"""
    .arm
    mrc     p15, 0, r0, c14, c0, 0      @ CNTFRQ
    ldr     r1, =%#010x             @ PL011 data register
    mov     r2, #8
1:  lsr     r3, r0, #28
    cmp     r3, #10
    addlo   r3, r3, #'0'
    addhs   r3, r3, #('a' - 10)
    str     r3, [r1]
    lsl     r0, r0, #4
    subs    r2, r2, #1
    bne     1b
    mov     r3, #'\n'
    str     r3, [r1]
    mov     r0, #0x18                   @ SYS_EXIT
    ldr     r1, =0x20026                @ ADP_Stopped_ApplicationExit
    svc     0x123456
2:  b       2b
    .ltorg
""" % q.VIRT_UART


def counter_frequency(work, machine, cpu):
    source = os.path.join(work, "probe.S")
    obj = os.path.join(work, "probe.o")
    binary = os.path.join(work, "probe.bin")
    with open(source, "w") as f:
        f.write(PROBE)
    subprocess.run(["arm-none-eabi-as", "-march=armv7-a", "-o", obj, source], check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", obj, binary], check=True)
    r = q.run(q.qemu_command(machine, cpu, MEMORY, ICOUNT + ["-kernel", binary]), timeout=60)
    digits = [line.strip() for line in r.output.splitlines() if len(line.strip()) == 8]
    if not digits:
        sys.exit("loader_road_bench: the CNTFRQ probe printed nothing\n" + r.output)
    return int(digits[-1], 16)


def movw_movt(register, value):
    """movw and movt of `value` into `register`, as A32 words."""
    low, high = value & 0xFFFF, value >> 16
    return [0xE3000000 | (low >> 12) << 16 | register << 12 | (low & 0xFFF),
            0xE3400000 | (high >> 12) << 16 | register << 12 | (high & 0xFFF)]


def entry_stub(work):
    """A few instructions that enter the image as -kernel does: r0 = 0,
    r1 = 0xffffffff, r2 = the device tree."""
    words = [0xE3A00000, 0xE3E01000] + movw_movt(2, TREE_AT) + movw_movt(3, IMAGE_AT) + [0xE12FFF13]  # bx r3
    path = os.path.join(work, "entry_stub.bin")
    with open(path, "wb") as f:
        f.write(b"".join(w.to_bytes(4, "little") for w in words))
    return path


def device_tree(work, machine, cpu):
    path = os.path.join(work, "virt.dtb")
    subprocess.run(q.qemu_command(machine + ",dumpdtb=" + path, cpu, MEMORY), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=True)
    return path


def arm_payload_kernel(work):
    """The sized test kernel padded with the ARM payload to its size:
    (image path, the kernel's CRC-32)."""
    bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xz")
    stream = subprocess.run([sys.executable, os.path.join(bench, "make_payload.py"),
                             os.path.join(q.HOST_BUILD_DIR, "bench", "xz", "payload"), "--kind", ARM_PAYLOAD],
                            stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    with open(stream[:-len(".xz")] + ".bin", "rb") as f:
        payload = f.read()
    return sk.packed(len(payload), work, payload)


def measure(title, machine, cpu, extra, frequency, crc=None, run_address=KERNEL_AT):
    r = q.run(q.qemu_command(machine, cpu, MEMORY, ICOUNT + extra), timeout=600)
    try:
        q.check_entry_contract(r, q.VIRT_MACHINE_TYPE, TREE_AT, run_address, kernel_crc=crc)
    except q.Failure as failure:
        print(f"{title}: the kernel was not entered as it should be: {failure}")
        return False
    instructions = r.number("cntvct") * INSTRUCTIONS_PER_SECOND // frequency
    size = r.number("image_size")
    print(f"{title}: {instructions:,} instructions from reset to kernel entry, "
          f"{instructions / size:.1f} per decompressed byte ({size:,} bytes)")
    return True


def main():
    with tempfile.TemporaryDirectory() as work:
        ok = True
        for cpu in ("cortex-a15", "cortex-a7"):
            frequency = counter_frequency(work, "virt", cpu)
            print(f"{cpu}: CNTFRQ {frequency:,} Hz, {INSTRUCTIONS_PER_SECOND / frequency:g} instructions per tick")
            ok &= measure(f"loader road, image moved (-kernel at RAM + 0x10000), {cpu}", "virt", cpu,
                          ["-kernel", IMAGE], frequency)
            if cpu != "cortex-a15":
                continue
            image, crc = arm_payload_kernel(work)
            ok &= measure(f"loader road, image moved, {cpu}, {ARM_PAYLOAD} payload", "virt", cpu,
                          ["-kernel", image], frequency, crc)
            tree = device_tree(work, "virt", cpu)
            ok &= measure(f"loader road, no copy (image at {IMAGE_AT:#x}, tree at {TREE_AT:#x}), {cpu}", "virt",
                          cpu, ["-device", f"loader,file={IMAGE},addr={IMAGE_AT:#x},force-raw=on",
                                "-device", f"loader,file={tree},addr={TREE_AT:#x},force-raw=on",
                                "-device", f"loader,file={entry_stub(work)},addr={STUB_AT:#x},force-raw=on",
                                "-device", f"loader,addr={STUB_AT:#x},cpu-num=0"], frequency,
                          run_address=KERNEL_AT_NO_COPY)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
