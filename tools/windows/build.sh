#!/usr/bin/env bash
# Builds the console for 64-bit Windows on this Linux machine, then tests it
# under Wine (test.sh) and packs the console's folder as a .zip:
#   1. the cross toolchain (mingw-w64, posix threads) and Wine, from apt, only what is missing;
#   2. Qt base for Windows, from Debian's source of the host's Qt, into a cache outside the
#      repository (QUARVZT_CACHE, ~/.cache/quarvzt): reused while the version and options stay;
#   3. the console, its tests and the screenshot tool, cross-built in build-win/;
#   4. build-win/quarvzt-console-windows.zip: the console with the Qt libraries and plugins it needs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../setup.sh"
quarvzt_install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 \
    wine64 wine dpkg-dev zip xvfb xauth icoutils wixl
cache="${QUARVZT_CACHE:-$HOME/.cache/quarvzt}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
options_hash=$( (cat "$here/qt-options.txt" "$here/mingw-w64.cmake"; echo "$qt_version") | sha256sum | cut -c1-12)
qt="$cache/qt-win-$options_hash"
if [ ! -f "$qt/.complete" ]; then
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
fi

build="$QUARVZT_ROOT/build-win"
# Qt's own toolchain file finds Qt in its prefix, and chains to ours. A build
# folder made for another Qt starts anew.
grep -qs "CMAKE_TOOLCHAIN_FILE:FILEPATH=$qt/" "$build/CMakeCache.txt" || rm -rf "$build"
cmake -S "$QUARVZT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
cmake --build "$build" --parallel >/dev/null

# What a user unzips: the console with the libraries and plugins it loads.
runtime_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
folder="$build/quarvzt-console"
rm -rf "$folder" "$build/quarvzt-console-windows.zip"
mkdir -p "$folder/platforms" "$folder/styles"
cp "$build/quarvzt-console.exe" "$build/quarvzt-i2c.exe" "$folder/" # Qt puts every program in the top folder on Windows
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$folder/"
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
[ -f "$qt/plugins/styles/qwindowsvistastyle.dll" ] && cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
cp "$runtime_dir/libstdc++-6.dll" "$runtime_dir/libgcc_s_seh-1.dll" "$folder/"
cp "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)" "$folder/"
# The licences of everything the folder ships, and where Qt's source is had.
licences="$folder/licences"
mkdir -p "$licences"
cp "$QUARVZT_ROOT/LICENSE" "$licences/quarvzt-console-LICENSE.txt"
src_tree=$(find "$cache" -maxdepth 2 -mindepth 2 -type d -path "$cache/qt-src-$qt_version/qt6-base-*" -print -quit)
[ -n "$src_tree" ] || { echo "windows: the Qt source tree is missing from $cache"; exit 1; }
for f in LICENSES/LGPL-3.0-only.txt LICENSES/GPL-3.0-only.txt LICENSES/GPL-2.0-only.txt LICENSE.LGPL3 LICENSE.GPL3 LICENSE.GPL2; do
    [ -f "$src_tree/$f" ] && cp "$src_tree/$f" "$licences/Qt-$(basename "$f")"
done
ls "$licences"/Qt-*LGPL* >/dev/null 2>&1 || { echo "windows: no LGPL text in the Qt source"; exit 1; }
cp "$src_tree/debian/copyright" "$licences/Qt-copyright.txt"
# The compiler's runtime: each library's licence as its Debian package states it.
for dll in "$runtime_dir/libstdc++-6.dll" "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)"; do
    pkg=$(dpkg -S "$(readlink -f "$dll")" 2>/dev/null | awk -F: 'NR == 1 {print $1}')
    [ -n "$pkg" ] && [ -f "/usr/share/doc/$pkg/copyright" ] || { echo "windows: no licence found for $dll"; exit 1; }
    cp -L "/usr/share/doc/$pkg/copyright" "$licences/$(basename "$dll" .dll)-copyright.txt"
done
cat >"$licences/README.txt" <<TEXT
quarvzt-console for Windows ships these parts, each under its own licence:

- quarvzt-console.exe and quarvzt-i2c.exe: BSD 3-Clause (quarvzt-console-LICENSE.txt).
- Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms/qwindows.dll and
  styles/qwindowsvistastyle.dll: Qt Base (Debian's qt6-base $qt_version), under the GNU Lesser
  General Public License version 3 (Qt-*LGPL*; Qt-copyright.txt lists every
  part's terms). They were built unmodified from Debian's source package
  qt6-base $qt_version, which anyone can get with
      apt-get source qt6-base=$qt_version
  on Debian 12 (deb-src of Debian's archive), or from the Debian archive's
  pool/main/q/qt6-base/. The build options are those of tools/windows/qt-options.txt
  in quarvzt-console's source. You may replace these DLLs with your own build
  of the same Qt version.
- libstdc++-6.dll and libgcc_s_seh-1.dll: GCC's runtime libraries, under the GNU
  General Public License version 3 with the GCC Runtime Library Exception
  (libstdc++-6-copyright.txt).
- libwinpthread-1.dll: the MinGW-w64 winpthreads library, under the terms in
  libwinpthread-1-copyright.txt.
TEXT
# What ships carries no debugging symbols: the libraries of the compiler's
# runtime alone shrink from 24 MB to 2 MB.
find "$folder" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
(cd "$build" && zip -qr quarvzt-console-windows.zip quarvzt-console)
echo "windows: built $build/quarvzt-console-windows.zip ($(du -h "$build/quarvzt-console-windows.zip" | cut -f1))"

# The installer of the same folder (wixl, from Debian's msitools), and one of
# a later version for the suite to upgrade to.
version=$(sed -n 's/^project(quarvzt-console VERSION \([0-9.]*\).*/\1/p' "$QUARVZT_ROOT/CMakeLists.txt")
rm -f "$build"/*.msi
(cd "$build" && cp "$QUARVZT_ROOT/data/quarvzt-console.ico" . \
    && find quarvzt-console -type f | sort \
        | wixl-heat --prefix quarvzt-console/ --directory-ref INSTALLDIR --component-group Files --var var.SourceDir >files.wxs \
    && for v in "$version.0" "$version.1"; do
           wixl -a x64 -D SourceDir=quarvzt-console -D Version="$v" -D Icon=quarvzt-console.ico \
               -o "quarvzt-console-$v.msi" "$here/installer.wxs" files.wxs 2>/dev/null
       done) || { echo "windows: the installer could not be built"; exit 1; }
mkdir -p "$build/upgrade-test" && mv "$build/quarvzt-console-$version.1.msi" "$build/upgrade-test/"
echo "windows: built $build/quarvzt-console-$version.0.msi ($(du -h "$build/quarvzt-console-$version.0.msi" | cut -f1))"

echo "QUARVZT_QT_WIN=$qt" >"$build/qt-path"
"$here/test.sh"
