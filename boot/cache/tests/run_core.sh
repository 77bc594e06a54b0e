#!/bin/sh
# Runs a cache core test program on one emulated core of QEMU's empty
# machine and passes on its success line and its semihosting exit code.
#   run_core.sh CPU PROGRAM.elf ROW
set -u
cpu=$1
elf=$2
row=$3
if [ ! -f "$elf" ]; then
    echo "missing $elf: build the ARM build first"
    exit 1
fi
out=$(timeout 30 qemu-system-arm -M none -cpu "$cpu" -m 16M -display none -monitor none \
      -serial none -nic none -semihosting-config enable=on,target=native,arg="$row" \
      -device loader,file="$elf",cpu-num=0 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne 0 ]; then
    echo "exit code $rc"
    exit 1
fi
printf '%s\n' "$out" | grep -qx 'cache core test passed' || { echo "no success line"; exit 1; }
