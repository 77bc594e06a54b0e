"""What a boot on the UEFI road must show: the stub's console lines, and the
demo kernel's report of the registers, the device tree, the system table
and the configuration tables it was handed. Shared by the UEFI road cases
(uefi_road.py); the loader road has its own checks in kelvo_qemu."""

import re

import kelvo_qemu as q
from kelvo_qemu import check

# Memory types of the UEFI memory map.
EFI_LOADER_DATA = 2
EFI_RUNTIME_SERVICES_CODE = 5
EFI_RUNTIME_SERVICES_DATA = 6
EFI_ACPI_RECLAIM_MEMORY = 9
EFI_MEMORY_RUNTIME = 1 << 63
MMAP_TYPE_NAMES = ["reserved", "loader code", "loader data", "boot services code", "boot services data",
                   "runtime services code", "runtime services data", "conventional", "unusable", "ACPI reclaim",
                   "ACPI NVS", "MMIO", "MMIO port space", "PAL code", "persistent"]

# Configuration tables the boot image publishes, and the firmware's tree.
MEMRESERVE_GUID = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
BOOT_MEMMAP_GUID = "800f683f-d08b-423a-a293-965c3c6fe2b4"
CPU_STATE_GUID = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
DTB_GUID = "b1b621d5-f19c-41a5-830b-d9152c69aae0"

KERNEL_WINDOW = 0x2000000
WINDOW_OFFSET = 0x3000
TEXT_OFFSET = 0x8000
RUNTIME_VIRTUAL_BASE = 0x20000000
ALL_ONES_64 = (1 << 64) - 1

EFI_LOAD_ERROR = 0x80000001
EFI_UNSUPPORTED = 0x80000003

STUB_PREFIX = "EFI stub: "


# --- the kernel's report -------------------------------------------------

def values(result, key):
    """Every value the kernel reported under `key`, in order."""
    if key + "[]" in result.report:
        return list(result.report[key + "[]"])
    return [result.report[key]] if key in result.report else []


def dt_bytes(text):
    """A property value as the kernel prints it (device-tree source
    notation: "strings", <cells> or [bytes]) back to its bytes."""
    text = text.strip()
    if text == "":
        return b""
    if text.startswith("<"):
        return b"".join(int(cell, 16).to_bytes(4, "big") for cell in text[1:-1].split())
    if text.startswith("["):
        return bytes(int(b, 16) for b in text[1:-1].split())
    out = bytearray()
    for piece in re.findall(r'"((?:[^"\\]|\\.)*)"', text):
        out += re.sub(r"\\(.)", r"\1", piece).encode("latin-1") + b"\0"
    return bytes(out)


def chosen(result):
    """/chosen as the kernel saw it: {name: bytes}."""
    props = {}
    for key, value in result.report.items():
        if key.startswith("chosen.") and not key.endswith("[]") and key != "chosen.count":
            props[key[len("chosen."):]] = dt_bytes(value)
    return props


def descriptors(result):
    """The published memory map: (type, physical, virtual, pages, attribute)."""
    out = []
    for line in values(result, "memmap.desc"):
        kind, phys, virt, pages, attr = line.split()
        out.append((int(kind), int(phys, 16), int(virt, 16), int(pages), int(attr, 16)))
    return out


def config_tables(result):
    """[(guid, address)] in the order of the system table's array."""
    return [(guid, int(address, 16)) for guid, address in (v.split() for v in values(result, "config_table"))]


def region_type(descs, start, length):
    """The memory type that covers [start, start + length) wholly, allowing
    for neighbouring descriptors of one type; None if no single type does."""
    end, kind, at = start + length, None, start
    for d_type, phys, _, pages, _ in sorted(descs, key=lambda d: d[1]):
        if phys <= at < phys + pages * 4096:
            if kind is not None and d_type != kind:
                return None
            kind, at = d_type, phys + pages * 4096
            if at >= end:
                return kind
    return None


def type_name(kind):
    return MMAP_TYPE_NAMES[kind] if kind is not None and kind < len(MMAP_TYPE_NAMES) else repr(kind)


# --- the stub's console lines ---------------------------------------------

def stub_lines(text):
    """The lines the stub logged with its prefix, control sequences gone."""
    out = []
    for line in q.console_lines(text):
        at = line.find(STUB_PREFIX)
        if at >= 0:
            out.append(line[at:].rstrip())
    return out


def check_in_order(lines, expected, what, result):
    """`expected` appear in `lines` in this order (others may lie between)."""
    at = 0
    for want in expected:
        while at < len(lines) and lines[at] != want:
            at += 1
        check(at < len(lines), f"{what}: missing or out of order: {want!r}\n(seen: {lines})", result)
        at += 1


def check_no_stub_errors(result, expected=()):
    """The stub's error and warning lines are exactly `expected`."""
    bad = [line for line in stub_lines(result.output)
           if line.startswith(STUB_PREFIX + "ERROR") or line.startswith(STUB_PREFIX + "WARNING")]
    check(bad == list(expected), f"the stub's error lines: {bad}, expected {list(expected)}", result)


