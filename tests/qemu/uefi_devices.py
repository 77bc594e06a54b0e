"""What the firmware hands the kernel, on real firmware and devices: the
initial RAM disk (QEMU's -initrd through LoadFile2, "initrd=" files through
the UEFI shell, U-Boot's boot manager), the display record of a ramfb
graphics output (with the mode list and its key wait), the random seed of
a virtio RNG, the TPM event-log copy and the measurements of swtpm (PCR 9
read back by the kernel and replayed from the logs and from the measured
bytes), and PCI bus-master disabling behind a PCIe root port. Each case
checks the stub's console lines and the demo kernel's report.
One case per run: python3 uefi_devices.py CASE."""

import ctypes
import dataclasses
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib
from contextlib import contextmanager

import kelvo_qemu as q
import uefi_checks as u
import uefi_device_disks as fixtures
import uefi_disks as disks
import uefi_road as road
from kelvo_qemu import check

FIXTURES = os.path.join(road.IMAGES, "devices")
P = u.STUB_PREFIX

# Configuration tables of this part of the boot, and the firmware's
# final-events table.
INITRD_GUID = "5568e427-68fc-4f3d-ac74-ca555231cc68"
DISPLAY_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95"
SEED_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
TPM_LOG_GUID = "b7799cb0-eca2-4943-9667-1fae07b747fa"
TCG2_FINAL_EVENTS_GUID = "1e2ed096-30e2-4254-bd89-863bbef82325"

USABLE_AFTER_BOOT = {1, 2, 3, 4, 7}   # loader code and data, boot services code and data, conventional

LOADED_FROM_MEDIA = P + "Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path"
LOADED_FROM_OPTION = P + "Loaded initrd from command line option"
MEASURED = P + "Measured initrd data into PCR 9"

EDK2_MEMORY = 1024
# -icount: the guest's clock counts instructions; sleep=off lets an idle
# guest's clock jump to its next timer, so a ten-second wait costs no real
# time. CNTFRQ is 62.5 MHz.
ICOUNT_NO_SLEEP = ["-icount", "shift=0,align=off,sleep=off"]
ICOUNT_SLEEP = ["-icount", "shift=0,align=off,sleep=on"]
TICKS_PER_SECOND = 62_500_000


def fixture(name):
    path = os.path.join(FIXTURES, name)
    check(os.path.exists(path), f"{path} missing: build the tests first")
    return path


def fixture_bytes(name):
    with open(fixture(name), "rb") as f:
        return f.read()


def fixture_disk(name):
    return ["-drive", f"if=none,id=d0,format=raw,snapshot=on,file={fixture(name)}",
            "-device", "virtio-blk-device,drive=d0"]


def edk2_kernel(line, extra=(), timeout=road.EDK2_TIMEOUT, send_on=()):
    args = road.edk2(memory=EDK2_MEMORY, extra=["-kernel", road.DEMO_IMG, "-append", line] + list(extra))
    return q.run(args, timeout=timeout, stop_on=road.EDK2_STOP, send_on=send_on)


# --- the report ---------------------------------------------------------------

def table_addresses(result, guid):
    return [address for g, address in u.config_tables(result) if g == guid]


def check_table(result, guid, what, memory_type=None):
    """The table is published exactly once (in memory of `memory_type`);
    gives its address."""
    found = table_addresses(result, guid)
    check(len(found) == 1, f"{what} table published {len(found)} times", result)
    if memory_type is not None:
        kind = u.region_type(u.descriptors(result), found[0], 8)
        check(kind == memory_type, f"the {what} table lies in {u.type_name(kind)} memory, not "
                                   f"{u.type_name(memory_type)}", result)
    return found[0]


def check_no_tables(result, guids):
    for guid, what in guids:
        check(not table_addresses(result, guid), f"a {what} table was published", result)


def stub_run_lines(result):
    """The stub's lines from its first to its last."""
    lines = u.stub_lines(result.output)
    check(lines and lines[0] == P + "Booting Kelvo Kernel...", f"the stub did not start: {lines}", result)
    return lines


