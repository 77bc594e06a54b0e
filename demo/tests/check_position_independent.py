"""The demo kernel runs wherever the boot image puts it, linked at 0: no
word of its loaded sections may hold an absolute address. The link keeps
its relocations (--emit-relocs); every one against .text, .rodata or .data
must be relative, except the one word that holds the kernel's own length
(demo_image_size = demo_image_end, a size that equals its link address).
usage: check_position_independent.py READELF KERNEL.elf"""

import subprocess
import sys

RELATIVE = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_REL32", "R_ARM_PREL31", "R_ARM_MOVW_PREL_NC",
            "R_ARM_MOVT_PREL", "R_ARM_GOTOFF32", "R_ARM_GOT_PREL", "R_ARM_BASE_PREL", "R_ARM_GOT_BREL",
            "R_ARM_THM_CALL", "R_ARM_THM_JUMP24", "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8", "R_ARM_V4BX",
            "R_ARM_NONE", "R_ARM_THM_MOVW_PREL_NC", "R_ARM_THM_MOVT_PREL"}
ALLOWED_ABSOLUTE = {"demo_image_end"}
LOADED = (".rel.text", ".rel.rodata", ".rel.data", ".rel.blob")

readelf, elf = sys.argv[1], sys.argv[2]
out = subprocess.run([readelf, "-rW", elf], check=True, capture_output=True, text=True).stdout
section, bad, seen = None, [], 0
for line in out.splitlines():
    if line.startswith("Relocation section"):
        section = line.split("'")[1]
        continue
    fields = line.split()
    if section not in LOADED or len(fields) < 3 or not fields[2].startswith("R_ARM_"):
        continue
    seen += 1
    kind, symbol = fields[2], fields[4] if len(fields) > 4 else ""
    if kind not in RELATIVE and symbol not in ALLOWED_ABSOLUTE:
        bad.append(f"{section}: {line.strip()}")
if seen == 0:
    print(f"FAIL: no relocations in {elf}: was it linked with --emit-relocs?")
    sys.exit(1)
if bad:
    print("FAIL: absolute addresses in the demo kernel:\n  " + "\n  ".join(bad))
    sys.exit(1)
print(f"PASS: {seen} relocations, all relative")