def mode_line(mode, mmu_on):
    return f"{STUB_PREFIX}Entering in {mode.upper()} mode with MMU {'en' if mmu_on else 'dis'}abled"


SOURCE_LINES = {"table": STUB_PREFIX + "Using DTB from configuration table",
                "file": STUB_PREFIX + "Using DTB from command line",
                "empty": STUB_PREFIX + "Generating empty DTB"}


def check_stub_boot_lines(result, mode, mmu_on, source):
    check_in_order(stub_lines(result.output),
                   [STUB_PREFIX + "Booting Kelvo Kernel...", mode_line(mode, mmu_on), SOURCE_LINES[source],
                    STUB_PREFIX + "Exiting boot services..."], "the stub's boot lines", result)


# --- the whole boot ---------------------------------------------------------

def check_memory_map(result, descs):
    check(len(descs) > 0, "the published memory map lists no descriptor", result)
    desc_size, map_size = result.number("memmap.desc_size"), result.number("memmap.map_size")
    check(desc_size >= 40 and desc_size % 8 == 0, f"descriptor size {desc_size}", result)
    check(map_size == desc_size * len(descs), f"map size {map_size} is not {len(descs)} descriptors", result)
    check(result.number("memmap.desc_ver") == 1, "descriptor version is not 1", result)
    check(result.number("memmap.buffer_size") >= map_size, "the map overruns its buffer", result)
    previous_end = 0
    for d_type, phys, _, pages, _ in sorted(descs, key=lambda d: d[1]):
        check(d_type < len(MMAP_TYPE_NAMES) or d_type >= 0x70000000, f"descriptor type {d_type}", result)
        check(phys % 4096 == 0 and pages > 0, f"descriptor at {phys:#x} with {pages} pages", result)
        check(phys >= previous_end, f"descriptors overlap at {phys:#x}", result)
        previous_end = phys + pages * 4096


def check_runtime_mapping(result, descs, vamap):
    runtime = [d for d in descs if d[4] & EFI_MEMORY_RUNTIME]
    check(runtime, "no runtime region in the memory map", result)
    tables, tables_phys = result.number("systab.tables"), result.number("systab.tables_phys")
    if not vamap:
        for _, phys, virt, _, _ in runtime:
            check(virt == phys, f"novamap: runtime region {phys:#x} has virtual address {virt:#x}", result)
        check(tables == tables_phys, "novamap: the firmware's pointers were converted", result)
        return
    next_free = RUNTIME_VIRTUAL_BASE
    for _, phys, virt, pages, _ in runtime:
        check(virt != ALL_ONES_64, "SetVirtualAddressMap failed (runtime regions carry all ones)", result)
        check(virt % 0x10000 == phys % 0x10000, f"runtime {phys:#x} -> {virt:#x}: not congruent mod 64 KiB", result)
        if phys % 0x200000 == 0 and pages * 4096 >= 0x200000:
            check(virt % 0x200000 == 0, f"runtime {phys:#x} -> {virt:#x}: not 2 MiB aligned", result)
        check(virt >= next_free, f"runtime {phys:#x} -> {virt:#x} overlaps the region before it", result)
        next_free = virt + pages * 4096
    check(tables != tables_phys, "the configuration-table pointer was not converted to its virtual address",
          result)


