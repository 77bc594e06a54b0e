"""make demo: packs the bundled demo kernel and boots it under QEMU on the
loader road (QEMU's -kernel on the virt machine) and on the UEFI road (the
UEFI firmware for 32-bit ARM virtual machines), showing what the kernel
reports about how it was entered."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "qemu"))
import kelvo_qemu as q  # noqa: E402

IMAGE = os.path.join(q.SOURCE_DIR, "build", "demo.img")


def show(title, result):
    print(f"\n=== {title} ===")
    # The UEFI boot stub's own lines on the firmware console, then the
    # kernel's report.
    for line in q.console_lines(result.output):
        if line.startswith("EFI stub: "):
            print("  " + line)
    for line in result.lines:
        print("  " + line)
    if result.timed_out:
        print("  (no verdict: QEMU ran into the deadline)")
    verdict = "the kernel entry contract held" if result.exit_code == 0 and result.report.get("result") == "pass" \
        else f"FAILED (exit code {result.exit_code})"
    print(f"  -> {verdict}")
    return result.exit_code == 0


def main():
    subprocess.run([os.path.join(q.BIN_DIR, "pack-image"), q.DEMO_KERNEL, "-o", IMAGE, "--kernel-bss", "131072"],
                   check=True)
    print(f"packed {q.DEMO_KERNEL} ({os.path.getsize(q.DEMO_KERNEL)} bytes) into {IMAGE} "
          f"({os.path.getsize(IMAGE)} bytes)")
    ok = show("loader road: qemu-system-arm -M virt -cpu cortex-a15 -kernel demo.img",
              q.run(q.qemu_command("virt", "cortex-a15", 512, ["-kernel", IMAGE])))
    ok &= show("UEFI road: EDK2 (AAVMF32) starts demo.img as an EFI application",
               q.run(q.qemu_command("virt", "cortex-a15", 1024, ["-bios", q.AAVMF_CODE, "-kernel", IMAGE,
                                                                 "-append", "console=ttyAMA0 demo"]),
                     timeout=120))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
