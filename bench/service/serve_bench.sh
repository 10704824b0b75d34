#!/usr/bin/env bash
# jorvip-cli serve against nginx serving a small static file, both on one
# worker thread or process, loaded in turn by wrk (one thread, keep-alive
# connections) on loopback: requests per second, their ratio pair by pair,
# and the 99th percentile latency; then a run during which the database file
# is replaced five times, which must see no answer but 200.
#
# usage: bench/service/serve_bench.sh
# environment: ROUNDS (default 5), SECONDS_PER_RUN (default 10),
#   CONNECTIONS (default 64), BUILD (build directory, default build),
#   JORVIP_CLI (default $BUILD/bin/jorvip-cli), TARGET (the service's path,
#   default /v1/lookup/8.8.8.8), HTTPLIB_THREADS (set: the cpp-httplib
#   prototype with that many threads in the service's place)
set -euo pipefail
cd "$(dirname "$0")/../.."
export LC_ALL=C.UTF-8

ROUNDS="${ROUNDS:-5}"
SECONDS_PER_RUN="${SECONDS_PER_RUN:-10}"
CONNECTIONS="${CONNECTIONS:-64}"
BUILD="${BUILD:-build}"
TARGET="${TARGET:-/v1/lookup/8.8.8.8}"
NGINX_PORT=18470
SERVE_PORT=18471
# The prototype's closed connections would keep the service's port a while.
[ -z "${HTTPLIB_THREADS:-}" ] || SERVE_PORT=18472

scripts/setup-debian.sh --bench
if [ -z "${JORVIP_CLI:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j 2 --target jorvip-cli sample_database >/dev/null
fi
if [ -n "${HTTPLIB_THREADS:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DJORVIP_BUILD_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j 2 --target jorvip_httplib_prototype >/dev/null
fi
cli="${JORVIP_CLI:-$BUILD/bin/jorvip-cli}"

work=$(mktemp -d)
chmod 755 "$work"  # nginx's worker reads the static file as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$BUILD/bin/Ovelt.DAT" "$work/Ovelt.DAT"
mkdir -p "$work/www" "$work/nginx"
# The static file is the service's answer, so both send the same body.
"$cli" --db "$work/Ovelt.DAT" --json lookup 8.8.8.8 > "$work/www/answer.json"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  keepalive_timeout 75s;
  open_file_cache max=16 inactive=60s;
  open_file_cache_valid 60s;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $work/www;
    location / { default_type application/json; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" &
pids+=($!)
if [ -n "${HTTPLIB_THREADS:-}" ]; then
  "$BUILD/bin/jorvip-httplib-prototype" "$work/Ovelt.DAT" "$SERVE_PORT" "$HTTPLIB_THREADS" 2> "$work/serve.log" &
else
  "$cli" --db "$work/Ovelt.DAT" serve --listen "127.0.0.1:$SERVE_PORT" --threads 1 2> "$work/serve.log" &
fi
pids+=($!)
nginx_url="http://127.0.0.1:$NGINX_PORT/answer.json"
serve_url="http://127.0.0.1:$SERVE_PORT$TARGET"
for url in "$nginx_url" "$serve_url"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$url" && break
    sleep 0.05
  done
done
cmp <(curl -s "$nginx_url") <(curl -s "$serve_url") || { echo "the two bodies differ"; exit 1; }

# One wrk run: "requests/s p99-ms non-2xx socket-errors".
run() {
  wrk -t1 -c"$CONNECTIONS" -d"${2:-$SECONDS_PER_RUN}s" --latency "$1" | awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" { v = $2; ms = v + 0
      if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
      p99 = ms }
    /Non-2xx/ { non2xx = $NF }
    /Socket errors/ { gsub(",", ""); errors = $4 + $6 + $8 + $10 }
    END { printf "%s %.3f %d %d\n", rps, p99, non2xx, errors }'
}

median_range() {  # numbers on standard input: "median (min-max)"
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "warm-up"
run "$nginx_url" 2 >/dev/null
run "$serve_url" 2 >/dev/null

printf "%-6s %14s %14s %8s %12s %12s\n" round "nginx req/s" "serve req/s" ratio "nginx p99" "serve p99"
: > "$work/rounds"
for round in $(seq "$ROUNDS"); do
  read -r n_rps n_p99 n_bad n_err < <(run "$nginx_url")
  read -r s_rps s_p99 s_bad s_err < <(run "$serve_url")
  ratio=$(awk -v a="$s_rps" -v b="$n_rps" 'BEGIN { printf "%.3f", a / b }')
  printf "%-6s %14s %14s %8s %10s ms %10s ms\n" "$round" "$n_rps" "$s_rps" "$ratio" "$n_p99" "$s_p99"
  echo "$n_rps $s_rps $ratio $n_p99 $s_p99 $((n_bad + n_err + s_bad + s_err))" >> "$work/rounds"
done
echo
echo "medians (min-max) of $ROUNDS rounds, wrk -t1 -c$CONNECTIONS -d${SECONDS_PER_RUN}s, one worker each:"
echo "  nginx requests/s:    $(cut -d' ' -f1 "$work/rounds" | median_range)"
echo "  serve requests/s:    $(cut -d' ' -f2 "$work/rounds" | median_range)"
echo "  serve/nginx:         $(cut -d' ' -f3 "$work/rounds" | median_range)   (target >= 0.5)"
echo "  nginx p99 ms:        $(cut -d' ' -f4 "$work/rounds" | median_range)"
echo "  serve p99 ms:        $(cut -d' ' -f5 "$work/rounds" | median_range)   (target < 2)"
echo "  answers not 2xx and socket errors, all rounds: $(awk '{ s += $6 } END { print s + 0 }' "$work/rounds")"

[ -z "${HTTPLIB_THREADS:-}" ] || exit 0
echo
echo "reload under load: the file replaced 5 times during ${SECONDS_PER_RUN} s"
before=$(grep -c "reloaded" "$work/serve.log" || true)
(
  step=$(awk -v s="$SECONDS_PER_RUN" 'BEGIN { printf "%.2f", s / 6 }')
  for _ in 1 2 3 4 5; do
    sleep "$step"
    cp "$BUILD/bin/Ovelt.DAT" "$work/Ovelt.DAT.next"
    mv "$work/Ovelt.DAT.next" "$work/Ovelt.DAT"
  done
) &
replacer=$!
read -r r_rps r_p99 r_bad r_err < <(run "$serve_url")
wait "$replacer"
sleep 1.5
after=$(grep -c "reloaded" "$work/serve.log" || true)
echo "  requests/s $r_rps, p99 $r_p99 ms, reloads $((after - before)), answers not 2xx $r_bad, socket errors $r_err"
