#!/usr/bin/env bash
# Builds the demo (and quarvzt-sim, the simulator on its own) and starts it:
# the console on a simulated adapter (Comm Port 1), with the simulated
# adapter's conversation in a window beside it.
# Options go to the demo (see --help). With no display, or --headless, it
# builds the tool, the simulator and the Python module instead and says how
# to use them.
set -euo pipefail
cd "$(dirname "$0")"
headless=0
demo_args=()
for a in "$@"; do
    case "$a" in
    -h|--help|--help-all)
        # Answered at once, before anything is installed or built.
        cat <<'HELP'
Usage: ./run.sh [options]
Builds the demo and starts it: the Quarv/ZT console on a simulated adapter
(Comm Port 1), with a window beside it that shows the simulated adapter's side
of the conversation. Contention is off unless asked for.
With no display (DISPLAY and WAYLAND_DISPLAY not set), or with --headless, it
builds quarvzt-i2c, quarvzt-sim and the Python module instead, and says how to
use them on the simulated bus.

Options:
  --pace              Give every byte its wire time at 19200 baud.
  --contention <n>    Answer every <n>-th master operation busy or arbitration
                      loss, in turn (default 0: never).
  --bus-events <ms>   Let another bus master address the adapter every <ms>
                      (default 3000, 0: never).
  --climate <t,p,h>   The sensor at 0x76 (a BME280) measures <t,p,h>: degrees C,
                      hPa and %rH (default 25,1013.25,40).
  --display-picture <file>
                      Keep the display RAM of the SSD1306 at 0x3C as a PBM
                      picture in <file>.
  --port <device>     Make <device> Comm Port 1 instead of the built-in
                      simulator, e.g. the pseudo-terminal that quarvzt-sim prints.
  --headless          Build the tool, the simulator and the module, not the
                      window, and say how to use them.
  -h, --help          Displays this help.
HELP
        exit 0 ;;
    --headless) headless=1 ;;
    *) demo_args+=("$a") ;;
    esac
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    headless=1
fi
source tools/setup.sh
case "$QUARVZT_BUILD" in /*) ;; *) QUARVZT_BUILD="$PWD/$QUARVZT_BUILD" ;; esac
# Builds the targets without the tests; a failure shows its errors and ends here.
build() { # what, targets...
    mkdir -p "$QUARVZT_BUILD"
    echo "Building $1 (log: $QUARVZT_BUILD/build.log) ..."
    shift
    if ! QUARVZT_TESTS=OFF quarvzt_build "$@" >"$QUARVZT_BUILD/build.log" 2>&1; then
        grep -m 20 -B 2 -A 12 -E 'error|FAILED' "$QUARVZT_BUILD/build.log" || tail -n 40 "$QUARVZT_BUILD/build.log"
        exit 1
    fi
}

if [ "$headless" -eq 0 ]; then
    quarvzt_install_missing
    build "the demo and the simulator" quarvzt-demo quarvzt-sim
    exec "$QUARVZT_BUILD/app/quarvzt-demo" "${demo_args[@]}"
fi

# No window here: what works without one, on the bus simulated inside them.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "No display (DISPLAY and WAYLAND_DISPLAY are not set): the console and the demo need a graphical session,"
    echo "so this builds the command-line tool, the simulator and the Python module instead."
fi
[ ${#demo_args[@]} -eq 0 ] || echo "Not used without the demo: ${demo_args[*]}"
quarvzt_install_missing "${quarvzt_python_packages[@]}"
build "quarvzt-i2c, quarvzt-sim and the Python module" quarvzt-i2c quarvzt-sim _quarvzt
# Quoted for the shell, so that each line can be pasted as it stands.
tool=$(printf '%q' "$QUARVZT_BUILD/cli/quarvzt-i2c")
sim=$(printf '%q' "$QUARVZT_BUILD/sim/quarvzt-sim")
module=$(printf '%q' "$QUARVZT_BUILD/python")
cli=$(printf '%q' "$QUARVZT_BUILD/cli")
cat <<HOWTO

Built. Without a display, on a simulated adapter and bus (no hardware needed):

  The tool, with the simulated bus inside it (fresh at every run):
    $tool --port sim detect -y
    $tool --port sim get 0x50 0x10 4
  The Python module, the same:
    PYTHONPATH=$module python3 -c 'import quarvzt; print(quarvzt.Link("sim").detect())'

  A bus that keeps its state from one run to the next: start the simulator,
  which prints the pseudo-terminal it plays the adapter on (Ctrl+C ends it),
    $sim
  and give that pseudo-terminal as the port, in another terminal:
    $tool --port /dev/pts/N set 0x27 0x5a
    PYTHONPATH=$module python3 -c 'import quarvzt; print(quarvzt.Link("/dev/pts/N").read(0x27))'

  For this shell, so that the README's commands run as they stand:
    export PATH=$cli:\$PATH PYTHONPATH=$module
  Then: quarvzt-i2c --help, and the README's sections on quarvzt-i2c and the Python module.
HOWTO
