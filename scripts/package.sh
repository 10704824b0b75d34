#!/usr/bin/env bash
# Builds JorvIP's Debian packages into out/debian/ and checks them with lintian.
#
#   scripts/package.sh [--build-dir DIR] [--out DIR]
#
# It configures its own build, build-package/: for /usr, with Debian's
# build flags (dpkg-buildflags, every hardening feature), without tests or
# benchmarks; builds it on every core and packs it with CPack. With
# --build-dir it packs an existing, built tree instead (the test build, say):
# the same files, built with that tree's flags (see the README's "Debian
# packages").
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-package
out=out/debian
own_build=1
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=${2:?--build-dir needs a directory}; own_build=0; shift 2 ;;
    --out) out=${2:?--out needs a directory}; shift 2 ;;
    -h|--help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "package.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

scripts/setup-debian.sh

if [ $own_build -eq 1 ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  # CMAKE_INSTALL_LIBDIR=lib: the HTTP module in /usr/lib/jorvip, as from
  # any other tree (the library itself goes to the multiarch directory).
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
    -DJORVIP_BUILD_TESTS=OFF -DJORVIP_BUILD_BENCH=OFF -DJORVIP_BUILD_FUZZ=OFF \
    -DCMAKE_C_FLAGS="$(flag CFLAGS) $(flag CPPFLAGS)" -DCMAKE_CXX_FLAGS="$(flag CXXFLAGS) $(flag CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flag LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(flag LDFLAGS)" "${launcher[@]}" >/dev/null
fi
[ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: $build is no configured build tree" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)"

rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages" "$out/cpack.log"

echo "== lintian"
status=0
lintian --fail-on error "$out"/*.deb >"$out/lintian.txt" 2>&1 || status=$?
grep -v "running with root privileges" "$out/lintian.txt" || true
rm -f "$out/lintian.txt"
[ $status -eq 0 ] || { echo "package.sh: lintian reports errors" >&2; exit 1; }
echo "== packages (install with: apt-get install ./$out/*.deb)"
ls -l "$out"/*.deb
