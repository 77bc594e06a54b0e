"""The UEFI road on real firmware: EDK2 for 32-bit ARM (from QEMU's -kernel,
from a disk through its boot manager, and through its UEFI shell with load
options) and U-Boot's UEFI (bootefi from memory and from a disk, in
Supervisor and in HYP mode). Each case checks the stub's console lines and
the demo kernel's report line by line.
One case per run: python3 uefi_road.py CASE."""

import os
import re
import subprocess
import tempfile

import kelvo_qemu as q
import uefi_checks as u
import uefi_disks as disks
from kelvo_qemu import check

IMAGES = os.path.join(q.HOST_BUILD_DIR, "tests", "images")
DEMO_IMG = os.path.join(IMAGES, "demo.img")
DISK_DIR = os.path.join(IMAGES, "uefi")

# Load address for U-Boot's bootefi from memory, clear of U-Boot itself
# (relocated to the top of RAM) and of its tree.
UBOOT_LOAD = 0x50000000
# Markers after which nothing good can come: the firmware is back at a
# prompt, or it crashed.
EDK2_CRASH = ["Data Abort", "Undefined Exception", "Prefetch Abort"]
EDK2_STOP = ["Shell> "] + EDK2_CRASH
EDK2_TIMEOUT = 90
UBOOT_TIMEOUT = 60


def disk(name):
    path = os.path.join(DISK_DIR, name)
    check(os.path.exists(path), f"{path} missing: build the tests first")
    return ["-drive", f"if=none,id=d0,format=raw,snapshot=on,file={path}", "-device", "virtio-blk-device,drive=d0"]


def edk2(cpu="cortex-a15", memory=1024, extra=()):
    return q.qemu_command("virt", cpu, memory, ["-bios", q.AAVMF_CODE] + list(extra))


_SCRATCH = tempfile.TemporaryDirectory(prefix="kelvo-uefi-")

# The shell waits five seconds for a key before it runs startup.nsh; a key
# starts it at once.
SKIP_SHELL_WAIT = [("any other key to continue", b"\r")]


def uboot(env, virtualization=False, memory=1024, extra=()):
    """U-Boot with `env` as its whole environment (an environment image on
    the second flash bank), so that bootcmd runs at once."""
    text = "".join(f"{k}={v}\n" for k, v in dict({"bootdelay": "0"}, **env).items())
    tmp = _SCRATCH.name
    src, image = os.path.join(tmp, "env.txt"), os.path.join(tmp, "env.img")
    with open(src, "w") as f:
        f.write(text)
    subprocess.run(["mkenvimage", "-s", "0x40000", "-o", image, src], check=True)
    with open(image, "r+b") as f:
        f.truncate(64 * 1024 * 1024)
    machine = "virt,virtualization=on" if virtualization else "virt"
    return q.qemu_command(machine, "cortex-a15", memory, [
        "-bios", q.UBOOT, "-drive", f"if=pflash,unit=1,format=raw,snapshot=on,file={image}"] + list(extra))


def uboot_from_memory(bootargs, virtualization=False):
    size = os.path.getsize(DEMO_IMG)
    return uboot({"bootargs": bootargs,
                  "bootcmd": f"bootefi {UBOOT_LOAD:#x}:{size:#x} ${{fdtcontroladdr}}; poweroff"},
                 virtualization, extra=["-device", f"loader,file={DEMO_IMG},addr={UBOOT_LOAD:#x},force-raw=on"])


def uboot_from_disk(bootargs):
    # `load` records the partition as the image's device, so that files
    # named in the load options come from the same volume.
    return uboot({"bootargs": bootargs,
                  "bootcmd": f"virtio scan; load virtio 0:1 {UBOOT_LOAD:#x} {disks.REMOVABLE_IMAGE}; "
                             f"bootefi {UBOOT_LOAD:#x} ${{fdtcontroladdr}}; poweroff"},
                 extra=disk("esp.img"))


def uboot_status(result):
    """The status U-Boot's bootefi printed for a returning application, as
    an EFI_STATUS (bootefi drops the error bit), or None."""
    found = re.search(r"## Application failed, r = (\d+)", result.output)
    return None if found is None else 0x80000000 | int(found.group(1))


def report_row(where, row):
    # Which re-entry state this firmware gave, for the record of the run.
    print(f"re-entry state on {where}: {row}")


# --- EDK2 -------------------------------------------------------------------

