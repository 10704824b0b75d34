#!/usr/bin/env bash
# libjorvip and the Python module side by side with libmaxminddb and its
# Python module, on the sample database and an mmdb of the same ranges.
#
# usage: bench/lib/compare_lib.sh
# environment: ROUNDS (default 7); BUILD (build directory, default build)
set -euo pipefail
cd "$(dirname "$0")/../.."

ROUNDS="${ROUNDS:-7}"
BUILD="${BUILD:-build}"

scripts/setup-debian.sh --bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVIP_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j 2 --target sample_database jorvip_lib_lookup_bench jorvip_python >/dev/null

. bench/peers/peer_data.sh

"$bin/jorvip-lib-lookup-bench" "$db" "$data/tor.mmdb" "$ROUNDS"
echo
PYTHONPATH="$BUILD/python" /usr/bin/python3 bench/python/lookup_series_bench.py "$db" --mmdb "$data/tor.mmdb" \
  --rounds "$ROUNDS"
echo
PYTHONPATH="$BUILD/python" /usr/bin/python3 bench/python/per_call_bench.py "$db" "$data/tor.mmdb" --rounds "$ROUNDS"
