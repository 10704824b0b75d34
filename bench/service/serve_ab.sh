#!/usr/bin/env bash
# Two builds of jorvip-cli serve side by side on one database (A, the
# reference, and B), each on one worker thread, loaded in turn by wrk (one
# thread, keep-alive connections) on loopback, pair after pair, so that both
# see the same machine: requests per second of each, the ratio B/A pair by
# pair, and the 99th percentile latency. With SCRAPE=1, /metrics of B is
# fetched once a second while B is loaded, as Prometheus would.
#
# usage: bench/service/serve_ab.sh A_JORVIP_CLI B_JORVIP_CLI
# environment: PAIRS (default 10), SECONDS_PER_RUN (default 5), CONNECTIONS
#   (default 64), DB (default build/bin/Ovelt.DAT), TARGET (default
#   /v1/lookup/8.8.8.8), SCRAPE (default 0)
set -euo pipefail
cd "$(dirname "$0")/../.."
export LC_ALL=C.UTF-8

[ $# -eq 2 ] || { sed -n '2,12p' "$0"; exit 2; }
PAIRS="${PAIRS:-10}"
SECONDS_PER_RUN="${SECONDS_PER_RUN:-5}"
CONNECTIONS="${CONNECTIONS:-64}"
DB="${DB:-build/bin/Ovelt.DAT}"
TARGET="${TARGET:-/v1/lookup/8.8.8.8}"
SCRAPE="${SCRAPE:-0}"
A_PORT=18473
B_PORT=18474

scripts/setup-debian.sh --bench
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$DB" "$work/a.DAT"
cp "$DB" "$work/b.DAT"
"$1" --db "$work/a.DAT" serve --listen "127.0.0.1:$A_PORT" --threads 1 2> "$work/a.log" &
pids+=($!)
"$2" --db "$work/b.DAT" serve --listen "127.0.0.1:$B_PORT" --threads 1 2> "$work/b.log" &
pids+=($!)
a_url="http://127.0.0.1:$A_PORT$TARGET"
b_url="http://127.0.0.1:$B_PORT$TARGET"
for url in "$a_url" "$b_url"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$url" && break
    sleep 0.05
  done
done
cmp <(curl -s "$a_url") <(curl -s "$b_url") || { echo "the two answers differ"; exit 1; }

# One wrk run: "requests/s p99-ms".
run() {
  wrk -t1 -c"$CONNECTIONS" -d"${2:-$SECONDS_PER_RUN}s" --latency "$1" | awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" { v = $2; ms = v + 0
      if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
      p99 = ms }
    END { printf "%s %.3f\n", rps, p99 }'
}

median_range() {  # numbers on standard input: "median (min-max)"
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "warm-up"
run "$a_url" 2 >/dev/null
run "$b_url" 2 >/dev/null

printf "%-5s %12s %12s %7s %10s %10s\n" pair "A req/s" "B req/s" "B/A" "A p99" "B p99"
: > "$work/pairs"
run_b() {
  local scraper=""
  if [ "$SCRAPE" = 1 ]; then
    (while :; do curl -s -o /dev/null "http://127.0.0.1:$B_PORT/metrics"; sleep 1; done) &
    scraper=$!
  fi
  run "$b_url"
  [ -z "$scraper" ] || { kill "$scraper"; wait "$scraper" 2>/dev/null || true; }
}
for pair in $(seq "$PAIRS"); do
  # Each goes first in every other pair.
  if [ $((pair % 2)) = 1 ]; then
    read -r a_rps a_p99 < <(run "$a_url")
    read -r b_rps b_p99 < <(run_b)
  else
    read -r b_rps b_p99 < <(run_b)
    read -r a_rps a_p99 < <(run "$a_url")
  fi
  ratio=$(awk -v a="$a_rps" -v b="$b_rps" 'BEGIN { printf "%.3f", b / a }')
  printf "%-5s %12s %12s %7s %7s ms %7s ms\n" "$pair" "$a_rps" "$b_rps" "$ratio" "$a_p99" "$b_p99"
  echo "$a_rps $b_rps $ratio $a_p99 $b_p99" >> "$work/pairs"
done
echo
echo "medians (min-max) of $PAIRS pairs, wrk -t1 -c$CONNECTIONS -d${SECONDS_PER_RUN}s, one worker each:"
echo "  A requests/s:  $(cut -d' ' -f1 "$work/pairs" | median_range)"
echo "  B requests/s:  $(cut -d' ' -f2 "$work/pairs" | median_range)"
echo "  B/A:           $(cut -d' ' -f3 "$work/pairs" | median_range)"
echo "  A p99 ms:      $(cut -d' ' -f4 "$work/pairs" | median_range)"
echo "  B p99 ms:      $(cut -d' ' -f5 "$work/pairs" | median_range)"
