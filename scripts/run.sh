#!/usr/bin/env bash
# Sets up a Debian machine, builds what running JorvIP needs (the programs,
# the sample database, the manual pages) and starts the window.
#
# It builds in build-run/, with the tests and benchmarks off and every core
# at work, so that it never waits for the test build (build/, made by
# scripts/test.sh) nor changes its settings.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJORVIP_BUILD_TESTS=OFF -DJORVIP_BUILD_BENCH=OFF -DJORVIP_BUILD_FUZZ=OFF >/dev/null
cmake --build build-run -j "$(nproc)"

if [ -x build-run/bin/jorvip ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open."
    echo "Start it under a virtual display (Xvfb) with:"
    echo "  xvfb-run -a build-run/bin/jorvip"
    echo "The sample database:"
    exec build-run/bin/jorvip-cli info
  fi
  exec build-run/bin/jorvip "$@"
fi
exec build-run/bin/jorvip-cli info
