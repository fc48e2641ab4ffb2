#!/usr/bin/env bash
# Builds the console and starts it.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
quarvzt_install_missing
quarvzt_build
exec "$QUARVZT_BUILD/app/quarvzt-console" "$@"