def edk2_kernel(cpu, memory, line, vamap):
    r = q.run(edk2(cpu, memory, ["-kernel", DEMO_IMG, "-append", line]), timeout=EDK2_TIMEOUT, stop_on=EDK2_STOP)
    row = u.check_uefi_boot(r, line, mode="svc", mmu_on=True, source="table", vamap=vamap, vendor="EDK II")
    report_row(f"EDK2 -kernel {cpu}", row)


def case_edk2_kernel():
    edk2_kernel("cortex-a15", 1024, "console=ttyAMA0 root=/dev/vda2 rw kelvo.case=edk2-kernel", vamap=True)


def case_edk2_kernel_cortex_a7():
    # More memory, and the firmware's runtime services left at their
    # physical addresses.
    edk2_kernel("cortex-a7", 2048, "console=ttyAMA0 efi=novamap kelvo.case=edk2-a7", vamap=False)


def case_edk2_disk():
    # The boot manager starts EFI/BOOT/BOOTARM.EFI from the disk, with no
    # load options: no "bootargs" is written.
    r = q.run(edk2(extra=disk("esp.img") + ["-boot", "menu=on,splash-time=0"]), timeout=EDK2_TIMEOUT,
              stop_on=EDK2_STOP)
    row = u.check_uefi_boot(r, None, source="table", vendor="EDK II")
    check("bootargs" not in u.chosen(r), "bootargs written for empty load options", r)
    report_row("EDK2 boot manager", row)


def shell_status(lines, name):
    for line in lines:
        found = re.fullmatch(rf"kelvo-status {name} (0x[0-9a-fA-F]+)", line.strip())
        if found:
            return int(found.group(1), 16)
    return None


def shell_dtb_boot(disk_name, args):
    # startup.nsh starts the image with "dtb=" naming a tree file on the
    # same volume: the kernel gets that tree, rebuilt.
    r = q.run(edk2(extra=disk(disk_name) + ["-boot", "menu=on,splash-time=0"]), timeout=EDK2_TIMEOUT,
              stop_on=EDK2_STOP, send_on=SKIP_SHELL_WAIT)
    row = u.check_uefi_boot(r, disks.shell_command(args), source="file", vendor="EDK II")
    props = u.chosen(r)
    check(props.get("kelvo,test-marker") == disks.MARKER.encode() + b"\0", "the tree file's marker is missing", r)
    check(r.value("root.compatible") == '"kelvo,firmware-test"', "the kernel's tree is not the file's", r)
    return row


def case_edk2_shell_dtb():
    report_row("EDK2 shell", shell_dtb_boot("shell-dtb.img", disks.SHELL_DTB_ARGS))


def case_edk2_shell_dtb_device_path():
    # The file named by a device path of the volume and the file: one
    # file-path node per part of the path.
    shell_dtb_boot("shell-dtb-path.img", disks.SHELL_DTB_PATH_ARGS)


def case_edk2_shell_failures():
    # Each failure shows its lines, returns EFI_LOAD_ERROR to the shell and
    # leaves the firmware usable for the next command.
    r = q.run(edk2(extra=disk("shell-failures.img") + ["-boot", "menu=on,splash-time=0"]), timeout=EDK2_TIMEOUT,
              stop_on=EDK2_CRASH, send_on=SKIP_SHELL_WAIT)
    check(not r.timed_out and r.stopped_on is None, "the firmware crashed, or reset -s never came", r)
    lines = q.console_lines(r.output)
    p = u.STUB_PREFIX
    final = p + "ERROR: Failed to update FDT and exit boot services"
    construct = p + "ERROR: Unable to construct new device tree."
    lines_of = {
        "truncated": [p + "Using DTB from command line", p + "Exiting boot services...",
                      p + "ERROR: Truncated device tree! foo!", construct, final],
        "notatree": [p + "Using DTB from command line", p + "Exiting boot services...",
                     p + "ERROR: Device Tree header not valid!", construct, final],
        # Refused as a whole before it is copied: no line of its own.
        "brokenbody": [p + "Using DTB from command line", p + "Exiting boot services...", construct, final],
        "missing": [p + "ERROR: Failed to open file: kelvo\\missing.dtb", p + "ERROR: Failed to load device tree!",
                    final],
        "directory": [p + "ERROR: Failed to open file: kelvo (a directory)", p + "ERROR: Failed to load device tree!",
                      final],
    }
    lines_of["directory-path"] = lines_of["directory"]
    start = 0
    for name, _ in disks.SHELL_FAILURES:
        end = next((i for i in range(start, len(lines)) if lines[i].strip().startswith(f"kelvo-status {name} ")),
                   None)
        check(end is not None, f"the shell printed no status for {name}", r)
        status = shell_status([lines[end]], name)
        check(status == u.EFI_LOAD_ERROR, f"{name}: the shell got {status:#x}, not EFI_LOAD_ERROR", r)
        run_lines = u.stub_lines("\n".join(lines[start:end]))
        u.check_in_order(run_lines, [p + "Booting Kelvo Kernel...", u.mode_line("svc", True)] + lines_of[name],
                         name, r)
        if name in ("missing", "directory", "directory-path"):
            check(p + "Exiting boot services..." not in run_lines, f"{name}: went on without a tree file", r)
        start = end + 1
    check("KELVO-DEMO" not in r.output, "a kernel ran", r)


