#!/bin/sh
# Runs the stub's bare-metal test program on one emulated core of QEMU's
# empty machine; passes on its success line and a zero exit code.
#   run_target.sh CPU PROGRAM.elf
set -u
cpu=$1
elf=$2
if [ ! -f "$elf" ]; then
    echo "missing $elf: build the image build (KELVO_ARM_BUILD_DIR) first"
    exit 1
fi
out=$(timeout 30 qemu-system-arm -M none -cpu "$cpu" -m 16M -display none -monitor none \
      -serial none -nic none -semihosting -device loader,file="$elf",cpu-num=0 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne 0 ]; then
    echo "exit code $rc"
    exit 1
fi
printf '%s\n' "$out" | grep -qx 'uefi target test passed' || { echo "no success line"; exit 1; }
