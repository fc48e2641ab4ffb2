#!/usr/bin/env bash
# Installs what the build needs on Debian or Ubuntu, then configures and builds.
# Sourced by run.sh and test.sh; quick when everything is already in place.
set -euo pipefail

QUARVZT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUARVZT_BUILD="${QUARVZT_BUILD:-$QUARVZT_ROOT/build}"

quarvzt_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev fonts-liberation2)

quarvzt_install_missing() {
    local missing=()
    for p in "${quarvzt_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "Missing packages: ${missing[*]}. Install them with your package manager." >&2
        return 1
    fi
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

quarvzt_build() {
    cmake -S "$QUARVZT_ROOT" -B "$QUARVZT_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${QUARVZT_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    cmake --build "$QUARVZT_BUILD" --parallel
}

# A minimal Debian 12 root made by debootstrap, unpacked into $1: made once and
# cached as a tar outside the repository (QUARVZT_CACHE, ~/.cache/quarvzt).
# Needs root and Debian's mirror.
quarvzt_minbase_root() {
    local root="$1"
    quarvzt_install_missing debootstrap
    local cache="${QUARVZT_CACHE:-$HOME/.cache/quarvzt}"
    local mirror
    mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    mirror="${mirror:-http://deb.debian.org/debian}"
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
