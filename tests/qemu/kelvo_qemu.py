"""Running boot images under QEMU and reading what the demo kernel reports.

Every run passes -nic none and ends by a deadline: a test that hangs is
killed and fails. The demo kernel prints "KELVO-DEMO key=value" lines on the
serial console and ends QEMU through semihosting with its verdict as exit
code; `run` collects both.
"""

import os
import re
import subprocess
import sys
import threading
import time
import zlib
from dataclasses import dataclass, field

SOURCE_DIR = os.environ.get("KELVO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BIN_DIR = os.environ.get("KELVO_BIN_DIR", os.path.join(SOURCE_DIR, "build", "bin"))
ARM_BUILD_DIR = os.environ.get("KELVO_ARM_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "arm"))
HOST_BUILD_DIR = os.environ.get("KELVO_HOST_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "host"))

AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"

# QEMU's virt machine as the tests rely on it: RAM from 1 GiB on, the PL011
# UART, and where -kernel puts a raw file and the device tree it makes, with
# r1 = VIRT_MACHINE_TYPE (no machine number: boot by device tree). U-Boot's
# bootz runs an image in place at UBOOT_BOOTZ_ADDRESS.
VIRT_RAM = 0x40000000
VIRT_UART = 0x09000000
VIRT_KERNEL_FILE = VIRT_RAM + 0x10000
VIRT_MACHINE_TYPE = 0xFFFFFFFF
UBOOT_BOOTZ_ADDRESS = 0x40400000


def virt_tree_address(memory_mib):
    """Where -kernel puts the tree with `memory_mib` MiB of RAM: RAM +
    min(128 MiB, half the RAM)."""
    return VIRT_RAM + min(128, memory_mib // 2) * 1024 * 1024

DEMO_KERNEL = os.path.join(ARM_BUILD_DIR, "demo", "demo-kernel.bin")


def demo_kernel_crc():
    with open(DEMO_KERNEL, "rb") as f:
        return zlib.crc32(f.read())


@dataclass
class Run:
    output: str
    exit_code: int
    timed_out: bool
    stopped_on: str = None
    report: dict = field(default_factory=dict)
    lines: list = field(default_factory=list)

    def value(self, key):
        if key not in self.report:
            raise AssertionError(f"the kernel did not report {key}\n{self.output}")
        return self.report[key]

    def number(self, key):
        return int(self.value(key), 0)


def parse_report(text):
    report, lines = {}, []
    for line in text.splitlines():
        line = line.strip("\r")
        if not line.startswith("KELVO-DEMO "):
            continue
        body = line[len("KELVO-DEMO "):]
        lines.append(body)
        if "=" in body:
            key, value = body.split("=", 1)
            # Repeated keys keep every value, in order, under key[].
            if key in report:
                report.setdefault(key + "[]", [report[key]]).append(value)
            report[key] = value
    return report, lines


# Terminal control sequences that firmware consoles mix into their output
# (EDK2 positions the cursor and sets colours; U-Boot asks for the terminal
# size): CSI sequences, and ESC followed by one character.
ANSI_SEQUENCE = re.compile(r"\x1b(?:\[[0-9;=?]*[ -/]*[@-~]|[^\[])")


def strip_ansi(text):
    return ANSI_SEQUENCE.sub("", text)


def console_lines(text):
    """The console output as lines, control sequences and carriage returns
    removed."""
    return [line.replace("\r", "") for line in strip_ansi(text).split("\n")]


def qemu_command(machine="virt", cpu="cortex-a15", memory="512", extra=()):
    return ["qemu-system-arm", "-M", machine, "-cpu", cpu, "-m", str(memory), "-nographic",
            "-nic", "none", "-semihosting", "-monitor", "none"] + list(extra)


def run(args, timeout=60, stop_on=None, stdin_data=None, env_extra=None, send_on=()):
    """Runs QEMU with `args` until it exits, `timeout` seconds pass, or a
    line containing one of `stop_on` appears (then QEMU is killed).
    `send_on` is a list of (marker, bytes): once the output shows the marker
    (control sequences removed), the bytes are typed on the console, each
    pair once and in order."""
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    if env_extra:
        env.update(env_extra)
    send_on = list(send_on)
    interactive = stdin_data is not None or bool(send_on)
    proc = subprocess.Popen(args, stdin=subprocess.PIPE if interactive else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    chunks, stopped, sent_upto = [], [None], [0]
    stop_on = [stop_on] if isinstance(stop_on, str) else (stop_on or [])

    def reader():
        text = ""
        while True:
            data = proc.stdout.read1(4096) if hasattr(proc.stdout, "read1") else proc.stdout.read(1)
            if not data:
                break
            chunks.append(data)
            text += data.decode("latin-1")
            if send_on:
                plain = strip_ansi(text)
                while send_on:
                    at = plain.find(send_on[0][0], sent_upto[0])
                    if at < 0:
                        break
                    sent_upto[0] = at + len(send_on[0][0])
                    _, keys = send_on.pop(0)
                    try:
                        proc.stdin.write(keys)
                        proc.stdin.flush()
                    except (BrokenPipeError, OSError):
                        pass
            for marker in stop_on:
                if (marker in text or marker in strip_ansi(text[-4096:])) and stopped[0] is None:
                    stopped[0] = marker
                    proc.kill()
                    return

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    if stdin_data is not None:
        try:
            proc.stdin.write(stdin_data)
            proc.stdin.flush()
        except BrokenPipeError:
            pass
    timed_out = False
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = stopped[0] is None
        proc.kill()
        proc.wait()
    thread.join(timeout=5)
    output = b"".join(chunks).decode("latin-1")
    report, lines = parse_report(output)
    return Run(output=output, exit_code=proc.returncode, timed_out=timed_out, stopped_on=stopped[0],
               report=report, lines=lines)


class Failure(Exception):
    pass


def check(condition, message, result=None):
    if not condition:
        detail = f"\n--- output ---\n{result.output}" if result is not None else ""
        raise Failure(message + detail)


def check_entry_contract(result, machine_type, boot_data=None, run_address=None, mode="svc",
                         masks_set=True, kernel_crc=None):
    """The kernel entry contract as the demo kernel reports it (the sized
    test kernel reports the same lines: pass its CRC-32 as kernel_crc)."""
    check(not result.timed_out, "QEMU ran into its deadline", result)
    check(result.report.get("result") == "pass", "the demo kernel's own checks failed", result)
    check(result.exit_code == 0, f"exit code {result.exit_code}", result)
    check(result.number("r0") == 0, "r0 is not 0", result)
    check(result.number("r1") == machine_type, f"r1 = {result.value('r1')}, expected {machine_type:#x}", result)
    if boot_data is not None:
        check(result.number("r2") == boot_data, f"r2 = {result.value('r2')}, expected {boot_data:#x}", result)
    if run_address is not None:
        check(result.number("run_address") == run_address,
              f"run address {result.value('run_address')}, expected {run_address:#x}", result)
    check(result.value("mode") == mode, f"mode {result.value('mode')}, expected {mode}", result)
    if masks_set:
        check(result.value("irq") == "masked" and result.value("fiq") == "masked", "IRQ/FIQ not masked", result)
    check(result.value("mmu") == "off" and result.value("dcache") == "off", "MMU or data cache on", result)
    expected_crc = demo_kernel_crc() if kernel_crc is None else kernel_crc
    check(result.number("crc32") == expected_crc, "the kernel's CRC-32 differs from the packed kernel", result)


def main(cases):
    """Runs the case named on the command line: python3 X.py CASE.
    python3 X.py --list prints the names of the cases, one a line, in the
    table's order; the build registers one test for each (tests/CMakeLists.txt)."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(cases))
        return
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        print("usage: %s CASE | --list\ncases: %s" % (sys.argv[0], " ".join(sorted(cases))))
        sys.exit(2)
    started = time.time()
    try:
        cases[sys.argv[1]]()
    except Failure as failure:
        print(f"FAIL {sys.argv[1]}: {failure}")
        sys.exit(1)
    print(f"PASS {sys.argv[1]} ({time.time() - started:.1f} s)")
