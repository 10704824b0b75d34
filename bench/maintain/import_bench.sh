#!/usr/bin/env bash
# The import benchmark: makes a City-layout MaxMind DB file with one million
# IPv4 networks once (make_city_mmdb.pl: about a minute of processor time and
# 750 MB), then times `jorvip-cli import` of it ROUNDS times (default 5) and
# reports the median and range of the wall time and of the peak memory. Then
# the in-process benchmarks of jorvip_maintain_bench.
#
# usage: bench/maintain/import_bench.sh [BUILD-DIR] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-5}"
data="$build/bench-data"
mmdb="$data/city-1m.mmdb"
mkdir -p "$data"
if [ ! -f "$mmdb" ]; then
  echo "making $mmdb (once) ..."
  /usr/bin/perl "$here/bench/maintain/make_city_mmdb.pl" "$mmdb" 1000000
fi

times=()
peaks=()
for i in $(seq "$rounds"); do
  line="$(/usr/bin/time -f '%e %M' "$build/bin/jorvip-cli" import "$data/city-1m.DAT" "$mmdb" 2>&1 >/dev/null | tail -n 1)"
  times+=("${line% *}")
  peaks+=("${line#* }")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "median %s, min %s, max %s", a[int((NR+1)/2)], a[1], a[NR]}'; }
echo "jorvip-cli import, $rounds rounds: wall seconds $(stats "${times[@]}"); peak KiB $(stats "${peaks[@]}")"
"$build/bin/jorvip-cli" check "$data/city-1m.DAT"

JORVIP_BENCH_MMDB="$mmdb" "$build/bin/jorvip_maintain_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
