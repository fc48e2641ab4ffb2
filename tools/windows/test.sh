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
# No Mono, no Gecko, and no menu entries or file types of what it installs in
# the user's own desktop.
export WINEPREFIX="$cache/wine-prefix" WINEDEBUG=${QUARVZT_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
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
    # A name of this run's own, so that another run's process is never taken for it.
    bench_exe="tst_wincomm-bench-$(basename "$work").exe"
    cp "$build/tst_wincomm.exe" "$work/$bench_exe"
    QUARVZT_WINE_REPEAT_S=$seconds WINEQT_QPA_PLATFORM=offscreen wine "$work/$bench_exe" autoRepeatForAWhile \
        >"$work/bench.log" 2>&1 &
    bench_pid=$!
    for _ in $(seq 200); do grep -q "bench: auto repeat started" "$work/bench.log" && break; sleep 0.05; done
    pid=$(pgrep -o -f "$bench_exe" || true)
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
# Every check below says its result in a line; the last line counts them.
passed=0 failures=0 tests=0
pass() { passed=$((passed + 1)); echo "windows: $*"; }
fail() { failures=$((failures + 1)); failed=1; echo "windows: $*: FAILED"; }
run() { # suite [functions...]
    local suite=$1
    shift
    local log="$work/$suite.log"
    if WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR="$(winepath -w "$fonts")" \
        wine "$build/$suite.exe" "$@" >"$log" 2>&1; then
        local totals
        totals=$(grep -m 1 -E '^Totals' "$log")
        tests=$((tests + $(sed -E 's/^Totals: ([0-9]+) passed.*/\1/' <<<"$totals")))
        pass "$suite ${*:-}: $totals"
    else
        fail "$suite ${*:-}"
        grep -m 40 -E '^(FAIL|   Loc|   Actual|   Expected|QWARN|QFATAL)' "$log"
        grep -E '^Totals' "$log" || tail -n 20 "$log"
    fi
}

for suite in tst_entrychecks tst_commandset tst_serialportmap tst_deadlinetimer tst_errorrun tst_form1 \
             tst_receiver tst_handlers tst_session tst_entrybox tst_layout tst_keyboard tst_demo tst_telnetcomport; do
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

# The programs' own resources, as Explorer reads them: the icon in the sizes
# Windows asks for, the version information and the manifest (Windows 10
# and 11, which Qt 6 supports; not 8.1).
project_version=$(sed -n 's/^project(quarvzt-console VERSION \([0-9.]*\).*/\1/p' "$QUARVZT_ROOT/CMakeLists.txt")
for exe in quarvzt-console quarvzt-demo quarvzt-i2c; do
    file="$build/quarvzt-console/$exe.exe"
    listed=$(wrestool -l "$file" 2>/dev/null)
    version=$(wrestool -x --raw -t 16 "$file" 2>/dev/null | tr -d '\0')
    manifest=$(wrestool -x --raw -t 24 "$file" 2>/dev/null)
    wrestool -x -t 14 "$file" >"$work/icon.ico" 2>/dev/null || true
    sizes=$(icotool -l "$work/icon.ico" 2>/dev/null | sed -E 's/.*--width=([0-9]+).*/\1/' | sort -n | paste -sd ' ')
    if grep -q -- "--type=3 " <<<"$listed" && [ "$sizes" = "16 24 32 48 256" ] \
        && grep -q "FileVersion$project_version" <<<"$version" \
        && grep -q "<dpiAwareness[^>]*>PerMonitorV2<" <<<"$manifest" && grep -q 'level="asInvoker"' <<<"$manifest" \
        && grep -q '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' <<<"$manifest" \
        && ! grep -q '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' <<<"$manifest"; then
        pass "$exe.exe has its icon ($sizes), version information and manifest"
    else
        fail "$exe.exe: its resources (icon sizes: ${sizes:-none})"
        echo "$listed"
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
        pass "quarvzt-i2c $*: exit $rc, as expected"
    else
        fail "quarvzt-i2c $* (exit $rc, wanted $want_rc and a line \"$want\")"
        cat "$work/tool.txt" "$work/tool.err" | sed -n 1,20p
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
tool 0 "quarvzt-i2c version $project_version" -V
tool 0 "quarvzt-i2c version $project_version" --version
tool 0 "sim.*the simulated adapter and bus inside this program" ports
popd >/dev/null
# A COM number that leads nowhere: the message lists the ports that Wine has
# mapped, as the registry says, each by its number.
wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' \
    | sed -n -E 's/.*REG_SZ +COM([0-9]+)$/\1 = COM\1/p' | sort -n | paste -sd ',' | sed 's/,/, /g' >"$work/mapped"
tool 6 "" --port 7 get 0x27
mapped=$(cat "$work/mapped")
if [ -n "$mapped" ] && grep -qxF "quarvzt-i2c: Could not open Comm Port 7 (COM7): the device does not exist (File not found). Ports present: $mapped." \
    <(tr -d '\r' <"$work/tool.err"); then
    pass "a COM number that leads nowhere lists the ports Wine has mapped: $mapped"
else
    fail "the ports Wine has mapped ($mapped) in the message for COM7"
    tr -d '\r' <"$work/tool.err"
fi
tool 0 "1	COM1	.*" ports
start_sim
tool 0 "0x5a" --port 1 transfer w1@0x27 0x5a r1
tool 0 "0x5a" --port COM1 get 0x27
stop_sim

source "$here/test-setup.sh"

# The window as Windows draws it, with Wine's fonts, on a virtual display.
shot="$QUARVZT_ROOT/docs/screenshot-windows.png"
if xvfb-run -a wine "$build/quarvzt-screenshot.exe" "$(winepath -w "$work")\\shot.png" >"$work/shot.log" 2>&1 \
    && [ -s "$work/shot.png" ]; then
    cp "$work/shot.png" "$shot"
    pass "screenshot in docs/screenshot-windows.png"
else
    fail "the screenshot"; tail -n 20 "$work/shot.log"
fi
echo "windows: $passed passed, $failures failed ($tests tests in the suites)"
exit "$failed"
