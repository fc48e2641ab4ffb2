#!/usr/bin/env bash
# Boots a small Linux guest under QEMU with real emulated serial hardware and
# runs the serial-driver suite inside it against the kernel's own drivers, then
# i2c-bus.sh, quarvzt-i2c serve through the kernel's CUSE with i2c-tools and
# smbus2 on it:
#   guest ttyS0, ttyS1  two 16550A UARTs (8250 driver)
#   guest ttyS2, ttyS3  nodes with no UART behind them (type 0)
#   guest ttyUSB0       an FTDI USB-serial cable (ftdi_sio driver)
# The host side of each port is a pty that QEMU makes; quarvzt-sim plays the
# adapter there. The guest's console is a virtio console, off the UARTs. The
# guest runs this machine's own build through a read-only 9p share of /.
# Nothing here opens the machine's own /dev/ttyS*.
#
#   tools/qemu/rig.sh [SUITE ARGUMENTS...]    (the build must be in place: ./test.sh or quarvzt_build)
#   QUARVZT_RIG_SUITES="drivers bus"          (the default; either alone)
#   QUARVZT_RIG_BENCH=0                       (i2c-bus.sh without its benchmark)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../setup.sh"
step() { echo "rig: $*"; }
fail() { echo "rig: FAILED at $1"; exit 1; }

quarvzt_install_missing "${quarvzt_rig_packages[@]}" >/dev/null \
    || fail "installing qemu-system-x86, busybox-static, socat, i2c-tools and python3-smbus2"
[ -x "$QUARVZT_BUILD/tests/tst_drivers" ] && [ -x "$QUARVZT_BUILD/sim/quarvzt-sim" ] || fail "the build (tst_drivers, quarvzt-sim are missing from $QUARVZT_BUILD)"