def check_uefi_boot(result, line, mode="svc", mmu_on=True, source="table", vamap=True, vendor=None,
                    systab_crc=True, errors=()):
    """A boot on the UEFI road from its first stub line to the kernel's last
    report line.

    line: the load options the firmware passed (the expected "bootargs",
    None when the source tree's bootargs stay); mode, mmu_on: the state the
    firmware ran the stub in, and so the re-entry state; source: where the
    kernel's tree came from ("table", "file" or "empty"); systab_crc: whether
    the firmware keeps the system table's header CRC right through
    SetVirtualAddressMap (U-Boot 2023.01 converts the table's pointers
    without recomputing it; with "efi=novamap" its CRC holds); errors: the
    stub's error lines of a boot that goes on after them."""
    check(not result.timed_out, "QEMU ran into its deadline", result)
    check_stub_boot_lines(result, mode, mmu_on, source)
    check_no_stub_errors(result, errors)

    # The kernel entry contract on this road (the interrupt masks are the
    # firmware's, so they are not checked).
    q.check_entry_contract(result, 0xFFFFFFFF, None, None, mode=mode, masks_set=False)
    run_address = result.number("run_address")
    check(run_address % 0x200000 == TEXT_OFFSET, f"run address {run_address:#x} is not 2 MiB + 0x8000", result)

    # The tree: valid, packed, without reservations, /chosen complete.
    check(result.value("dtb") == "valid", "r2 is not a device tree", result)
    tree, tree_size = result.number("r2"), result.number("dtb_size")
    check(tree % 8 == 0 and 0 < tree_size <= 0x200000, f"tree at {tree:#x}, {tree_size} bytes", result)
    check(result.number("dtb.slack") == 0, f"the tree is not packed ({result.value('dtb.slack')} spare bytes)", result)
    if "fw_dtb" in result.report:
        check(tree != result.number("fw_dtb"), "the kernel got the firmware's own tree, not a new one", result)
    check(result.number("memrsv.count") == 0, f"reservation entries left: {values(result, 'memrsv')}", result)
    props = chosen(result)
    if line:
        check(props.get("bootargs") == line.encode() + b"\0",
              f"bootargs {props.get('bootargs')!r}, expected {line!r}", result)
    for name, width in (("kelvo,uefi-system-table", 8), ("kelvo,uefi-mmap-start", 8), ("kelvo,uefi-mmap-size", 4),
                        ("kelvo,uefi-mmap-desc-size", 4), ("kelvo,uefi-mmap-desc-ver", 4)):
        check(name in props and len(props[name]) == width, f"/chosen {name}: {props.get(name)!r}", result)
        check(props[name] != b"\xff" * width, f"/chosen {name} still holds its placeholder", result)
    systab = int.from_bytes(props["kelvo,uefi-system-table"], "big")
    if source == "table":
        check(any(g == DTB_GUID for g, _ in config_tables(result)), "the firmware published no tree", result)
    if source == "empty":
        check(result.number("root.address_cells") == 2 and result.number("root.size_cells") == 2,
              "a new tree's root cell counts are not 2", result)

    # The system table, read after ExitBootServices.
    check(result.number("systab") == systab, "the kernel read another system table", result)
    check(result.value("systab.signature") == "ok", "system-table signature", result)
    if systab_crc:
        check(result.value("systab.crc32") == "ok", "system-table header CRC", result)
    check(result.number("systab.boot_services") == 0, "BootServices still set: boot services not left", result)
    check(result.value("systab.runtime_services.signature") == "ok", "runtime services table unreadable", result)
    if vendor is not None:
        check(result.value("systab.vendor") == f'"{vendor}"', f"firmware vendor {result.value('systab.vendor')}",
              result)

    # The tables the boot image published, each exactly once.
    tables = config_tables(result)
    for guid, what in ((MEMRESERVE_GUID, "memory-reservation head"), (BOOT_MEMMAP_GUID, "boot memory map"),
                       (CPU_STATE_GUID, "processor state")):
        count = sum(1 for g, _ in tables if g == guid)
        check(count == 1, f"{what} table published {count} times", result)
    address = dict((g, a) for g, a in tables)
    check(result.value("memreserve") == "0x00000000 0x00000000 0x0000000000000000",
          f"memory-reservation head {result.value('memreserve')}", result)

    # The memory map /chosen describes is the published one.
    descs = descriptors(result)
    memmap = result.number("memmap.table")
    check(memmap == address[BOOT_MEMMAP_GUID], "memmap report is not the table's", result)
    check(int.from_bytes(props["kelvo,uefi-mmap-start"], "big") == memmap + 24,
          "/chosen kelvo,uefi-mmap-start does not point at the published map's descriptors", result)
    for name, key in (("kelvo,uefi-mmap-size", "memmap.map_size"), ("kelvo,uefi-mmap-desc-size", "memmap.desc_size"),
                      ("kelvo,uefi-mmap-desc-ver", "memmap.desc_ver")):
        check(int.from_bytes(props[name], "big") == result.number(key), f"/chosen {name} differs from {key}", result)
    check_memory_map(result, descs)
    check_runtime_mapping(result, descs, vamap)

    # Where each thing lies in that map.
    window = run_address - TEXT_OFFSET + WINDOW_OFFSET
    for what, start, length, want in (
            ("the kernel window", window, KERNEL_WINDOW, EFI_LOADER_DATA),
            ("the kernel's tree", tree, tree_size, EFI_LOADER_DATA),
            ("the memory-reservation head", address[MEMRESERVE_GUID], 16, EFI_LOADER_DATA),
            ("the processor-state record", address[CPU_STATE_GUID], 16, EFI_LOADER_DATA),
            ("the published memory map", memmap, 24 + result.number("memmap.buffer_size"), EFI_ACPI_RECLAIM_MEMORY)):
        kind = region_type(descs, start, length)
        check(kind == want, f"{what} at {start:#x} lies in {type_name(kind)} memory, not {type_name(want)}", result)
    # The system table must outlive boot services: runtime memory (EDK2 keeps
    # it with its runtime data, U-Boot inside its own runtime code).
    holder = [d for d in descs if d[1] <= systab < d[1] + d[3] * 4096]
    check(len(holder) == 1 and holder[0][0] in (EFI_RUNTIME_SERVICES_CODE, EFI_RUNTIME_SERVICES_DATA)
          and holder[0][4] & EFI_MEMORY_RUNTIME, f"the system table at {systab:#x} is not in runtime memory", result)

    # The processor state: the state the stub ran in, and the re-entry state.
    row = f"{mode},{'mmu-on' if mmu_on else 'mmu-off'}"
    check(result.value("cpu_state.entry") == row, f"stub entered in {result.value('cpu_state.entry')}, not {row}",
          result)
    check(result.value("cpu_state.handover") == row,
          f"handed over in {result.value('cpu_state.handover')}, not {row}", result)
    return row
