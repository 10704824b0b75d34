#!/usr/bin/env bash
# jorvip-cli side by side with the Unix floor and with libmaxminddb: each
# pair runs in turn (A B A B ...) in one run; medians, ranges and ratios.
#
# usage: bench/peers/compare.sh [ROW...]
#   rows: lookup export csv range search inprocess batch annotate (all when none is given)
# environment: ROUNDS (default 7); BUILD (build directory, default build);
#   JORVIP_CLI (the jorvip-cli to time, default $BUILD/bin/jorvip-cli)
set -euo pipefail
cd "$(dirname "$0")/../.."
export LC_ALL=C.UTF-8

ROUNDS="${ROUNDS:-7}"
BUILD="${BUILD:-build}"
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(lookup export csv range search inprocess batch annotate)

scripts/setup-debian.sh --bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVIP_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j 2 --target jorvip-cli sample_database jorvip_pair_timer jorvip_mmdb_country \
  jorvip_peer_lookup_bench >/dev/null

. bench/peers/peer_data.sh
cli="${JORVIP_CLI:-$bin/jorvip-cli}"
[ -s "$data/addresses.txt" ] || awk 'BEGIN { srand(7); for (i = 0; i < 1000000; i++)
  printf "%d.%d.%d.%d\n", int(rand() * 256), int(rand() * 256), int(rand() * 256), int(rand() * 256) }' \
  > "$data/addresses.txt"
# A web server's access log of 1,000,000 lines in nginx's combined format,
# from random addresses.
[ -s "$data/access.log" ] || awk 'BEGIN { srand(11)
  split("/ /index.html /api/v1/items /static/app.js /images/logo.png /login", paths, " ")
  agent[0] = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
  agent[1] = "curl/7.88.1"
  agent[2] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0"
  for (i = 0; i < 1000000; i++)
    printf "%d.%d.%d.%d - - [10/Oct/2023:13:%02d:%02d +0000] \"GET %s?id=%d HTTP/1.1\" %d %d \"https://example.com/\" \"%s\"\n",
      1 + int(rand() * 223), int(rand() * 256), int(rand() * 256), int(rand() * 256), int(i / 60) % 60, i % 60,
      paths[1 + int(rand() * 6)], int(rand() * 100000), (rand() < 0.8 ? 200 : 404), 100 + int(rand() * 50000),
      agent[int(rand() * 3)] }' > "$data/access.log"
"$bin/jorvip-cli" --db "$db" export "$data/export.txt" >/dev/null 2>&1
"$bin/jorvip-cli" --db "$db" export --format csv "$data/export.csv" >/dev/null 2>&1
iconv -f GBK -t UTF-8 "$data/export.txt" > "$data/export-utf8.txt"
"$bin/jorvip-cli" --db "$db" range 1.0.0.0-255.255.255.255 > "$data/range-utf8.txt"

pair() {
  "$bin/jorvip-pair-timer" --rounds "$ROUNDS" "$@"
  echo
}

for row in "${rows[@]}"; do
  case "$row" in
  lookup)
    pair --name "one lookup, whole process" -- "$cli" --db "$db" lookup 8.8.8.8 \
      --vs mmdblookup --file "$data/tor.mmdb" --ip 8.8.8.8 country iso_code ;;
  export)
    pair --name "export of the whole database (18.9 MB) against cp of a file of that size" -- \
      "$cli" --db "$db" export "$data/out-export.txt" --vs cp "$data/export.txt" "$data/out-cp.txt"
    # cp leaves the copy in the page cache; the export flushes its file before
    # renaming it into place. The same durability for cp: sync of the copy.
    pair --name "export of the whole database against cp and sync of the copy" -- \
      "$cli" --db "$db" export "$data/out-export.txt" --vs sh -c 'cp "$1" "$2" && sync "$2"' sh "$data/export.txt" \
      "$data/out-cp.txt"
    # The same bytes without the temporary file, the flush to disk and the rename.
    pair --name "export - > FILE against cp of a file of that size" -- \
      "$cli" --db "$db" export - ">$data/out-export-stdout.txt" --vs cp "$data/export.txt" "$data/out-cp.txt" ;;
  csv)
    pair --name "export --format csv of the whole database against cp of a file of that size" -- \
      "$cli" --db "$db" export --format csv "$data/out-export.csv" --vs cp "$data/export.csv" "$data/out-cp.csv"
    pair --name "export --format csv against cp and sync of the copy" -- \
      "$cli" --db "$db" export --format csv "$data/out-export.csv" \
      --vs sh -c 'cp "$1" "$2" && sync "$2"' sh "$data/export.csv" "$data/out-cp.csv"
    pair --name "export --format csv - > FILE against cp of a file of that size" -- \
      "$cli" --db "$db" export --format csv - ">$data/out-export-stdout.csv" \
      --vs cp "$data/export.csv" "$data/out-cp.csv" ;;
  annotate)
    pair --name "annotate of a 1,000,000-line access log > /dev/null against cat of it" --items 1000000 lines -- \
      "$cli" --db "$db" annotate "$data/access.log" --vs cat "$data/access.log"
    pair --name "annotate --count of the same log against cat of it" --items 1000000 lines -- \
      "$cli" --db "$db" annotate --count "$data/access.log" --vs cat "$data/access.log" ;;
  range)
    pair --name "range 1.0.0.0-255.255.255.255 > /dev/null against cat of the same lines" -- \
      "$cli" --db "$db" range 1.0.0.0-255.255.255.255 --vs cat "$data/range-utf8.txt" ;;
  search)
    pair --name "search 国 > FILE against grep 国 over the UTF-8 export text > FILE" -- \
      "$cli" --db "$db" search 国 ">$data/out-search.txt" \
      --vs grep 国 "$data/export-utf8.txt" ">$data/out-grep.txt" ;;
  inprocess)
    JORVIP_BENCH_DB="$db" "$bin/jorvip-peer-lookup-bench" "$data/tor.mmdb" "$ROUNDS"
    echo ;;
  batch)
    pair --name "lookup - on 1,000,000 random addresses against a C program on libmaxminddb" -- \
      "$cli" --db "$db" lookup - "<$data/addresses.txt" \
      --vs "$bin/jorvip-mmdb-country" "$data/tor.mmdb" "<$data/addresses.txt" ;;
  *)
    echo "unknown row $row (lookup export csv range search inprocess batch annotate)" >&2
    exit 2 ;;
  esac
done