def check_initrd(result, data, line_used):
    """The kernel found exactly `data` through initrd_table, in loader-data
    pages below the limit that the stub computes from the kernel's place."""
    check_table(result, INITRD_GUID, "initial RAM disk", u.EFI_LOADER_DATA)
    base, size = (int(v, 16) for v in result.value("initrd").split())
    check(size == len(data), f"initrd size {size}, the firmware offered {len(data)} bytes", result)
    check(result.number("initrd.crc32") == zlib.crc32(data), "the initrd's bytes differ from the file's", result)
    check(base % 4096 == 0, f"initrd at {base:#x} is not page aligned", result)
    kind = u.region_type(u.descriptors(result), base, size)
    check(kind == u.EFI_LOADER_DATA, f"the initrd lies in {u.type_name(kind)} memory", result)
    limit = (result.number("run_address") & ~0x3fffff) + 0x20000000
    check(base + size <= limit, f"initrd {base:#x}+{size:#x} ends above the limit {limit:#x}", result)
    u.check_in_order(stub_run_lines(result), [P + "Booting Kelvo Kernel...", line_used,
                                              u.SOURCE_LINES["table"]], "the initrd lines", result)


# --- initial RAM disk -----------------------------------------------------------

def case_edk2_initrd_large():
    # Several MB through QEMU's loader (LoadFile2 on the media device path),
    # with 1 GiB of RAM: the firmware would place it near the top of RAM;
    # the stub's limit (512 MiB above the kernel's 4 MiB boundary) keeps it
    # lower. No TPM: loaded, not measured.
    data = fixture_bytes("initrd-large.bin")
    line = "console=ttyAMA0 kelvo.case=edk2-initrd"
    r = edk2_kernel(line, ["-initrd", fixture("initrd-large.bin")])
    # The firmware names its own copy on the command line too ("initrd=" a
    # file of its loader's volume); the media device path wins.
    u.check_uefi_boot(r, line + " initrd=initrd", source="table", vendor="EDK II")
    check_initrd(r, data, LOADED_FROM_MEDIA)
    check(MEASURED not in stub_run_lines(r), "measured without a TPM", r)
    check(LOADED_FROM_OPTION not in stub_run_lines(r), "the \"initrd=\" files were read as well", r)


def case_edk2_noinitrd():
    # "noinitrd": nothing is looked up or published, though the firmware
    # offers a disk both ways.
    line = "console=ttyAMA0 noinitrd kelvo.case=edk2-noinitrd"
    r = edk2_kernel(line, ["-initrd", fixture("initrd-a.bin")])
    u.check_uefi_boot(r, line + " initrd=initrd", source="table", vendor="EDK II")
    check_no_tables(r, [(INITRD_GUID, "initial RAM disk")])
    check(not any("initrd" in line for line in stub_run_lines(r)), "the stub logged an initrd line", r)


def shell_run(disk_name):
    """EDK2's shell running the startup.nsh of a fixture disk."""
    args = road.edk2(memory=EDK2_MEMORY, extra=fixture_disk(disk_name) + ["-boot", "menu=on,splash-time=0"])
    return q.run(args, timeout=road.EDK2_TIMEOUT, stop_on=road.EDK2_STOP, send_on=road.SKIP_SHELL_WAIT)


def case_edk2_shell_initrd():
    # Two "initrd=" files on the image's volume, named by the load options
    # that the shell's startup.nsh gives: one disk, the files' bytes in
    # order.
    r = shell_run("shell-initrd.img")
    u.check_uefi_boot(r, fixtures.shell_initrd_line(), source="table", vendor="EDK II")
    check_initrd(r, fixture_bytes("initrd-a.bin") + fixture_bytes("initrd-b.bin"), LOADED_FROM_OPTION)


def case_edk2_shell_initrd_directory():
    # "initrd=" naming a directory: the firmware opens it as readily as a
    # file, but it is none; the boot goes on without an initial RAM disk.
    r = shell_run("shell-initrd-directory.img")
    u.check_uefi_boot(r, disks.shell_command(fixtures.SHELL_INITRD_DIRECTORY_ARGS), source="table", vendor="EDK II",
                      errors=[P + "ERROR: Failed to open file: kelvo (a directory)",
                              P + "ERROR: Failed to load initrd: 0x8000000e"])
    check_no_tables(r, [(INITRD_GUID, "initial RAM disk")])


