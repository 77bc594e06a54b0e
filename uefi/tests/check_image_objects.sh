#!/bin/sh
# Checks the image build's objects of the UEFI stub:
# - no relocation outside the debug sections that would leave an absolute
#   address in the image (the packer refuses them) and none through a GOT:
#   the stub reaches its variables relative to the program counter;
# - the stub's mutable variables take at most 300 of the data section's 512
#   bytes, and nothing lands in the bss, which the stub cannot use (it is
#   cleared only after the stub has run).
# usage: check_image_objects.sh libkelvo_uefi.a
set -eu
archive=$(cd "$(dirname "$1")" 2>/dev/null && pwd)/$(basename "$1")
if [ ! -f "$archive" ]; then
    echo "missing $archive: build the image build (KELVO_ARM_BUILD_DIR) first" >&2
    exit 1
fi
readelf=arm-none-eabi-readelf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
arm-none-eabi-ar x "$archive"
status=0
for object in *.obj; do
    bad=$($readelf -rW "$object" | awk '
        /^Relocation section/ { section = $3; gsub(/\047/, "", section); next }
        section ~ /^\.rel\.debug/ { next }
        $3 ~ /^R_ARM_(ABS|GOT|TARGET1|MOVW_ABS|MOVT_ABS|THM_MOVW_ABS|THM_MOVT_ABS)/ { print section ": " $3 " " $5 }')
    if [ -n "$bad" ]; then
        echo "$object: absolute or GOT relocations:" >&2
        echo "$bad" >&2
        status=1
    fi
done
# Section sizes by name prefix; readelf prints "[ n]" as two fields below 10.
section_bytes() {
    $readelf -SW *.obj | awk -v prefix="$1" '
        function hex(s,   i, v) { v = 0; s = tolower(s)
            for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v }
        index($2, prefix) == 1 { total += hex($6) }
        index($3, prefix) == 1 { total += hex($7) }
        END { print total + 0 }'
}
data=$(section_bytes .data)
bss=$(section_bytes .bss)
echo "stub data: $data bytes, bss: $bss bytes"
if [ "$data" -gt 300 ]; then
    echo "the stub's variables take $data bytes of the 512-byte data section" >&2
    status=1
fi
if [ "$bss" -ne 0 ]; then
    echo "the stub has $bss bytes of bss" >&2
    status=1
fi
exit $status
