#!/usr/bin/env bash
# Builds the demo (and quarvzt-sim, the simulator on its own) and starts it:
# the console on a simulated adapter (Comm Port 1), with the simulated
# adapter's conversation in a window beside it.
# Options go to the demo (see --help).
set -euo pipefail
cd "$(dirname "$0")"
for a in "$@"; do
    case "$a" in
    -h|--help|--help-all)
        # Answered at once, before anything is installed or built.
        cat <<'HELP'
Usage: ./run.sh [options]
Builds the demo and starts it: the Quarv/ZT console on a simulated adapter
(Comm Port 1), with a window beside it that shows the simulated adapter's side
of the conversation. Contention is off unless asked for.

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
  -h, --help          Displays this help.
HELP
        exit 0 ;;
    esac
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: the console is a desktop program and needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
    exit 1
fi
source tools/setup.sh
quarvzt_install_missing
mkdir -p "$QUARVZT_BUILD"
echo "Building the demo and the simulator (log: $QUARVZT_BUILD/build.log) ..."
if ! QUARVZT_TESTS=OFF quarvzt_build quarvzt-demo quarvzt-sim >"$QUARVZT_BUILD/build.log" 2>&1; then
    grep -m 20 -B 2 -A 12 -E 'error|FAILED' "$QUARVZT_BUILD/build.log" || tail -n 40 "$QUARVZT_BUILD/build.log"
    exit 1
fi
exec "$QUARVZT_BUILD/app/quarvzt-demo" "$@"
