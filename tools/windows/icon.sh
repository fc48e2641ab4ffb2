#!/usr/bin/env bash
# Makes data/quarvzt-console.ico from the project's SVG icon, in the sizes
# Windows asks for: 16, 24, 32 and 48 pixels, and 256 stored as PNG.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../setup.sh"
quarvzt_install_missing librsvg2-bin icoutils
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 256; do
    rsvg-convert -w "$size" -h "$size" "$QUARVZT_ROOT/data/quarvzt-console.svg" -o "$work/$size.png"
done
icotool -c -o "$QUARVZT_ROOT/data/quarvzt-console.ico" "$work"/{16,24,32,48}.png -r "$work/256.png"
icotool -l "$QUARVZT_ROOT/data/quarvzt-console.ico"