def case_edk2_shell_initrd_after_failure():
    # One firmware session, two starts: the first loads an initial RAM disk
    # and fails later on; the second, with "noinitrd", must not find the
    # first one's disk.
    r = shell_run("shell-initrd-session.img")
    lines = q.console_lines(r.output)
    end = next((i for i, line in enumerate(lines) if line.strip().startswith("kelvo-status first ")), None)
    check(end is not None, "the shell printed no status for the first start", r)
    status = road.shell_status([lines[end]], "first")
    check(status == u.EFI_LOAD_ERROR, f"the first start returned {status}, not EFI_LOAD_ERROR", r)
    u.check_in_order(u.stub_lines("\n".join(lines[:end])),
                     [P + "Booting Kelvo Kernel...", LOADED_FROM_OPTION,
                      P + "ERROR: Failed to open file: kelvo\\missing.dtb", P + "ERROR: Failed to load device tree!",
                      P + "ERROR: Failed to update FDT and exit boot services"], "the failing start", r)
    second = dataclasses.replace(r, output="\n".join(lines[end + 1:]))
    u.check_uefi_boot(second, disks.shell_command(fixtures.SESSION_BOOT_ARGS), source="table", vendor="EDK II")
    check_no_tables(second, [(INITRD_GUID, "initial RAM disk")])
    check(not any("initrd" in line for line in stub_run_lines(second)), "the second start logged an initrd line", r)


# --- firmware without the devices -------------------------------------------------

ABSENT = [(DISPLAY_GUID, "display"), (SEED_GUID, "random seed"), (TPM_LOG_GUID, "TPM event log"),
          (INITRD_GUID, "initial RAM disk")]


def check_bare(r):
    # Nothing but the boot's own lines: graphics, event log, initial RAM
    # disk and seed are silent when there is nothing to take.
    check_no_tables(r, ABSENT)
    check(stub_run_lines(r) == [P + "Booting Kelvo Kernel...", u.mode_line("svc", True), u.SOURCE_LINES["table"],
                                P + "Exiting boot services..."], f"unexpected stub lines: {u.stub_lines(r.output)}", r)
    check("tpm" not in r.report, "the kernel found a TPM", r)


def case_edk2_bare():
    line = "console=ttyAMA0 kelvo.case=edk2-bare"
    r = edk2_kernel(line)
    u.check_uefi_boot(r, line, source="table", vendor="EDK II")
    check_bare(r)


def case_uboot_bare():
    line = "console=ttyAMA0 kelvo.case=uboot-bare"
    r = q.run(road.uboot_from_memory(line), timeout=road.UBOOT_TIMEOUT)
    u.check_uefi_boot(r, line, source="table", vendor="Das U-Boot", systab_crc=False)
    check_bare(r)


# --- graphics -----------------------------------------------------------------

RAMFB = ["-device", "ramfb"]


def check_display(result, width, height):
    """The display record of a ramfb mode (32-bit BGR, no padding at the end
    of a line) of `width` x `height`."""
    check_table(result, DISPLAY_GUID, "display", u.EFI_ACPI_RECLAIM_MEMORY)
    want = {"display.video_type": 0x70, "display.width": width, "display.height": height, "display.depth": 32,
            "display.line_length": 4 * width, "display.fb_size": 4 * width * height, "display.fb_base_high": 0,
            "display.capabilities": 1, "display.flags": 1}
    for key, value in want.items():
        check(result.number(key) == value, f"{key} = {result.value(key)}, expected {value}", result)
    for colour, value in (("red", "8/16"), ("green", "8/8"), ("blue", "8/0"), ("reserved", "8/24")):
        check(result.value(f"display.{colour}") == value, f"{colour} {result.value(f'display.{colour}')}", result)
    check(result.value("display.other_bytes") == "zero", "bytes outside the record's fields are not zero", result)
    # The kernel must not take the frame buffer for free memory.
    base = result.number("display.fb_base")
    kind = u.region_type(u.descriptors(result), base, 4 * width * height)
    check(kind not in USABLE_AFTER_BOOT, f"the frame buffer at {base:#x} lies in {u.type_name(kind)} memory", result)