# The guest kernel: Debian's own, unpacked from its package, not installed.
cache="${QUARVZT_CACHE:-$HOME/.cache/quarvzt}/qemu"
mkdir -p "$cache"
pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ && !pkg {pkg = $2} END {print pkg}')
[ -n "$pkg" ] || fail "finding Debian's kernel package (apt-cache depends linux-image-amd64)"
kdir="$cache/$pkg"
if [ ! -f "$kdir/.complete" ]; then
    step "fetching $pkg (once; cached in $kdir)"
    rm -rf "$kdir" && mkdir -p "$kdir"
    (cd "$kdir" && apt-get download -qq "$pkg" >/dev/null 2>&1 && dpkg-deb -x ./*.deb unpacked && rm -f ./*.deb) \
        || fail "fetching the guest kernel $pkg"
    touch "$kdir/.complete"
fi
version=$(ls "$kdir/unpacked/lib/modules")
vmlinuz="$kdir/unpacked/boot/vmlinuz-$version"

# The initramfs: busybox, the modules, and an init that mounts the host's /
# and runs the suite there.
# In the build folder, which the guest sees through the share: the suite
# reads what the adapters received from the simulators' logs here.
work="$QUARVZT_BUILD/rig-run"
rm -rf "$work" && mkdir -p "$work"
qemu_pid=""
sims=()
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
    [ -n "${watcher:-}" ] && kill "$watcher" 2>/dev/null || true
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -f "$work"/*.in
}
trap cleanup EXIT
root="$work/initramfs"
mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host"
cp /bin/busybox "$root/bin/busybox"
modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_console netfs fscache 9pnet 9pnet_virtio 9p usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio fuse cuse"
# A kernel I2C bus of its own (i2c-stub, one chip), so that a server must find
# the number it has taken.
for m in $modules i2c-stub; do
    f=$(find "$kdir/unpacked/lib/modules/$version" -name "$m.ko*" -print -quit)
    [ -n "$f" ] || fail "finding the module $m in $pkg"
    case "$f" in
        *.xz) xz -dc "$f" >"$root/lib/modules/$m.ko" ;;
        *) cp "$f" "$root/lib/modules/$m.ko" ;;
    esac
done
printf '%s\n' $modules >"$root/modules"
if [ $# -gt 0 ]; then printf '%q ' "$@"; fi >"$root/suite-args"
suites="${QUARVZT_RIG_SUITES:-drivers bus}"
# The guest sees the build folder whatever it is under; the scripts go there.
cp "$here/i2c-bus.sh" "$here/i2c-bus-smbus2.py" "$here/i2c-bus-bench.py" "$work/"
cat >"$root/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in \$(cat /modules); do insmod /lib/modules/\$m.ko || echo "rig: insmod \$m failed"; done
insmod /lib/modules/i2c-stub.ko chip_addr=0x08 || echo "rig: insmod i2c-stub failed"
for i in \$(seq 50); do [ -e /dev/hvc0 ] && break; sleep 0.1; done
exec >/dev/hvc0 2>&1
for i in \$(seq 100); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host || echo "rig: mounting the host failed"
mount --bind /dev /host/dev
mkdir -p /dev/pts && mount -t devpts devpts /host/dev/pts
mount --bind /proc /host/proc
mount --bind /sys /host/sys
mount -t tmpfs tmpfs /host/run && mkdir -p /host/run/lock && mkdir -m 700 /host/run/user
# The guest's own /tmp; a build that lives under the host's /tmp (a clone
# there) is put back in it from the share.
mkdir -p /host-tmp && mount --bind /host/tmp /host-tmp
mount -t tmpfs tmpfs /host/tmp
case "$QUARVZT_BUILD" in /tmp/*) mkdir -p "/host$QUARVZT_BUILD" && mount --bind "/host-tmp/${QUARVZT_BUILD#/tmp/}" "/host$QUARVZT_BUILD" ;; esac
echo "rig: guest up, kernel \$(uname -r)"
guest() { chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp XDG_RUNTIME_DIR=/run/user \
    QT_QPA_PLATFORM=offscreen QUARVZT_GUEST=1 QUARVZT_RIG_DIR=$work QUARVZT_BUILD=$QUARVZT_BUILD \
    QUARVZT_RIG_BENCH=${QUARVZT_RIG_BENCH:-1} "\$@"; }
rc=0
case " $suites " in *" drivers "*) guest $QUARVZT_BUILD/tests/tst_drivers \$(cat /suite-args) || rc=1 ;; esac
case " $suites " in *" bus "*) guest /bin/bash $work/i2c-bus.sh || rc=1 ;; esac
echo "rig: suite exit \$rc"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# TCG: nested KVM does not work on these machines, and TCG is the same everywhere.
step "booting the guest ($version, TCG)"
qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nographic -no-reboot -nodefaults \
    -kernel "$vmlinuz" -initrd "$work/initrd.gz" -append "quiet panic=-1 8250.nr_uarts=4" \
    -device virtio-serial-pci -chardev file,id=con,path="$work/guest.log" -device virtconsole,chardev=con \
    -chardev pty,id=s0 -serial chardev:s0 -chardev pty,id=s1 -serial chardev:s1 \
    -device qemu-xhci -chardev pty,id=u0 -device usb-serial,chardev=u0,id=usb0 \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -monitor unix:"$work/monitor",server,nowait >"$work/qemu.log" 2>&1 &
qemu_pid=$!
for _ in $(seq 100); do [ "$(grep -c 'char device redirected' "$work/qemu.log")" -ge 3 ] && break; sleep 0.1; done
declare -A host
for label in s0 s1 u0; do
    host[$label]=$(sed -n "s/.*char device redirected to \(\/dev\/pts\/[0-9]*\) (label $label).*/\1/p" "$work/qemu.log")
    [ -n "${host[$label]}" ] || { cat "$work/qemu.log"; fail "QEMU's pty for $label"; }
    # Each line written to the simulator's input goes to the guest's port, as
    # the adapter sends it: how the suite's requests for XOFF and XON arrive.
    mkfifo "$work/sim-$label.in"
    "$QUARVZT_BUILD/sim/quarvzt-sim" --device "${host[$label]}" --bus-events 300 <"$work/sim-$label.in" >"$work/sim-$label.log" 2>&1 &
    sims+=($!)
    eval "exec {fd_$label}>\"\$work/sim-\$label.in\""
done

# The suite in the guest asks for what only the host can do with lines of
# its log: "rig-request: xoff s0" (the adapter on ttyS0 holds the line),
# "rig-request: xon s0", "rig-request: say u0 /I81" (the adapter sends that
# line), "rig-request: unplug" and "rig-request: plug" (the USB cable,
# through QEMU's monitor). Each is answered by doing it.
monitor() { printf '%s\n' "$1" | socat - UNIX-CONNECT:"$work/monitor" >/dev/null 2>&1; }
(
    tail -n +1 -F --pid=$$ "$work/guest.log" 2>/dev/null | while read -r line; do
        line=${line%$'\r'}
        case "$line" in
            "rig-request: xoff "*) l=${line##* }; eval "printf '\\023\\n' >&\$fd_$l" ;;
            "rig-request: xon "*) l=${line##* }; eval "printf '\\021\\n' >&\$fd_$l" ;;
            "rig-request: say "*) r=${line#rig-request: say }; l=${r%% *}; eval "printf '%s\\n' \"\${r#* }\" >&\$fd_$l" ;;
            "rig-request: unplug") monitor "device_del usb0" ;;
            "rig-request: plug") monitor "device_add usb-serial,chardev=u0,id=usb0" ;;
        esac
    done
) &
watcher=$!
step "host sides: ttyS0 ${host[s0]}, ttyS1 ${host[s1]}, ttyUSB0 ${host[u0]}"

# The guest powers off when the suite is done; its log says how it went.
timeout="${QUARVZT_RIG_TIMEOUT:-900}"
for _ in $(seq "$timeout"); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 1; done
if kill -0 "$qemu_pid" 2>/dev/null; then
    cat "$work/guest.log"
    fail "the guest did not finish within $timeout s"
fi
qemu_pid=""
cat "$work/guest.log"
grep -q "^rig: suite exit 0" "$work/guest.log" || fail "the suite in the guest"
step "passed"
