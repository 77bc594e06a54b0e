#!/bin/sh
# Installs every Debian package that building and testing need, and unpacks
# the armel build of libfdt that the image links.
#
# libfdt-dev:armel and the host's libfdt-dev cannot be installed side by side
# (their headers collide), so the armel package is downloaded and unpacked
# into build/deps/libfdt-armel instead of being installed. Likewise the
# i.MX6 boards' U-Boot (u-boot-imx:armhf, for a Cortex-A9 firmware test) is
# only unpacked, into build/deps/u-boot-imx.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
        echo "setup: needs root (or sudo) to install packages" >&2; exit 1; fi
fi

PACKAGES="
build-essential cmake ninja-build pkg-config python3
gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
clang lld llvm libclang-rt-14-dev
googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
qemu-system-arm qemu-efi-arm u-boot-qemu u-boot-tools
xz-utils liblzma-dev 7zip device-tree-compiler libfdt-dev
mtools dosfstools swtpm swtpm-tools
"

export DEBIAN_FRONTEND=noninteractive
for arch in armel armhf; do
    if ! dpkg --print-foreign-architectures | grep -qx $arch; then
        $SUDO dpkg --add-architecture $arch
    fi
done
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $PACKAGES

mkdir -p "$deps"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download libfdt-dev:armel u-boot-imx:armhf)
rm -rf "$deps/libfdt-armel" "$deps/u-boot-imx"
dpkg-deb -x "$tmp"/libfdt-dev_*_armel.deb "$deps/libfdt-armel"
dpkg-deb -x "$tmp"/u-boot-imx_*_armhf.deb "$deps/u-boot-imx"
echo "setup: done"