# EDK2's ramfb driver starts in 800x600 and offers 640x480, 800x600 and
# 1024x768.
RAMFB_CURRENT = (800, 600)


def case_edk2_ramfb():
    line = "console=ttyAMA0 kelvo.case=edk2-ramfb"
    r = edk2_kernel(line, RAMFB)
    u.check_uefi_boot(r, line, source="table", vendor="EDK II")
    check_display(r, *RAMFB_CURRENT)


def case_edk2_ramfb_resolution():
    # A resolution request changes the mode; the record describes the new one.
    line = "console=ttyAMA0 video=efifb:1024x768 kelvo.case=edk2-ramfb-1024"
    r = edk2_kernel(line, RAMFB)
    u.check_uefi_boot(r, line, source="table", vendor="EDK II")
    check_display(r, 1024, 768)


def mode_list(result):
    """The mode list as the console shows it, from its first line through
    the wait's prompt."""
    lines = q.console_lines(result.output)
    first = next((i for i, line in enumerate(lines) if line.startswith("Available graphics modes are 0-")), None)
    check(first is not None, "no mode list", result)
    last = next((i for i in range(first, len(lines)) if lines[i].startswith("Press any key")), None)
    check(last is not None, "the list's prompt is missing", result)
    return lines[first:last + 1]


def check_mode_list(result):
    listing = mode_list(result)
    count = int(listing[0][len("Available graphics modes are 0-"):]) + 1
    check(listing[1:3] == ["  * = current mode", "  - = unusable mode"], f"legend {listing[1:3]}", result)
    modes = listing[3:3 + count]
    check(len(modes) == count, f"{count} modes announced, {len(modes)} listed", result)
    current = []
    for i, text in enumerate(modes):
        # Mode %3u %c%c: Resolution %ux%u-%s
        check(text.startswith(f"Mode {i:3d} ") and text[11:24] == ": Resolution ", f"mode line {text!r}", result)
        check(text[9] in " *" and text[10] == " ", f"mode {i} marks: {text!r}", result)
        check(text.endswith("-bgr"), f"mode {i} is not listed as bgr: {text!r}", result)
        if text[9] == "*":
            current.append(text[24:-4])
    check(current == ["%dx%d" % RAMFB_CURRENT], f"current mode marked as {current}", result)
    check(listing[3 + count:] == ["", "Press any key to continue (or wait 10 seconds)"],
          f"after the modes: {listing[3 + count:]}", result)


def case_edk2_ramfb_list_key():
    # "video=efifb:list" prints the modes and waits; a key typed at the
    # prompt ends the wait at once. The guest's clock follows real time
    # only while it idles, so at the kernel's entry it shows far less than
    # the ten seconds of the wait.
    line = "console=ttyAMA0 video=efifb:list kelvo.case=edk2-list-key"
    r = edk2_kernel(line, RAMFB + ICOUNT_SLEEP, send_on=[("Press any key to continue", b"k")])
    u.check_uefi_boot(r, line, source="table", vendor="EDK II")
    check_mode_list(r)
    check_display(r, *RAMFB_CURRENT)
    check(r.number("cntvct") < 10 * TICKS_PER_SECOND, f"the wait did not end on the key "
                                                      f"({r.number('cntvct') / TICKS_PER_SECOND:.1f} s)", r)


def case_edk2_ramfb_list_timeout():
    # No key: the wait ends after its ten seconds (of guest time), without an
    # error line, and the mode is unchanged.
    line = "console=ttyAMA0 video=efifb:list kelvo.case=edk2-list-timeout"
    r = edk2_kernel(line, RAMFB + ICOUNT_NO_SLEEP)
    u.check_uefi_boot(r, line, source="table", vendor="EDK II")
    check_mode_list(r)
    check_display(r, *RAMFB_CURRENT)
    # The boot before and after the wait takes about a second of guest time.
    seconds = r.number("cntvct") / TICKS_PER_SECOND
    check(10 <= seconds < 15, f"the kernel started {seconds:.1f} s after reset, not ten seconds and a little", r)


# --- random seed ----------------------------------------------------------------

