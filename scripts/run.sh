#!/usr/bin/env bash
# Sets up a Debian machine, builds JorvIP with its sample database and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

if [ -x build/bin/jorvip ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open."
    echo "Start it under a virtual display (Xvfb) with:"
    echo "  xvfb-run -a build/bin/jorvip"
    echo "The sample database:"
    exec build/bin/jorvip-cli info
  fi
  exec build/bin/jorvip
fi
exec build/bin/jorvip-cli info
