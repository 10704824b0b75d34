#!/bin/sh
# Installs the build into a fresh prefix and checks that the installed
# jorvip-cli opens its HTTP module: without it the update names the missing
# module, with it the update reaches the (closed) port and fails there.
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
cli="$prefix/bin/jorvip-cli"
module=$(find "$prefix" -name jorvip-http.so)
[ -n "$module" ] || { echo "no module installed"; exit 1; }
status=0
"$cli" --db "$prefix/none.DAT" update --check --site http://127.0.0.1:9/ >/dev/null 2>"$prefix/err" || status=$?
if grep -q "HTTP module" "$prefix/err" || [ "$status" -ne 1 ]; then
  echo "installed jorvip-cli: status $status"; cat "$prefix/err"; exit 1
fi
rm "$module"
status=0
"$cli" --db "$prefix/none.DAT" update --check --site http://127.0.0.1:9/ >/dev/null 2>"$prefix/err" || status=$?
grep -q "HTTP module jorvip-http.so is missing" "$prefix/err" || { cat "$prefix/err"; exit 1; }
echo "ok: $module"
