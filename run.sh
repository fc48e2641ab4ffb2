#!/usr/bin/env bash
# Builds the console and starts it on a simulated adapter (Comm Port 1).
# Options go to the demo: --contention N, --bus-events MS, --pace (see --help).
set -euo pipefail
help=false
for a in "$@"; do
    case "$a" in -h|--help|--help-all) help=true ;; esac
done
if ! $help && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: the console is a desktop program and needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
    exit 1
fi
source "$(dirname "$0")/tools/setup.sh"
quarvzt_install_missing
quarvzt_build
exec "$QUARVZT_BUILD/app/quarvzt-demo" "$@"
