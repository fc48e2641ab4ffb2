#!/usr/bin/env bash
# Qt base for Windows, cross-built from Debian's source of the host's Qt into
# a cache outside the repository (QUARVZT_CACHE, ~/.cache/quarvzt), with the
# cross toolchain it needs; reused while the version and options stay. One
# build at a time: a second caller waits for the first and takes its result,
# so CI may start it early, beside the suites, and the Windows step meet it.
#
#   tools/windows/qt.sh           builds it unless it is in the cache
#   tools/windows/qt.sh --path    prints where it is (or will be)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../setup.sh"
cache="${QUARVZT_CACHE:-$HOME/.cache/quarvzt}"

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
options_hash=$( (cat "$here/qt-options.txt" "$here/mingw-w64.cmake"; echo "$qt_version") | sha256sum | cut -c1-12)
qt="$cache/qt-win-$options_hash"
if [ "${1:-}" = --path ]; then
    echo "$qt"
    exit 0
fi

quarvzt_install_missing "${quarvzt_windows_packages[@]}"
mkdir -p "$cache"
exec 9>"$cache/qt-win.lock"
flock 9
[ -f "$qt/.complete" ] && exit 0

echo "windows: building Qt base $qt_version for Windows (once; cached in $qt)"
src="$cache/qt-src-$qt_version"
if [ ! -d "$src" ]; then
    apt_src=()
    if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
        # The same mirror as the machine's own packages, for sources; apt's
        # list of them kept in the cache, so the machine's apt is left as it was.
        uri=$(quarvzt_debian_mirror)
        suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
        mkdir -p "$cache/apt/lists/partial" "$cache/apt/parts" "$cache/apt/cache/archives/partial"
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" >"$cache/apt/sources.list"
        apt_src=(-o Dir::Etc::SourceList="$cache/apt/sources.list" -o Dir::Etc::SourceParts="$cache/apt/parts"
                 -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache")
        apt-get "${apt_src[@]}" update -qq
    fi
    rm -rf "$src.part"
    mkdir -p "$src.part"
    (cd "$src.part" && apt-get "${apt_src[@]}" source -qq "qt6-base=$qt_version" >/dev/null 2>&1)
    mv "$src.part" "$src"
fi
tree=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name 'qt6-base-*' -print -quit)
rm -rf "$cache/qt-build" "$qt"
cmake -G Ninja -S "$tree" -B "$cache/qt-build" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$qt" $(grep -v '^#' "$here/qt-options.txt") >"$cache/qt-configure.log" 2>&1 \
    || { tail -n 30 "$cache/qt-configure.log"; exit 1; }
cmake --build "$cache/qt-build" --parallel >"$cache/qt-build.log" 2>&1 || { grep -m5 -B2 -A8 'FAILED' "$cache/qt-build.log"; exit 1; }
cmake --install "$cache/qt-build" >/dev/null
rm -rf "$cache/qt-build"
touch "$qt/.complete"
