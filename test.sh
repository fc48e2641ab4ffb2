#!/usr/bin/env bash
# Builds everything and runs every test headless; exits non-zero on any failure.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
quarvzt_install_missing
quarvzt_build
cd "$QUARVZT_BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$(nproc)"
