"""The loader road's cost, measured deterministically: QEMU counts
instructions (-icount shift=0: one instruction per nanosecond of virtual
time) and the demo kernel reads the generic timer on entry (CNTVCT at
62.5 MHz, so one tick per 16 instructions from reset). Prints guest
instructions from reset to kernel entry and per decompressed byte, for the
road with a copy of the image (QEMU's -kernel) and without one."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "qemu"))
import kelvo_qemu as q  # noqa: E402

IMAGE = os.path.join(q.HOST_BUILD_DIR, "tests", "images", "demo.img")
ICOUNT = ["-icount", "shift=0,align=off,sleep=off"]
INSTRUCTIONS_PER_TICK = 16


def measure(title, machine, cpu, extra):
    r = q.run(q.qemu_command(machine, cpu, 512, ICOUNT + extra), timeout=600)
    if r.report.get("result") != "pass":
        print(f"{title}: the boot failed\n{r.output}")
        return False
    instructions = r.number("cntvct") * INSTRUCTIONS_PER_TICK
    size = r.number("image_size")
    print(f"{title}: {instructions:,} instructions from reset to kernel entry, "
          f"{instructions / size:.1f} per decompressed byte ({size:,} bytes)")
    return True


def main():
    at = 0x4F000000
    ok = measure("loader road, image moved (-kernel at RAM + 0x10000), cortex-a15", "virt", "cortex-a15",
                 ["-kernel", IMAGE])
    ok &= measure("loader road, no copy (image at 0x4f000000), cortex-a15", "virt", "cortex-a15",
                  ["-device", f"loader,file={IMAGE},addr={at:#x},force-raw=on",
                   "-device", f"loader,addr={at:#x},cpu-num=0"])
    ok &= measure("loader road, image moved, cortex-a7", "virt", "cortex-a7", ["-kernel", IMAGE])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
