#!/usr/bin/env bash
# Builds the Debian package from a Release build and checks it: its files, its
# dependencies (worked out by dpkg-shlibdeps), the desktop entries and the
# AppStream metainfo. Prints the package's path last.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing "${quarvzt_package_packages[@]}"

build="$QUARVZT_ROOT/build-release"
# Debian's own hardening flags, as a package built by Debian's tools gets them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$QUARVZT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
rm -f "$build"/quarvzt-console_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quarvzt-console_*.deb)

fail() { echo "package check: $*" >&2; exit 1; }
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/quarvzt-console ./usr/bin/quarvzt-demo ./usr/bin/quarvzt-sim \
         ./usr/share/applications/quarvzt-console.desktop ./usr/share/applications/quarvzt-demo.desktop \
         ./usr/share/icons/hicolor/scalable/apps/quarvzt-console.svg \
         ./usr/share/icons/hicolor/128x128/apps/quarvzt-console.png \
         ./usr/share/metainfo/org.quarvzt.console.metainfo.xml; do
    grep -qx "$f" <<<"$contents" || fail "$f is missing"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$contents" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = quarvzt-console ] || fail "wrong package name"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.quarvzt.console.metainfo.xml" >/dev/null \
    || appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.quarvzt.console.metainfo.xml"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
for f in ./usr/share/doc/quarvzt-console/copyright ./usr/share/doc/quarvzt-console/changelog.gz \
         ./usr/share/man/man1/quarvzt-console.1.gz ./usr/share/man/man1/quarvzt-demo.1.gz ./usr/share/man/man1/quarvzt-sim.1.gz \
         ./usr/bin/quarvzt-i2c ./usr/share/man/man1/quarvzt-i2c.1.gz ./usr/share/doc/quarvzt-console/docs/serial-ports.md \
         ./usr/lib/python3/dist-packages/quarvzt/__init__.py ./usr/lib/python3/dist-packages/quarvzt/__init__.pyi \
         ./usr/lib/python3/dist-packages/quarvzt/smbus.py; do
    grep -qx "$f" <<<"$contents" || fail "$f is missing"
done
# Debian's package checker: an error fails the package; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' >&2 || true
lintian --fail-on error --tag-display-limit 0 "$deb" >/dev/null 2>&1 || fail "lintian found errors"
echo "package check: $(wc -l <<<"$contents") entries, Depends: $depends" >&2
echo "$deb"
