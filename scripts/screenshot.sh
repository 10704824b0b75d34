#!/usr/bin/env bash
# Takes the README's picture of the window: a range listing from the sample
# database, drawn under a virtual X display (Xvfb).
#   scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-docs/window.png}"
scripts/setup-debian.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target jorvip-screenshot sample_database
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1024x768x24" \
  build/bin/jorvip-screenshot "$out" 3 "1.0.0.0-1.1.255.255"
echo "Wrote $out"
