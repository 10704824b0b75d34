#!/usr/bin/env bash
# Sets up a Debian machine and runs every test: the suite, the suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the tests of lookups
# during reloads under ThreadSanitizer, and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
jobs=$(nproc)

scripts/setup-debian.sh

# Repeated runs on one machine compile only what changed; paths are taken
# relative to the checkout, so another checkout of the same files hits too.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== build and test (at ${SECONDS}s)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVIP_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizers (at ${SECONDS}s)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJORVIP_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer: lookups while the database is reloaded (at ${SECONDS}s)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVIP_TSAN=ON -DJORVIP_BUILD_GUI=OFF "${launcher[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target jorvip_handle_tests jorvip_lib_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" build-tsan/bin/jorvip_handle_tests --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" build-tsan/bin/jorvip_lib_tests --gtest_brief=1

echo "== fuzzers (${FUZZ_SECONDS}s each) (at ${SECONDS}s)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJORVIP_BUILD_FUZZ=ON -DJORVIP_BUILD_GUI=OFF -DJORVIP_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$jobs"
for fuzzer in build-fuzz/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "-- $name"
  "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 "$corpus" $seeds 2>&1 | tail -n 2
done
echo "All tests passed (${SECONDS}s)."
