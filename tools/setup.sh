#!/usr/bin/env bash
# Installs what the build needs on Debian or Ubuntu, then configures and builds.
# Sourced by run.sh and test.sh; quick when everything is already in place.
set -euo pipefail

QUARVZT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUARVZT_BUILD="${QUARVZT_BUILD:-$QUARVZT_ROOT/build}"

# What the console, the demo and the tool need to build (libfuse3 for the
# tool's serve, a Linux I2C bus through CUSE); the Python module needs
# pybind11 and Python's headers; the tests also need Qt Serial Port (a test's
# other program holds a port as Qt programs do), pytest, and strace (to see
# what the tool does to a device).
quarvzt_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libfuse3-dev fonts-liberation2)
quarvzt_python_packages=(python3-dev pybind11-dev)
# Libraries written for smbus2 that the module's suite runs on the adapter;
# tshark and sigrok-cli, which read the recordings; ser2net, which serves the
# simulator across the network (openssl makes its certificates for TLS), and
# pyserial, whose RFC 2217 client checks ours.
quarvzt_test_packages=(qt6-serialport-dev "${quarvzt_python_packages[@]}" python3-pytest python3-bme280 python3-luma.oled strace
    tshark sigrok-cli ser2net python3-serial openssl)
# The fuzzers' compiler and runtime.
quarvzt_fuzz_packages=(clang libclang-rt-dev)
# The Windows build: the cross toolchain, Qt's source tools, Wine and a
# virtual display for its suite, the installers' makers and the signer.
quarvzt_windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    wine64 wine fonts-wine dpkg-dev zip xvfb xauth icoutils wixl nsis python3-markdown groff-base osslsigncode
    openssl xdotool x11-apps netpbm)
# The Debian package's makers and checkers.
quarvzt_package_packages=("${quarvzt_python_packages[@]}" dpkg-dev file appstream desktop-file-utils lintian)
# The emulated machine of the serial-driver rig, and the bus's tools in it.
quarvzt_rig_packages=(qemu-system-x86 busybox-static cpio socat i2c-tools python3-smbus2)

# Installs whichever of the packages (those above and any named) are missing.
# apt's output goes to a log file, shown only when the install fails.
quarvzt_install_missing() {
    local missing=()
    for p in "${quarvzt_packages[@]}" "$@"; do
        [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "Missing packages: ${missing[*]}. Install them with your package manager." >&2
        return 1
    fi
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    local log="${TMPDIR:-/tmp}/quarvzt-apt.log"
    echo "Installing ${#missing[@]} missing packages: ${missing[*]} (log: $log)"
    # Through env: sudo would drop the variable, and a package's question (tshark
    # asks one) would wait for an answer nobody gives.
    if ! { $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
            >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "Installing packages failed; the whole log is in $log" >&2
        return 1
    fi
}

# Configures the build folder and builds the named targets (all of them when
# none are named). QUARVZT_TESTS=OFF leaves the tests out of the build.
quarvzt_build() {
    cmake -S "$QUARVZT_ROOT" -B "$QUARVZT_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${QUARVZT_BUILD_TYPE:-RelWithDebInfo}" \
        -DBUILD_TESTING="${QUARVZT_TESTS:-ON}" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build "$QUARVZT_BUILD" --parallel --target "$@"
    else
        cmake --build "$QUARVZT_BUILD" --parallel
    fi
}

# The Debian mirror this machine's packages come from, in either format of
# apt's sources (debian.sources, or sources.list as debootstrap leaves it).
quarvzt_debian_mirror() {
    local mirror
    mirror=$( { sed -n 's/^URIs: *\(http[^ ]*\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true
                sed -n 's/^deb  *\(\[[^]]*\]  *\)\{0,1\}\(http[^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null || true; } \
              | grep -v security | sed -n 1p || true)
    echo "${mirror:-http://deb.debian.org/debian}"
}

# A minimal Debian 12 root made by debootstrap, unpacked into $1: made once and
# cached as a tar outside the repository (QUARVZT_CACHE, ~/.cache/quarvzt).
# Needs root and Debian's mirror.
quarvzt_minbase_root() {
    local root="$1"
    quarvzt_install_missing debootstrap
    local cache="${QUARVZT_CACHE:-$HOME/.cache/quarvzt}"
    local mirror
    mirror=$(quarvzt_debian_mirror)
    local base="$cache/bookworm-minbase.tar"
    mkdir -p "$cache"
    if [ ! -f "$base" ]; then
        echo "making a minimal Debian 12 root (once; cached in $cache)"
        local tmp
        tmp=$(mktemp -d)
        debootstrap --variant=minbase bookworm "$tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 \
            || { tail -n 20 "$cache/debootstrap.log"; return 1; }
        tar -C "$tmp" -cf "$base.part" . && mv "$base.part" "$base"
        rm -rf "$tmp"
    fi
    tar -C "$root" -xf "$base"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}
