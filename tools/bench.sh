#!/usr/bin/env bash
# Builds and runs the benchmark as the README's table was made: the window
# headless (offscreen), plus its auto-repeat period on a virtual X display with
# the accessibility bridge requested; then the benchmarks of quarvzt-i2c and of
# the Python module beside the wire's limit, a plain serial script and
# pyserial; then the same through ser2net on loopback (the network path).
# Installs Xvfb, D-Bus, AT-SPI and pyserial when missing.
# An optional argument sets the number of auto-repeat cycles (1000).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing "${quarvzt_test_packages[@]}" xvfb xauth dbus at-spi2-core qt6-qpa-plugins python3-serial
quarvzt_build
cd "$QUARVZT_BUILD"
# A desktop session starts its accessibility bus at login; this one starts it
# before the console's bridge looks for it.
QT_QPA_PLATFORM=offscreen dbus-run-session -- bash -c \
    'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null &&
     exec xvfb-run -a bench/quarvzt-bench "$@"' bench "$@"
echo
/usr/bin/python3 "$QUARVZT_ROOT/bench/bench-i2c.py" "$QUARVZT_BUILD"
echo
PYTHONPATH="$QUARVZT_BUILD/python" /usr/bin/python3 "$QUARVZT_ROOT/bench/bench-python.py" "$QUARVZT_BUILD"
echo
QT_QPA_PLATFORM=offscreen bench/quarvzt-bench-network
