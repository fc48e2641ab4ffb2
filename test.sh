#!/usr/bin/env bash
# Builds everything and runs every test headless, then each fuzzer for a bounded
# time; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
quarvzt_install_missing
quarvzt_build
(cd "$QUARVZT_BUILD" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)")
tools/fuzz.sh
