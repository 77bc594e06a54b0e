#!/bin/sh
# Runs a bare-metal test program (one linked with the run-time of
# tests/bare/runtime) on one emulated core of QEMU's empty machine (RAM from
# 0, semihosting for output and exit) and passes on its success line and a
# zero exit code.
#   run_bare_metal.sh CPU PROGRAM.elf SUCCESS_LINE [COMMAND_LINE]
# COMMAND_LINE is what the program reads through semihosting.
set -u
cpu=$1
elf=$2
success=$3
semihosting="enable=on,target=native"
[ $# -ge 4 ] && semihosting="$semihosting,arg=$4"
if [ ! -f "$elf" ]; then
    echo "missing $elf: build the image build (KELVO_ARM_BUILD_DIR) first"
    exit 1
fi
out=$(timeout 30 qemu-system-arm -M none -cpu "$cpu" -m 16M -display none -monitor none \
      -serial none -nic none -semihosting-config "$semihosting" \
      -device loader,file="$elf",cpu-num=0 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne 0 ]; then
    echo "exit code $rc"
    exit 1
fi
printf '%s\n' "$out" | grep -qx "$success" || { echo "no success line"; exit 1; }