MEMMAP_SUMMARY = re.compile(r"\s*(\w+)\s*:\s*([\d,]+) Pages \(")


def memmap_summaries(output):
    """The page counts by memory type of each `memmap` the shell printed, in
    order: [{type name: pages}]."""
    summaries, current = [], {}
    for line in q.console_lines(output):
        found = MEMMAP_SUMMARY.match(line)
        if found:
            current[found.group(1)] = int(found.group(2).replace(",", ""))
        elif line.strip().startswith("Total Memory:") and current:
            summaries.append(current)
            current = {}
    return summaries


def case_edk2_shell_repeated_failures():
    # Each start hands back what it took: pages, pools and what the
    # firmware allocated on its behalf (the device path of every name).
    r = q.run(edk2(extra=disk("shell-repeat.img") + ["-boot", "menu=on,splash-time=0"]), timeout=EDK2_TIMEOUT,
              stop_on=EDK2_CRASH, send_on=SKIP_SHELL_WAIT)
    check(not r.timed_out and r.stopped_on is None, "the firmware crashed, or reset -s never came", r)
    check("KELVO-DEMO" not in r.output, "a kernel ran", r)
    rounds = memmap_summaries(r.output)
    check(len(rounds) == 3, f"{len(rounds)} memory summaries, not 3", r)
    kinds = ("LoaderData", "BS_Data", "ACPI_Recl")
    plain = {kind: rounds[1][kind] - rounds[0][kind] for kind in kinds}
    named = {kind: rounds[2][kind] - rounds[1][kind] for kind in kinds}
    print(f"pages gained over {disks.REPEAT_STARTS} starts: {plain} (one name), {named} (eight names)")
    # A leak of a pool block per name would cost a page every few starts;
    # the firmware's own pool pages vary by a page or two.
    for kind in kinds:
        check(named[kind] <= plain[kind] + 2,
              f"{kind}: {named[kind]} pages over {disks.REPEAT_STARTS} starts naming eight files, "
              f"{plain[kind]} naming one", r)


# --- U-Boot -----------------------------------------------------------------

def uboot_boot(args, line, where, mode, source="table"):
    # U-Boot runs applications with its MMU and caches on, in Supervisor
    # mode or, with the virtualisation extensions, in HYP mode (its U-Boot
    # build has no command that turns the MMU off; the two MMU-off re-entry
    # states run in the bare-metal re-entry tests).
    r = q.run(args, timeout=UBOOT_TIMEOUT)
    row = u.check_uefi_boot(r, line, mode=mode, mmu_on=True, source=source, vendor="Das U-Boot",
                            systab_crc=False)
    report_row(where, row)
    return r


def case_uboot_memory():
    line = "console=ttyAMA0 kelvo.case=uboot-memory"
    uboot_boot(uboot_from_memory(line), line, "U-Boot bootefi (Supervisor)", "svc")


def case_uboot_memory_hyp():
    # With the virtualisation extensions U-Boot stays in HYP mode and starts
    # applications there; the kernel must be entered in HYP mode.
    line = "console=ttyAMA0 kelvo.case=uboot-hyp"
    uboot_boot(uboot_from_memory(line, virtualization=True), line, "U-Boot bootefi (HYP)", "hyp")


def case_uboot_disk_dtb():
    # From the disk, with "dtb=" naming a tree file on the image's volume.
    line = "dtb=kelvo/marker.dtb console=ttyAMA0 kelvo.case=uboot-disk"
    r = uboot_boot(uboot_from_disk(line), line, "U-Boot bootefi from a disk", "svc", source="file")
    check(u.chosen(r).get("kelvo,test-marker") == disks.MARKER.encode() + b"\0",
          "the tree file's marker is missing", r)


