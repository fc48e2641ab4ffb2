#!/usr/bin/env bash
# Installs the Debian package in a throwaway Debian 12 root, as a new user
# would (apt-get install ./quarvzt-console_*.deb), starts the console and the
# demo from the installed paths, removes it and checks that nothing is left.
# Needs root and Debian's mirror; the minimal root is cached outside the
# repository (QUARVZT_CACHE, ~/.cache/quarvzt by default). Where it cannot
# run it says so and exits 0, after tools/package.sh has checked the package.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
deb=$("$here/package.sh" | tail -n 1)
source "$here/setup.sh"

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "test-package: not root on Debian: the package was checked with dpkg-deb only"
    exit 0
fi
root=$(mktemp -d)
cleanup() {
    umount "$root/dev/pts" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
quarvzt_minbase_root "$root"
mount -t proc proc "$root/proc"
mkdir -p "$root/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" # its own, not the machine's
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

in_root apt-get update -qq
in_root dpkg-query -W -f='${Package}\n' | sort >"$root/tmp/before"
in_root apt-get install -y -qq "/tmp/$(basename "$deb")" >"$root/tmp/install.log" 2>&1 \
    || { tail -n 30 "$root/tmp/install.log"; exit 1; }
in_root dpkg-query -W -f='${Package}\n' | sort >"$root/tmp/after"
added=$(comm -13 "$root/tmp/before" "$root/tmp/after" | wc -l)
echo "test-package: apt-get install ./$(basename "$deb") added $added packages (with their recommends)"
in_root dpkg -L quarvzt-console | grep -v '^/\.$' >"$root/tmp/files"

# Each output is taken whole before it is looked at: a reader that stops early
# (| head) fails the writer with SIGPIPE under pipefail, or not, by timing.
helped=$(in_root /usr/bin/quarvzt-demo --help)
sed -n 1,2p <<<"$helped"
# The command-line tool, on the simulated bus inside it.
got=$(in_root /usr/bin/quarvzt-i2c --port sim get 0x50 0x10 4)
[ "$got" = "0x10 0x11 0x12 0x13" ] || { echo "test-package: quarvzt-i2c --port sim get gave: $got"; exit 1; }
echo "test-package: /usr/bin/quarvzt-i2c read the simulated EEPROM: $got"
# The service that makes an adapter a Linux I2C bus, one instance a port.
unit=/usr/lib/systemd/system/quarvzt-i2c-serve@.service
grep -qx "$unit" "$root/tmp/files" && grep -qx 'ExecStart=/usr/bin/quarvzt-i2c --port %f serve' "$root$unit" \
    || { echo "test-package: no $unit that starts quarvzt-i2c serve"; exit 1; }
echo "test-package: $unit is there"
# The Python module, for the system's python3.
in_root apt-get install -y -qq --no-install-recommends python3 >/dev/null
helped=$(in_root python3 -c "import quarvzt; help(quarvzt)")
grep -q "quarvzt" <<<"$(sed -n 1,3p <<<"$helped")" || { echo "test-package: help(quarvzt) gave: $helped"; exit 1; }
got=$(in_root python3 -c "import quarvzt
with quarvzt.Link('sim') as link: print(link.detect())")
[ "$got" = "[39, 60, 80, 118]" ] || { echo "test-package: quarvzt.Link('sim').detect() gave: $got"; exit 1; }
echo "test-package: python3 -c 'import quarvzt; help(quarvzt)' works; Link('sim').detect() found $got"
# Started headless from its installed path, the console runs until stopped.
set +e
in_root /usr/bin/env QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/quarvzt-console
rc=$?
set -e
[ "$rc" -eq 124 ] || { echo "test-package: quarvzt-console ended with $rc instead of running"; exit 1; }
echo "test-package: /usr/bin/quarvzt-console started and ran until stopped"
set +e
said=$(in_root /usr/bin/quarvzt-console 2>&1)
rc=$?
set -e
[ "$rc" -eq 1 ] && grep -q '^quarvzt-console: no display: ' <<<"$said" \
    || { echo "test-package: without a display quarvzt-console ended with $rc: $said"; exit 1; }
echo "test-package: without a display it says so: $said"

# Root has imported the module above, so Python has written its byte code
# beside it: that goes too, and with it any folder that only this package had.
in_root apt-get remove -y -qq quarvzt-console >/dev/null
left=0
while read -r f; do
    if [ -f "$root$f" ] || [ -L "$root$f" ]; then echo "left behind: $f"; left=1; fi
    if [ -d "$root$f" ] && ! in_root dpkg-query -S "$f" >/dev/null 2>&1; then
        echo "left behind: $f/ with $(find "$root$f" -mindepth 1 -printf '%P ')"
        left=1
    fi
done <"$root/tmp/files"
set +e
said=$(in_root python3 -c "import quarvzt" 2>&1)
rc=$?
set -e
if [ "$rc" -eq 0 ] || ! grep -q "ModuleNotFoundError: No module named 'quarvzt'" <<<"$said"; then
    echo "left behind: a module that imports after the package was removed (exit $rc): $said"
    left=1
fi
[ "$left" -eq 0 ] || exit 1
echo "test-package: apt-get remove left none of its $(grep -c . "$root/tmp/files") paths behind; import quarvzt now fails as before"
