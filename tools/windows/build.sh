#!/usr/bin/env bash
# Builds the console for 64-bit Windows on this Linux machine, then tests it
# under Wine (test.sh) and packs the console's folder as a .zip:
#   1. the cross toolchain (mingw-w64, posix threads) and Wine, from apt, only what is missing,
#      and Qt base for Windows from Debian's source of the host's Qt, cached (qt.sh);
#   3. the console, its tests and the screenshot tool, cross-built in build-win/;
#   4. build-win/quarvzt-console-windows.zip: the console, the demo and quarvzt-i2c with the Qt
#      libraries and plugins they need, the README and manual pages, the licences;
#   5. the setup that people run (NSIS) and the .msi for administrators, of the same folder;
#      everything signed when a publisher's certificate is given (sign.sh says how).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../setup.sh"
"$here/qt.sh"
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt=$("$here/qt.sh" --path)
cache="${QUARVZT_CACHE:-$HOME/.cache/quarvzt}"

build="$QUARVZT_ROOT/build-win"
# Qt's own toolchain file finds Qt in its prefix, and chains to ours. A build
# folder made for another Qt starts anew.
grep -qs "CMAKE_TOOLCHAIN_FILE:FILEPATH=$qt/" "$build/CMakeCache.txt" || rm -rf "$build"
cmake -S "$QUARVZT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
cmake --build "$build" --parallel >/dev/null

# What a user unzips: the programs with the libraries and plugins they load.
runtime_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
folder="$build/quarvzt-console"
rm -rf "$folder" "$build/quarvzt-console-windows.zip"
mkdir -p "$folder/platforms" "$folder/styles"
# Qt puts every program in the top folder on Windows.
cp "$build/quarvzt-console.exe" "$build/quarvzt-demo.exe" "$build/quarvzt-i2c.exe" "$folder/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$folder/"
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
[ -f "$qt/plugins/styles/qwindowsvistastyle.dll" ] && cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
cp "$runtime_dir/libstdc++-6.dll" "$runtime_dir/libgcc_s_seh-1.dll" "$folder/"
cp "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)" "$folder/"
"$here/documents.sh" "$folder" "$qt_version" "$cache"
# What ships carries no debugging symbols: the libraries of the compiler's
# runtime alone shrink from 24 MB to 2 MB.
find "$folder" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
signing=""
[ -n "${QUARVZT_SIGN_PKCS12:-}" ] && signing=1
[ -z "$signing" ] || "$here/sign.sh" "$folder"/*.exe
(cd "$build" && zip -qr quarvzt-console-windows.zip quarvzt-console)
echo "windows: built $build/quarvzt-console-windows.zip ($(du -h "$build/quarvzt-console-windows.zip" | cut -f1))"

version=$(sed -n 's/^project(quarvzt-console VERSION \([0-9.]*\).*/\1/p' "$QUARVZT_ROOT/CMakeLists.txt").0
"$here/installers.sh" "$folder" "$version" "$build"
[ -z "$signing" ] || "$here/sign.sh" "$build/quarvzt-console-$version.msi" "$build/quarvzt-console-$version-setup.exe"
echo "windows: built $build/quarvzt-console-$version-setup.exe ($(du -h "$build/quarvzt-console-$version-setup.exe" | cut -f1)) and $build/quarvzt-console-$version.msi ($(du -h "$build/quarvzt-console-$version.msi" | cut -f1))${signing:+, signed}"

echo "QUARVZT_QT_WIN=$qt" >"$build/qt-path"
"$here/test.sh"
