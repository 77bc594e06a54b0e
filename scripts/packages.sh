# What the builds and tests take from Debian, named once for setup.sh and
# check-setup.sh (the Makefile reads CLANG_VERSION from here). Sourced, not
# run; the functions need $deps (where setup.sh unpacks packages).

# The host compiler and its libFuzzer and sanitizer run-times go together.
CLANG_VERSION=14

# Installed for `make` and `make test`. llvm gives the sanitizers'
# llvm-symbolizer, for readable fuzzer and test reports.
BUILD_PACKAGES="
build-essential cmake ninja-build python3
gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
clang-$CLANG_VERSION libclang-rt-$CLANG_VERSION-dev llvm
googletest libgtest-dev
qemu-system-arm qemu-efi-arm u-boot-qemu u-boot-tools
xz-utils liblzma-dev device-tree-compiler libfdt-dev
mtools swtpm
"

# Installed by `make bench` on top: callgrind and 7zz, the benchmarks' peers.
BENCH_PACKAGES="valgrind 7zip"

# Downloaded and unpacked under $deps instead of installed (libfdt-dev:armel
# and the host's libfdt-dev cannot be installed side by side): package,
# directory, and the file that shows it is there.
UNPACKED_PACKAGES="
libfdt-dev:armel libfdt-armel usr/lib/arm-linux-gnueabi/libfdt.a
u-boot-imx:armhf u-boot-imx usr/lib/u-boot/mx6qsabrelite/u-boot-dtb.imx
"

# The installed version of package $1, or nothing when it is not installed.
installed_version() {
    dpkg-query -W -f='${db:Status-Abbrev}|${Version}\n' "$1" 2>/dev/null | sed -n 's/^ii *|//p' | head -n 1
}

# The packages among $@ that are not installed.
missing_packages() {
    for package in "$@"; do
        [ -n "$(installed_version "$package")" ] || printf '%s ' "$package"
    done
}

# The unpacked packages whose files are not in $deps.
missing_unpacked() {
    echo "$UNPACKED_PACKAGES" | while read -r package dir file; do
        [ -z "$package" ] || [ -e "$deps/$dir/$file" ] || printf '%s ' "$package"
    done
}

# The version of unpacked package $1 (NAME:ARCH), from the newest entry of
# the changelog it brought (a binary-only upload's own changelog first), or
# nothing when it is not unpacked.
unpacked_version() {
    echo "$UNPACKED_PACKAGES" | while read -r package dir file; do
        [ "$package" = "$1" ] || continue
        doc="$deps/$dir/usr/share/doc/${package%%:*}"
        for log in "$doc"/changelog.Debian.*.gz "$doc"/changelog.Debian.gz; do
            if [ -f "$log" ]; then
                gzip -dc "$log" | sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p'
                break
            fi
        done
    done
}

# The version of $1 as the tests meet it, unpacked or installed.
peer_version() {
    if echo "$UNPACKED_PACKAGES" | grep -q "^$1 "; then
        unpacked_version "$1"
    else
        installed_version "$1"
    fi
}
