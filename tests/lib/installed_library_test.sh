#!/bin/sh
# Installs the library into a fresh prefix, builds the README's example
# program against it through pkg-config, and runs it on a database built by
# jorvip-cli. The header must also compile as C89 and as C++. The Python
# module installed beside it imports and answers, from a directory that
# Debian's Python searches under the usual prefixes.
set -eu
cmake=$1
build=$2
source=$3
cli=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
for component in jorvip_library jorvip_development jorvip_python; do
  "$cmake" --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir jorvip)
[ -e "$libdir/libjorvip.so.1" ] || { echo "no libjorvip.so.1 in $libdir"; ls -R "$prefix"; exit 1; }
[ "$(pkg-config --modversion jorvip)" = "1.1.0" ] || { echo "pkg-config version: $(pkg-config --modversion jorvip)"; exit 1; }

# The first C block of the README is the example, built as the README says:
# the pkg-config file gives it the run path to the library of this prefix.
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$source/README.md" >"$prefix/example.c"
[ -s "$prefix/example.c" ] || { echo "no C example in README.md"; exit 1; }
cc -std=c99 -Wall -Wextra -Werror "$prefix/example.c" $(pkg-config --cflags --libs jorvip) -o "$prefix/example"
printf '#include <jorvip.h>\n' | cc -std=c89 -pedantic -Wall -Werror -fsyntax-only $(pkg-config --cflags jorvip) -x c -
printf '#include <jorvip.h>\nint main() { jorvip_result r; return jorvip_lookup(0, 0, &r); }\n' |
  c++ -std=c++11 -Wall -Werror $(pkg-config --cflags jorvip) -x c++ - -x none $(pkg-config --libs jorvip) \
    -o "$prefix/cxx"

printf '%-16s%-16s%s\n' 1.0.0.0 1.255.255.255 '中国 北京' 8.8.8.0 8.8.8.255 'USA Google' >"$prefix/table.txt"
"$cli" build --utf8 "$prefix/table.txt" "$prefix/test.DAT" >/dev/null
"$prefix/example" "$prefix/test.DAT" 1.2.3.4 8.8.8.8 9.9.9.9 1.2.3 >"$prefix/out"
printf '1.2.3.4\tfound\t中国\t北京\n8.8.8.8\tfound\tUSA\tGoogle\n9.9.9.9\tnot_found\t\t\n1.2.3\tinvalid\t\t\n' >"$prefix/expected"
if ! cmp -s "$prefix/out" "$prefix/expected"; then
  echo "the example wrote:"; cat "$prefix/out"; exit 1
fi
status=0
"$prefix/example" "$prefix/none.DAT" 1.1.1.1 2>"$prefix/err" || status=$?
[ "$status" -eq 1 ] && grep -q "none.DAT: no such file" "$prefix/err" || { echo "status $status"; cat "$prefix/err"; exit 1; }
package=$(find "$prefix" -name __init__.py -path "*/jorvip/*")
site=${package%/jorvip/__init__.py}
PYTHONPATH="$site" /usr/bin/python3 - "$prefix" "$site" <<'PY'
import os, sys
import jorvip
prefix, site = sys.argv[1], sys.argv[2]
assert jorvip.__file__.startswith(site), jorvip.__file__
relative = os.path.relpath(site, prefix)
assert any(os.path.join(p, relative) in sys.path for p in ("/usr/local", "/usr")), (relative, sys.path)
answer = jorvip.Database(os.path.join(prefix, "test.DAT")).lookup("1.2.3.4")
assert (answer["status"], answer["country"], answer["area"]) == ("found", "中国", "北京"), answer
PY
echo "ok: $libdir, $site"
