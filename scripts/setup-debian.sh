#!/usr/bin/env bash
# Installs every Debian package that building, running and testing JorvIP needs
# (with --bench also those of the side-by-side benchmarks).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev zlib1g-dev libcpp-httplib-dev libboost-dev libcli11-dev libpcre2-dev
  libmaxminddb-dev libmaxmind-db-writer-perl
  tor-geoipdb iso-codes
  fonts-wqy-zenhei xvfb xauth qt6-translations-l10n
  scdoc man-db desktop-file-utils zsh
  dpkg-dev file lintian
  python3 ca-certificates
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas
  python3-pytest python3-distributed
  chromium chromium-driver python3-selenium python3-prometheus-client
)

# Only for the side-by-side benchmarks (bench/peers/compare.sh,
# bench/lib/compare_lib.sh, bench/service/serve_bench.sh): --bench.
bench_packages=(libmaxminddb-dev mmdb-bin libmaxmind-db-writer-perl python3-maxminddb wrk nginx)
if [ "${1:-}" = "--bench" ]; then
  packages+=("${bench_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
