#!/usr/bin/env bash
# Builds and runs the benchmark as the README's table was made: the window
# headless (offscreen), plus its auto-repeat period on a virtual X display with
# the accessibility bridge requested. Installs Xvfb, D-Bus and AT-SPI when missing.
# An optional argument sets the number of auto-repeat cycles (1000).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing xvfb xauth dbus at-spi2-core qt6-qpa-plugins
quarvzt_build
cd "$QUARVZT_BUILD"
QT_QPA_PLATFORM=offscreen exec dbus-run-session -- xvfb-run -a bench/quarvzt-bench "$@"
