#!/bin/sh
# Exits 0 when everything that building and testing need is present, else
# names what is missing and exits 1 (the Makefile then runs setup).
root=$(cd "$(dirname "$0")/.." && pwd)
missing=""
for cmd in cmake ninja pkg-config python3 arm-none-eabi-g++ clang++ qemu-system-arm xz dtc \
           mkimage mkenvimage mcopy mkfs.vfat swtpm valgrind 7zz; do
    command -v "$cmd" >/dev/null 2>&1 || missing="$missing $cmd"
done
for f in /usr/share/AAVMF/AAVMF32_CODE.fd /usr/lib/u-boot/qemu_arm/u-boot.bin \
         /usr/include/libfdt.h /usr/include/lzma.h /usr/include/gtest/gtest.h \
         /usr/include/benchmark/benchmark.h \
         "$root/build/deps/libfdt-armel/usr/lib/arm-linux-gnueabi/libfdt.a" \
         "$root/build/deps/u-boot-imx/usr/lib/u-boot/mx6qsabrelite/u-boot-dtb.imx"; do
    [ -e "$f" ] || missing="$missing $f"
done
if [ -n "$missing" ]; then
    echo "missing:$missing" >&2
    exit 1
fi
