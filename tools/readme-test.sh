#!/usr/bin/env bash
# Runs the README's commands as a new user would: in a throwaway minimal
# Debian 12 root, as a user with sudo (as on a desktop), from a fresh clone
# of the committed HEAD, in the README's order, in one shell. Qt's offscreen
# platform stands in for the display. Prints what each printed, the figures
# the README gives for ./run.sh, and one verdict line; fails on a command
# that fails, an example that prints other lines than the README shows, or a
# command no step of CI accounts for (tools/readme-commands.py).
# Needs root and Debian's mirror; the minimal root is cached as
# tools/test-package.sh caches it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/setup.sh"
[ "$(id -u)" -eq 0 ] || { echo "readme-test: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
# Its mounts in a namespace of its own, gone with it.
if [ -z "${QUARVZT_README_NS:-}" ]; then
    QUARVZT_README_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi
quarvzt_install_missing python3 git

root=$(mktemp -d)
cleanup() {
    umount -R -l "$root" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
quarvzt_minbase_root "$root"
chmod 755 "$root"
mount --bind "$root" "$root" # a mount point, as a machine's root is, so that mount namespaces work inside
rm -f "$root"/dev/ttyS* "$root"/dev/ttyUSB* "$root"/dev/ttyACM*
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mkdir -p "$root/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" # its own, not the machine's
rm -f "$root/dev/ptmx" && ln -s pts/ptmx "$root/dev/ptmx"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

# What a desktop Debian has that a minimal root does not: sudo, and a user
# who may use it.
echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends sudo adduser >/dev/null
in_root adduser --disabled-password --gecos "" newcomer >/dev/null
echo "newcomer ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/newcomer"
chmod 440 "$root/etc/sudoers.d/newcomer"

home="$root/home/newcomer"
git -C "$QUARVZT_ROOT" clone -q "$QUARVZT_ROOT" "$home/quarvzt"
python3 "$here/readme-commands.py" "$QUARVZT_ROOT/README.md" >"$home/readme.sh"
chroot "$root" chown -R newcomer:newcomer /home/newcomer

echo "readme-test: the README's commands, in order, by a new user in a fresh clone"
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/home/newcomer USER=newcomer LOGNAME=newcomer \
    SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb QT_QPA_PLATFORM=offscreen \
    setpriv --reuid=newcomer --regid=newcomer --init-groups \
    bash -c 'cd ~/quarvzt && exec bash ~/readme.sh' || status=$?
if [ "$status" -ne 0 ]; then
    echo "readme-test: FAILED: a command of the README did not do as it says"
    exit 1
fi
echo "readme-test: every command of the README did as it says"
