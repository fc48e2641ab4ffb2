#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, headless, and takes the Windows
# screenshot for docs/. Every Wine run happens in a private mount namespace in
# which the machine's own serial devices are covered, and COM1 is mapped to the
# simulator (on a pseudo-terminal of this side) before anything opens a port.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../setup.sh"
build="$QUARVZT_ROOT/build-win"
source "$build/qt-path"

if [ -z "${QUARVZT_WINE_PRIVATE:-}" ]; then
    # The simulator of this tree, up to date.
    if ! quarvzt_build quarvzt-sim >"${TMPDIR:-/tmp}/quarvzt-sim-build.log" 2>&1; then
        echo "windows: the simulator did not build:"; tail -n 30 "${TMPDIR:-/tmp}/quarvzt-sim-build.log"; exit 1
    fi
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --mount --propagation private env QUARVZT_WINE_PRIVATE=1 "$0" "$@"
    fi
    exec unshare --user --map-root-user --mount --propagation private env QUARVZT_WINE_PRIVATE=1 "$0" "$@"
fi

# Nothing below can reach a real serial device: each one is /dev/null here.
for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
    [ -e "$dev" ] && mount --bind /dev/null "$dev"
done

cache="${QUARVZT_CACHE:-$HOME/.cache/quarvzt}"
# QUARVZT_WINEDEBUG=+channel,... lets Wine trace what a run does (its stderr is in the logs).
export WINEPREFIX="$cache/wine-prefix" WINEDEBUG=${QUARVZT_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows: making a Wine prefix (once; cached in $WINEPREFIX)"
    wineboot -i >/dev/null 2>&1
fi
com1="$work/com1"
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$com1" /f >/dev/null 2>&1
# The mapping takes effect when the server starts anew: one server for every
# run from here, its chatter kept out of the log.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 &

runtime_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthread_dir=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="$(winepath -w "$QUARVZT_QT_WIN/bin");$(winepath -w "$runtime_dir");$(winepath -w "$pthread_dir")"
export WINEQT_PLUGIN_PATH="$(winepath -w "$QUARVZT_QT_WIN/plugins")"
export WINEQT_FORCE_STDERR_LOGGING=1
fonts=/usr/share/fonts/truetype/liberation2

start_sim() {
    rm -f "$com1"
    "$QUARVZT_BUILD/sim/quarvzt-sim" --link "$com1" "$@" </dev/null >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -L "$com1" ] && return 0; sleep 0.05; done
    echo "windows: the simulator did not start"; cat "$work/sim.log"; exit 1
}
stop_sim() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}
# --bench: Auto Repeat for a while under Wine, with the wake-ups and CPU time
# of the console's process, instead of the suites.
if [ "${1:-}" = --bench ]; then
    seconds=${2:-20}
    [ "$seconds" -ge 16 ] || { echo "bench: give it at least 16 s"; exit 2; }
    quarvzt_install_missing strace python3
    "$QUARVZT_BUILD/sim/quarvzt-sim" --link "$com1" </dev/null >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -L "$com1" ] && break; sleep 0.05; done
    QUARVZT_WINE_REPEAT_S=$seconds WINEQT_QPA_PLATFORM=offscreen wine "$build/tst_wincomm.exe" autoRepeatForAWhile \
        >"$work/bench.log" 2>&1 &
    bench_pid=$!
    for _ in $(seq 200); do grep -q "bench: auto repeat started" "$work/bench.log" && break; sleep 0.05; done
    pid=$(pgrep -o -f 'tst_wincomm.exe' || true)
    if [ -z "$pid" ] || ! grep -q "bench: auto repeat started" "$work/bench.log"; then
        echo "bench: Auto Repeat did not start under Wine:"; cat "$work/bench.log"; exit 1
    fi
    sleep 2
    sample() { # context switches of every thread, and CPU ticks, of the process
        local switches=0 f
        for f in /proc/"$pid"/task/*/status; do
            n=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$f" 2>/dev/null || echo 0)
            switches=$((switches + ${n:-0}))
        done
        echo "$switches $(awk '{print $14 + $15}' /proc/"$pid"/stat)"
    }
    read -r s0 c0 <<<"$(sample)"
    sleep 10
    read -r s1 c1 <<<"$(sample)"
    for t in /proc/"$pid"/task/*; do # where they happen, thread by thread
        echo "bench: thread $(cat "$t/comm" 2>/dev/null): $(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null) switches so far"
    done | sort -t: -k2 -n -r | sed -n 1,6p
    # Then what the console's thread does in each cycle, from its system calls
    # (traced apart: tracing slows the process, so it counts, it does not time).
    timeout -s INT 3 strace -f -tt -p "$pid" -o "$work/calls.strace" 2>/dev/null || true
    wait "$bench_pid" || true
    grep '^bench:' "$work/bench.log"
    hz=$(getconf CLK_TCK)
    echo "bench: over 10 s of Auto Repeat under Wine: $(( (s1 - s0) / 10 )) context switches a second (the process's threads), $(( (c1 - c0) * 100 / hz / 10 )) % of a core"
    python3 "$here/wine-calls.py" "$work/calls.strace" "$pid"
    exit 0
fi

failed=0
run() { # suite [functions...]
    local suite=$1
    shift
    local log="$work/$suite.log"
    if WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR="$(winepath -w "$fonts")" \
        wine "$build/$suite.exe" "$@" >"$log" 2>&1; then
        echo "windows: $suite ${*:-}: $(grep -m 1 -E '^Totals' "$log")"
    else
        echo "windows: $suite ${*:-}: FAILED"
        grep -m 40 -E '^(FAIL|   Loc|   Actual|   Expected|QWARN|QFATAL)' "$log"
        grep -E '^Totals' "$log" || tail -n 20 "$log"
        failed=1
    fi
}

for suite in tst_entrychecks tst_commandset tst_serialportmap tst_deadlinetimer tst_errorrun tst_form1 \
             tst_receiver tst_handlers tst_session tst_entrybox tst_layout tst_keyboard; do
    run "$suite"
done

start_sim
run tst_wincomm openThenMasterOperations autoRepeatRunsCycles portThatDoesNotExist
stop_sim
start_sim --bus-events 300
run tst_wincomm slaveTransmitRequestIsAnswered
stop_sim
start_sim --answer /OCC --answer ""
run tst_wincomm watchdogEndsASilentWait
stop_sim
for row in "closed for good" "opened again at once"; do
    start_sim --answer /OCC --answer $'\x13' # XOFF
    run tst_wincomm "closeDoesNotWaitForAHeldLine:$row"
    stop_sim
done
start_sim --quit-after 3000
run tst_wincomm lostDeviceIdle
stop_sim
start_sim --quit-after 4000
run tst_wincomm lostDeviceDuringAutoRepeat
stop_sim
rm -f "$com1" # COM1 now leads nowhere
run tst_wincomm portWhoseDeviceIsMissing

# The programs' own resources, as Explorer reads them: the icon, the version
# information and the manifest.
project_version=$(sed -n 's/^project(quarvzt-console VERSION \([0-9.]*\).*/\1/p' "$QUARVZT_ROOT/CMakeLists.txt")
for exe in quarvzt-console quarvzt-i2c; do
    file="$build/quarvzt-console/$exe.exe"
    listed=$(wrestool -l "$file" 2>/dev/null)
    version=$(wrestool -x --raw -t 16 "$file" 2>/dev/null | tr -d '\0')
    manifest=$(wrestool -x --raw -t 24 "$file" 2>/dev/null)
    if grep -q -- "--type=14" <<<"$listed" && grep -q -- "--type=3 " <<<"$listed" \
        && grep -q "FileVersion$project_version" <<<"$version" \
        && grep -q "<dpiAwareness[^>]*>PerMonitorV2<" <<<"$manifest" && grep -q 'level="asInvoker"' <<<"$manifest"; then
        echo "windows: $exe.exe has its icon, version information and manifest"
    else
        echo "windows: $exe.exe: FAILED: its resources are not all there"
        echo "$listed"
        failed=1
    fi
done

# The command-line tool: its exit code and what it prints, on the simulated
# bus inside it and on COM1 to the simulator.
tool() { # expected exit code, expected output (a pattern for grep -x), arguments
    local want_rc=$1 want=$2 rc=0
    shift 2
    wine "$build/quarvzt-i2c.exe" "$@" >"$work/tool.out" 2>"$work/tool.err" || rc=$?
    tr -d '\r' <"$work/tool.out" >"$work/tool.txt"
    local printed=1
    if [ -z "$want" ]; then [ ! -s "$work/tool.txt" ] || printed=0; else grep -qx -- "$want" "$work/tool.txt" || printed=0; fi
    if [ "$rc" -eq "$want_rc" ] && [ "$printed" -eq 1 ]; then
        echo "windows: quarvzt-i2c $*: exit $rc, as expected"
    else
        echo "windows: quarvzt-i2c $*: FAILED (exit $rc, wanted $want_rc and a line \"$want\")"
        cat "$work/tool.txt" "$work/tool.err" | sed -n 1,20p
        failed=1
    fi
}
tool 0 "found 0x50 (8-bit 0xa0)" --port sim detect -y
tool 0 "0x10 0x11 0x12 0x13" --port sim get 0x50 0x10 4
tool 0 '{"address":"0x27",.*"op":"read","outcome":"ok",.*"retries":0,"time":".*","type":"operation",.*}' --port sim --json get 0x27
tool 4 "" --port sim --sim-contention 1 --retries 1 get 0x27
tool 2 "" --port sim get 0x80
tool 6 "" --port 7 get 0x27
# A memory's image in a file, by a name relative to the folder it runs in.
pushd "$work" >/dev/null
tool 0 "read 256 bytes into image.bin" --port sim eeprom read 0x50 image.bin
tool 0 "identical: 256 bytes" --port sim eeprom verify 0x50 image.bin
tool 2 "" --port sim eeprom verify 0x50 missing.bin
tool 0 "quarvzt-i2c version .*" -V
tool 0 "sim.*the simulated adapter and bus inside this program" ports
popd >/dev/null
start_sim
tool 0 "0x5a" --port 1 transfer w1@0x27 0x5a r1
tool 0 "0x5a" --port COM1 get 0x27
stop_sim

# The installer: installed, its programs started from where it put them (with
# nothing else on the path), upgraded to a later version, and removed.
msis=("$build"/quarvzt-console-*.msi)
upgrades=("$build"/upgrade-test/quarvzt-console-*.msi)
msi=${msis[0]}
upgrade=${upgrades[0]}
pf="$WINEPREFIX/drive_c/Program Files/quarvzt-console"
# Wine puts the Start menu's entries of every user in the user's own folder.
shortcuts() { find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/quarvzt-console*' 2>/dev/null; }
installed() { wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' \
                  | grep -c 'DisplayName.*quarvzt-console' || true; }
installer_ok=1
why=""
check() { # what, command...
    local what=$1
    shift
    "$@" || { installer_ok=0; why+="$what; "; }
}
check "msiexec /i" wine msiexec /i "$(winepath -w "$msi")" /qn >"$work/msi.log" 2>&1
check "the programs in Program Files" test -f "$pf/quarvzt-console.exe" -a -f "$pf/quarvzt-i2c.exe" -a -f "$pf/platforms/qwindows.dll"
check "the Start menu entry" grep -q 'Quarv-ZT Console.lnk$' <<<"$(shortcuts)"
check "one entry in Apps and Features" test "$(installed)" -eq 1
got=$(env -u WINEPATH wine "$pf/quarvzt-i2c.exe" --port sim get 0x50 0x10 4 2>/dev/null | tr -d '\r')
check "the installed quarvzt-i2c" test "$got" = "0x10 0x11 0x12 0x13"
set +e
env -u WINEPATH timeout 8 xvfb-run -a wine "$pf/quarvzt-console.exe" >/dev/null 2>&1
console_rc=$?
set -e
check "the installed console running until stopped" test "$console_rc" -eq 124
check "msiexec /i of the later version" wine msiexec /i "$(winepath -w "$upgrade")" /qn >>"$work/msi.log" 2>&1
check "one entry after the upgrade" test "$(installed)" -eq 1
check "the later version in place" grep -q "$(basename "$upgrade" .msi | sed 's/quarvzt-console-//')" \
    <<<"$(wine reg query 'HKLM\Software\Quarv\quarvzt-console' /v Version 2>/dev/null | tr -d '\r')"
check "msiexec /x" wine msiexec /x "$(winepath -w "$upgrade")" /qn >>"$work/msi.log" 2>&1
check "nothing left in Program Files" test ! -e "$pf"
check "nothing left in the Start menu" test -z "$(shortcuts)"
check "no entry left in Apps and Features" test "$(installed)" -eq 0
if [ "$installer_ok" -eq 1 ]; then
    echo "windows: $(basename "$msi") installed (Start menu entry, Apps and Features), its programs ran, $(basename "$upgrade") replaced it, and removing it left nothing"
else
    echo "windows: the installer: FAILED at: $why"
    find "$WINEPREFIX/drive_c" -iname '*.lnk' -path '*quarvzt*' 2>/dev/null | sed -n 1,5p
    wine reg query 'HKLM\Software\Quarv\quarvzt-console' /s 2>&1 | tr -d '\r' | sed -n 1,5p
    tail -n 20 "$work/msi.log"
    failed=1
fi

# The window as Windows draws it, with Wine's fonts, on a virtual display.
shot="$QUARVZT_ROOT/docs/screenshot-windows.png"
if xvfb-run -a wine "$build/quarvzt-screenshot.exe" "$(winepath -w "$work")\\shot.png" >"$work/shot.log" 2>&1 \
    && [ -s "$work/shot.png" ]; then
    cp "$work/shot.png" "$shot"
    echo "windows: screenshot in docs/screenshot-windows.png"
else
    echo "windows: the screenshot failed"; tail -n 20 "$work/shot.log"; failed=1
fi
exit "$failed"
