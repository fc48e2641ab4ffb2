#!/usr/bin/env bash
# Runs a command as on a new machine: in a fresh minimal Debian 12 root (made
# by debootstrap), on a clone of this repository's committed HEAD, as root,
# in a mount and process namespace of its own that ends with it. Used to prove
# that ./run.sh and .ci/run need nothing the project does not install itself.
#
#   tools/fresh-debian.sh [--keep DIR] -- COMMAND...     e.g. -- bash .ci/run
#
# Inside, the clone is /work/quarvzt and the command runs there; the root gets
# /proc, /sys (read-only), its own /dev/pts and a /dev/shm, nothing else of
# this machine (no /dev/ttyS*). With --keep DIR the root is made in DIR and
# left there. Needs root and Debian's mirror.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/setup.sh"
keep=""
if [ "${1:-}" = --keep ]; then keep="$2"; shift 2; fi
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || { echo "usage: tools/fresh-debian.sh [--keep DIR] -- COMMAND..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

if [ -n "$keep" ]; then root="$keep"; mkdir -p "$root"; else root=$(mktemp -d); fi
quarvzt_minbase_root "$root"
chmod 755 "$root" # a root file system every user may enter, as on a machine
mkdir -p "$root/work"
git -C "$QUARVZT_ROOT" clone -q "$QUARVZT_ROOT" "$root/work/quarvzt"
rm -f "$root"/dev/ttyS* "$root"/dev/ttyUSB* "$root"/dev/ttyACM*

status=0
unshare --mount --pid --fork --propagation private bash -c '
    set -e
    root="$1"; shift
    # The root is a mount point of its own, as on a machine, so what runs
    # inside can make its own namespaces private.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mkdir -p "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    rm -f "$root/dev/ptmx" && ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs tmpfs "$root/dev/shm"
    cd "$root/work/quarvzt"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 ${DISPLAY:+DISPLAY=$DISPLAY} \
        bash -c "cd /work/quarvzt && exec \"\$@\"" fresh "$@"
' fresh "$root" "$@" || status=$?
[ -n "$keep" ] || rm -rf "$root"
exit "$status"
