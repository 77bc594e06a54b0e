#!/bin/sh
# setup.sh        installs the Debian packages that `make` and `make test`
#                 need and are missing, and unpacks the armel build of
#                 libfdt that the image links;
# setup.sh bench  installs what `make bench` needs on top.
#
# libfdt-dev:armel and the host's libfdt-dev cannot be installed side by side
# (their headers collide), so the armel package is downloaded and unpacked
# into build/deps/libfdt-armel instead of being installed. Likewise the
# i.MX6 boards' U-Boot (u-boot-imx:armhf, for a Cortex-A9 firmware test) is
# only unpacked, into build/deps/u-boot-imx. Installed packages are left as
# they are: only missing ones are installed.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"
. "$root/scripts/packages.sh"

case "${1:-}" in
    "") packages=$(missing_packages $BUILD_PACKAGES); unpacked=$(missing_unpacked) ;;
    bench) packages=$(missing_packages $BENCH_PACKAGES); unpacked="" ;;
    *) echo "usage: setup.sh [bench]" >&2; exit 2 ;;
esac
if [ -z "$packages$unpacked" ]; then
    echo "setup: nothing to install"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
        echo "setup: needs root (or sudo) to install packages" >&2; exit 1; fi
fi

export DEBIAN_FRONTEND=noninteractive
# The unpacked packages' architectures, known to apt before it updates.
for package in $unpacked; do
    arch=${package#*:}
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        $SUDO dpkg --add-architecture "$arch"
    fi
done
$SUDO apt-get update -q
if [ -n "$packages" ]; then
    echo "setup: installing $packages"
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $packages
fi

if [ -n "$unpacked" ]; then
    mkdir -p "$deps"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    echo "$UNPACKED_PACKAGES" | while read -r package dir file; do
        case " $unpacked " in *" ${package:-none} "*) ;; *) continue ;; esac
        echo "setup: unpacking $package into $deps/$dir"
        (cd "$tmp" && apt-get download "$package")
        rm -rf "${deps:?}/$dir"
        dpkg-deb -x "$tmp/${package%%:*}"_*_"${package#*:}".deb "$deps/$dir"
    done
fi
echo "setup: done"