def case_edk2_rng():
    line = "console=ttyAMA0 kelvo.case=edk2-rng"
    r = edk2_kernel(line, ["-device", "virtio-rng-device"])
    u.check_uefi_boot(r, line, source="table", vendor="EDK II")
    check_table(r, SEED_GUID, "random seed", u.EFI_ACPI_RECLAIM_MEMORY)
    check(r.number("seed.size") == 32, f"seed of {r.value('seed.size')} bytes, not the RNG's 32", r)
    check(r.value("seed.bytes") == "nonzero", "the seed bytes are all zero", r)


# --- TPM ------------------------------------------------------------------------

def die_with_parent():
    # PR_SET_PDEATHSIG: should the test itself be killed, swtpm goes too.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


@contextmanager
def swtpm():
    """A fresh software TPM in its own directory, for one QEMU run: gives
    QEMU's arguments for a TIS device behind it. swtpm runs in the
    foreground as the test's child (a daemon would leave the test's process
    tree, out of reach of its time-out), ends when QEMU drops the
    connection (--terminate), and is stopped on the way out whatever
    happened."""
    check(shutil.which("swtpm") is not None, "swtpm is not installed (make setup installs it)")
    with tempfile.TemporaryDirectory(prefix="kelvo-swtpm-") as state:
        control = os.path.join(state, "ctrl")
        proc = subprocess.Popen(["swtpm", "socket", "--tpmstate", f"dir={state}", "--ctrl",
                                 f"type=unixio,path={control}", "--tpm2", "--terminate"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=die_with_parent)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(control):
                check(proc.poll() is None, f"swtpm ended at once (status {proc.returncode})")
                check(time.monotonic() < deadline, "swtpm opened no socket within 10 s")
                time.sleep(0.02)
            yield ["-chardev", f"socket,id=chrtpm,path={control}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                   "-device", "tpm-tis-device,tpmdev=tpm0"]
        finally:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


EV_NO_ACTION = 3
EV_EVENT_TAG = 6
# TCG_PCClientTaggedEvent of each measurement: tag id, data size, text.
LOAD_OPTIONS_EVENT = struct.pack("<II", 0x8f3b22ed, 26) + b"LOADED_IMAGE::LoadOptions\0"
INITRD_EVENT = struct.pack("<II", 0x8f3b22ec, 13) + b"Kelvo initrd\0"
BANKS = {"0x0004": ("sha1", hashlib.sha1), "0x000b": ("sha256", hashlib.sha256)}


def log_events(result, key):
    """Events as the kernel printed them: OFFSET PCR TYPE DIGESTS SIZE DATA."""
    events = []
    for line in u.values(result, key):
        offset, pcr, kind, digests, size, data = line.split()
        events.append({"offset": int(offset), "pcr": int(pcr), "type": int(kind, 16), "size": int(size),
                       "digests": dict((a, bytes.fromhex(h)) for a, h in (d.split(":") for d in digests.split(","))),
                       "data": None if data == "-" else bytes.fromhex(data)})
    return events


def event_keys(events):
    """What identifies an event in either log (its offset does not)."""
    return [(e["pcr"], e["type"], e["digests"], e["size"]) for e in events]


def replay(digests, hash_function):
    pcr = bytes(hash_function().digest_size)
    for digest in digests:
        pcr = hash_function(pcr + digest).digest()
    return pcr


def check_tpm_boot(result, load_options, initrd):
    """The event-log copy, the firmware's final-events table and PCR 9 as
    the kernel read it from the TPM, for a boot that measured `load_options`
    (the raw UTF-16 bytes) and then `initrd`."""
    u.check_in_order(stub_run_lines(result), [P + "Booting Kelvo Kernel...", LOADED_FROM_MEDIA, MEASURED,
                                              u.SOURCE_LINES["table"]], "the measured boot's lines", result)
    check_table(result, TPM_LOG_GUID, "TPM event log", u.EFI_ACPI_RECLAIM_MEMORY)
    size = result.number("tpm_log.size")
    check(result.number("tpm_log.version") == 2, "the copy is not a crypto-agile log", result)
    check(result.value("tpm_log.trailer") == "zero", "the copy's three closing bytes are not zero", result)
    check(result.number("tpm_log.parsed") == size, f"the copy's {size} bytes do not end on an event boundary "
                                                   f"(its events end at {result.value('tpm_log.parsed')})", result)
    copy = log_events(result, "tpm_log.event")
    check(copy and copy[0]["type"] == EV_NO_ACTION and len(copy) == result.number("tpm_log.events"),
          "the copy does not open with its Spec ID event", result)

    # The final-events table: what lies below final_at_copy is in the copy
    # already, what lies above was measured after it.
    final = log_events(result, "tpm_final.event")
    at_copy = result.number("tpm_log.final_at_copy")
    boundaries = {e["offset"] for e in final} | {result.number("tpm_final.parsed") if final else 0}
    check(at_copy in boundaries, f"final_events_size_at_copy {at_copy} is not an event boundary of the "
                                 f"final-events table ({sorted(boundaries)})", result)
    before = [e for e in final if e["offset"] < at_copy]
    check(event_keys(copy[len(copy) - len(before):]) == event_keys(before),
          "the final-events entries counted at the copy are not the copy's last events", result)
    after = [e for e in final if e["offset"] >= at_copy]

    measured = [e for e in copy + after if e["pcr"] == 9]
    check([e["data"] for e in measured] == [LOAD_OPTIONS_EVENT, INITRD_EVENT] and
          all(e["type"] == EV_EVENT_TAG for e in measured),
          f"PCR 9 events in the logs: {[(e['type'], e['data']) for e in measured]}", result)
    # The load options are measured before the log is copied, the initrd
    # after.
    check([e["data"] for e in copy if e["pcr"] == 9] == [LOAD_OPTIONS_EVENT],
          "the copy's PCR 9 events are not the load options' alone", result)
    read = 0
    for alg, (name, hash_function) in BANKS.items():
        from_bytes = [hash_function(load_options).digest(), hash_function(initrd).digest()]
        if alg in measured[0]["digests"]:
            check([e["digests"].get(alg) for e in measured] == from_bytes,
                  f"{name} digests in the log differ from those of the measured bytes", result)
        pcr = result.value(f"tpm.pcr9.{name}")
        check(not pcr.startswith("error"), f"reading PCR 9 ({name}) failed: {pcr}", result)
        if pcr == "absent":
            continue
        read += 1
        check(bytes.fromhex(pcr) == replay(from_bytes, hash_function),
              f"PCR 9 ({name}) {pcr} is not the replay of the load options and the initrd", result)
        check(bytes.fromhex(pcr) == replay([e["digests"][alg] for e in measured], hash_function),
              f"PCR 9 ({name}) is not the replay of the logged events", result)
    check(read > 0, "no bank of PCR 9 could be read", result)


def case_edk2_tpm():
    initrd = fixture_bytes("initrd-small.bin")
    line = "console=ttyAMA0 kelvo.case=edk2-tpm"
    with swtpm() as tpm:
        r = edk2_kernel(line, tpm + ["-initrd", fixture("initrd-small.bin")])
    # EDK2 measures to the end of its load options, their NUL included.
    options = line + " initrd=initrd"
    u.check_uefi_boot(r, options, source="table", vendor="EDK II")
    check_initrd(r, initrd, LOADED_FROM_MEDIA)
    check_tpm_boot(r, (options + "\0").encode("utf-16-le"), initrd)


BOOTMGR_LOAD = 0x48000000


def case_uboot_tpm():
    # U-Boot's boot manager runs Boot0001 (set from the disk's files): the
    # image, with an initial RAM disk that U-Boot offers through LoadFile2
    # and load options whose "initrd=" names another file, which must not
    # be read. A virtio RNG gives the seed: U-Boot's TPM-backed RNG fails
    # once U-Boot has served an initial RAM disk this way (the stub then
    # logs its seed warning), which is the firmware's affair.
    a = f"{BOOTMGR_LOAD:#x}"
    bootcmd = (f"virtio scan; load virtio 0:1 {a} kelvo/boot0001.bin; env set -e -nv -bs -rt -i {a}:${{filesize}} "
               f"Boot0001; load virtio 0:1 {a} kelvo/bootorder.bin; env set -e -nv -bs -rt -i {a}:${{filesize}} "
               f"BootOrder; bootefi bootmgr ${{fdtcontroladdr}}; poweroff")
    disk = fixture_disk("uboot-bootmgr.img") + ["-device", "virtio-rng-device"]
    with swtpm() as tpm:
        r = q.run(road.uboot({"bootcmd": bootcmd}, extra=disk + tpm), timeout=road.UBOOT_TIMEOUT)
    u.check_uefi_boot(r, fixtures.BOOTMGR_OPTIONS, source="table", vendor="Das U-Boot", systab_crc=False)
    initrd = fixture_bytes("initrd-bootmgr.bin")
    check_initrd(r, initrd, LOADED_FROM_MEDIA)
    check(LOADED_FROM_OPTION not in stub_run_lines(r), "the \"initrd=\" file was read as well", r)
    check_tpm_boot(r, fixtures.bootmgr_load_options(), initrd)


# --- PCI ------------------------------------------------------------------------

# A PCIe root port with a device behind it, and a device on bus 0.
PCI_DEVICES = ["-device", "pcie-root-port,id=rp1,bus=pcie.0,chassis=1", "-device", "virtio-rng-pci,bus=rp1",
               "-device", "virtio-rng-pci,bus=pcie.0"]
BUS_MASTER = 0x0004
CLASS_BRIDGE = 0x0604


def pci_functions(result):
    """{(bus, device, function): (class, command)} as the kernel read them."""
    out = {}
    for line in u.values(result, "pci.dev"):
        fields = line.split()
        bus, rest = fields[0].split(":")
        device, function = rest.split(".")
        out[(int(bus, 16), int(device, 16), int(function, 16))] = (int(fields[2], 16) >> 8, int(fields[3], 16))
    return out


def case_edk2_pci_dma():
    runs = {}
    for name, option in (("plain", ""), ("disabled", " efi=disable_early_pci_dma")):
        line = f"console=ttyAMA0{option} kelvo.case=edk2-pci-{name}"
        r = edk2_kernel(line, PCI_DEVICES)
        u.check_uefi_boot(r, line, source="table", vendor="EDK II")
        check(r.value("pci.ecam").split()[0] != "no", "the kernel found no ECAM window", r)
        runs[name] = (r, pci_functions(r))
    plain_run, plain = runs["plain"]
    disabled_run, disabled = runs["disabled"]
    check(plain.keys() == disabled.keys(), f"the two boots see other devices: {plain} / {disabled}", disabled_run)
    bridges = [f for f, (cls, _) in plain.items() if cls == CLASS_BRIDGE]
    behind = [f for f in plain if f[0] != 0]
    on_bus0 = [f for f, (cls, _) in plain.items() if f[0] == 0 and cls not in (CLASS_BRIDGE, 0x0600)]
    check(len(bridges) == 1 and len(behind) == 1 and len(on_bus0) == 1, f"unexpected devices {plain}", plain_run)
    bridge, device, bus0 = bridges[0], behind[0], on_bus0[0]
    # Without the item: the firmware's drivers left every device mastering.
    for f in (bridge, device, bus0):
        check(plain[f][1] & BUS_MASTER, f"{f}: bus mastering off without the option ({plain[f][1]:#06x})",
              plain_run)
    # With it: the bridge's Bus Master Enable is clear and its other bits
    # are as before; the device behind it lost its driver (which gave back
    # its bus mastering); the device on bus 0 kept everything.
    check(disabled[bridge][1] == plain[bridge][1] & ~BUS_MASTER,
          f"bridge command {disabled[bridge][1]:#06x}, expected {plain[bridge][1] & ~BUS_MASTER:#06x}", disabled_run)
    check(not disabled[device][1] & BUS_MASTER, f"the device behind the bridge still masters "
                                                f"({disabled[device][1]:#06x})", disabled_run)
    check(disabled[bus0][1] == plain[bus0][1], f"the device on bus 0 changed: {plain[bus0][1]:#06x} -> "
                                               f"{disabled[bus0][1]:#06x}", disabled_run)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    q.main(CASES)
