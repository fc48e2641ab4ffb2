#!/usr/bin/env bash
# Builds and runs the benchmark as the README's table was made: the window
# headless (offscreen), plus its auto-repeat period on a virtual X display with
# the accessibility bridge requested. Installs Xvfb, D-Bus and AT-SPI when missing.
# An optional argument sets the number of auto-repeat cycles (1000).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing "${quarvzt_test_packages[@]}" xvfb xauth dbus at-spi2-core qt6-qpa-plugins
quarvzt_build
cd "$QUARVZT_BUILD"
# A desktop session starts its accessibility bus at login; this one starts it
# before the console's bridge looks for it.
QT_QPA_PLATFORM=offscreen exec dbus-run-session -- bash -c \
    'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null &&
     exec xvfb-run -a bench/quarvzt-bench "$@"' bench "$@"