def case_uboot_disk_failure():
    # A tree file that does not exist, and a directory in its place (U-Boot
    # opens one as readily as a file): the stub's lines, then bootefi shows
    # the status the image returned.
    p = u.STUB_PREFIX
    for args, named in (("dtb=kelvo/missing.dtb", "kelvo\\missing.dtb"), ("dtb=kelvo", "kelvo (a directory)")):
        r = q.run(uboot_from_disk(f"{args} console=ttyAMA0"), timeout=UBOOT_TIMEOUT)
        u.check_in_order(u.stub_lines(r.output),
                         [p + "Booting Kelvo Kernel...", p + "ERROR: Failed to open file: " + named,
                          p + "ERROR: Failed to load device tree!",
                          p + "ERROR: Failed to update FDT and exit boot services"], f"the failure lines of {args}", r)
        check(uboot_status(r) == u.EFI_LOAD_ERROR, f"{args}: bootefi reported {uboot_status(r)}, not EFI_LOAD_ERROR",
              r)
        check("KELVO-DEMO" not in r.output, f"{args}: a kernel ran", r)


# --- a core without long descriptors ------------------------------------------

# U-Boot for the i.MX6 SABRE Lite board (Cortex-A9, no LPAE), from Debian's
# u-boot-imx (armhf), unpacked beside the armel libfdt by scripts/setup.sh.
UBOOT_IMX_DIR = os.environ.get("KELVO_UBOOT_IMX_DIR", os.path.join(q.SOURCE_DIR, "build", "deps", "u-boot-imx"))
SABRELITE_UBOOT = os.path.join(UBOOT_IMX_DIR, "usr", "lib", "u-boot", "mx6qsabrelite", "u-boot-dtb.imx")
# The .imx file starts with the boot ROM's header (image vector table at the
# load address 0x177ff400); U-Boot's first instruction is 0xc00 bytes on.
SABRELITE_LOAD, SABRELITE_ENTRY = 0x177ff400, 0x17800000
SABRELITE_IMAGE = 0x12000000   # in the board's RAM (0x10000000, 1 GiB)


def case_uboot_cortex_a9():
    # The stub refuses a core without long-descriptor support before it
    # reserves anything, and bootefi shows EFI_UNSUPPORTED.
    check(os.path.exists(SABRELITE_UBOOT), f"{SABRELITE_UBOOT} missing: run scripts/setup.sh (u-boot-imx:armhf)")
    size = os.path.getsize(DEMO_IMG)
    args = ["qemu-system-arm", "-M", "sabrelite", "-smp", "1", "-m", "1G", "-display", "none", "-monitor", "none",
            "-nic", "none", "-semihosting", "-serial", "null", "-serial", "stdio",
            "-device", f"loader,file={SABRELITE_UBOOT},addr={SABRELITE_LOAD:#x},force-raw=on",
            "-device", f"loader,addr={SABRELITE_ENTRY:#x},cpu-num=0",
            "-device", f"loader,file={DEMO_IMG},addr={SABRELITE_IMAGE:#x},force-raw=on"]
    # No environment to script this board's U-Boot with: stop its autoboot
    # and type the commands. The line echo prints after bootefi returns
    # (with the quotes gone, so that the typed line's echo does not match).
    commands = (f"setenv bootargs console=ttymxc1; bootefi {SABRELITE_IMAGE:#x}:{size:#x} $fdtcontroladdr; "
                'echo kelvo "bootefi returned"\n')
    r = q.run(args, timeout=UBOOT_TIMEOUT + 30, stop_on=["kelvo bootefi returned", "KELVO-DEMO end"],
              send_on=[("Hit any key to stop autoboot", b"\n"), ("=> ", commands.encode())])
    check(not r.timed_out, "QEMU ran into its deadline", r)
    p = u.STUB_PREFIX
    lines = u.stub_lines(r.output)
    u.check_in_order(lines, [p + "Booting Kelvo Kernel...", u.mode_line("svc", True),
                             p + "ERROR: This LPAE kernel is not supported by your CPU"], "the refusal", r)
    check(lines[-1] == p + "ERROR: This LPAE kernel is not supported by your CPU",
          f"the stub went on after refusing the core: {lines}", r)
    check(uboot_status(r) == u.EFI_UNSUPPORTED, f"bootefi reported {uboot_status(r)}, not EFI_UNSUPPORTED", r)
    check("KELVO-DEMO" not in r.output, "a kernel ran", r)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    q.main(CASES)
