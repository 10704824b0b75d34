#!/usr/bin/env bash
# The import benchmark. Makes its inputs once in BUILD-DIR/bench-data: a
# City-layout MaxMind DB file with one million IPv4 networks
# (make_city_mmdb.pl: about a minute of processor time and 750 MB), a
# flat-layout one (make_flat_mmdb.pl), the public text formats with one
# million ranges each (make_public_formats.pl) and the hostile inputs
# (make_hostile_inputs.pl: a record of 24 levels of two-element arrays, a
# line of 100 MB of commas). Then times `jorvip-cli import` of each ROUNDS
# times (default 5) and reports the median and range of the wall time, of
# the processor time (user and system) and of the peak memory. The hostile
# inputs must fail, at the build's settings. Then the in-process benchmarks
# of jorvip_maintain_bench.
#
# usage: bench/maintain/import_bench.sh [BUILD-DIR] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-5}"
data="$build/bench-data"
cli="$build/bin/jorvip-cli"
mkdir -p "$data"
if [ ! -f "$data/city-1m.mmdb" ]; then
  echo "making $data/city-1m.mmdb (once) ..."
  /usr/bin/perl "$here/bench/maintain/make_city_mmdb.pl" "$data/city-1m.mmdb" 1000000
fi
if [ ! -f "$data/flat-1m.mmdb" ]; then
  echo "making $data/flat-1m.mmdb (once) ..."
  /usr/bin/perl "$here/bench/maintain/make_flat_mmdb.pl" "$data/flat-1m.mmdb" 1000000
fi
if [ ! -f "$data/ip2asn.tsv" ]; then
  echo "making the public text formats in $data (once) ..."
  /usr/bin/perl "$here/bench/maintain/make_public_formats.pl" "$data" 1000000
fi
if [ ! -f "$data/commas.csv" ]; then
  echo "making the hostile inputs in $data (once) ..."
  /usr/bin/perl "$here/bench/maintain/make_hostile_inputs.pl" "$here/tests/maintain/write_mmdb.pl" "$data"
fi

stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "median %s, min %s, max %s", a[int((NR+1)/2)], a[1], a[NR]}'; }

# measure NAME WANTED-STATUS IMPORT-ARGUMENTS...
timing="$(mktemp)"
trap 'rm -f "$timing"' EXIT
measure() {
  local name="$1" wanted="$2"
  shift 2
  local times=() cpus=() peaks=() status wall user sys peak
  for _ in $(seq "$rounds"); do
    status=0
    /usr/bin/time -o "$timing" -f '%e %U %S %M' "$cli" import "$@" >/dev/null 2>&1 || status=$?
    [ "$status" -eq "$wanted" ] || { echo "$name: exit status $status, not $wanted" >&2; exit 1; }
    read -r wall user sys peak < <(tail -n 1 "$timing")
    times+=("$wall")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')")
    peaks+=("$peak")
  done
  echo "$name, $rounds rounds: wall s $(stats "${times[@]}"); cpu s $(stats "${cpus[@]}"); peak KiB $(stats "${peaks[@]}")"
}

out="$data/out.DAT"
measure "MaxMind DB, City layout, 1M networks" 0 "$out" "$data/city-1m.mmdb"
"$cli" check "$out"
measure "MaxMind DB, flat layout, --country-from, 1M networks" 0 \
  --country-from country_code:name,state1,city "$out" "$data/flat-1m.mmdb"
measure "delegated statistics, 1M rows" 0 "$out" "$data/delegated.txt"
measure "CSV of integer ranges (city), 1M rows" 0 "$out" "$data/lite-city.csv"
measure "CSV of address ranges (city), 1M rows" 0 "$out" "$data/dbip-city.csv"
measure "IP-to-ASN table, 1M rows" 0 "$out" "$data/ip2asn.tsv"
measure "hostile: a record of 24 levels of two-element arrays" 1 "$out" "$data/fan-out.mmdb"
measure "hostile: a line of 100 MB of commas" 1 "$out" "$data/commas.csv"

JORVIP_BENCH_MMDB="$data/city-1m.mmdb" "$build/bin/jorvip_maintain_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
