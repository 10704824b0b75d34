#!/bin/sh
# Makes the Debian packages from this build tree with CPack, has lintian
# check them, installs them with apt-get as a user would, uses every part
# from where the packages put it (jorvip-cli, the sample database, the
# manual page, the HTTP module, the Python module, a C program built through
# pkg-config), then purges them and finds nothing of them left on the
# system. Installing needs root, as in CI; elsewhere it is skipped.
set -eu
cpack=$1
build=$2
source=$3
gui=$4  # ON when the window is built
skip=77

[ "$(id -u)" -eq 0 ] || { echo "skipped: installing packages needs root (CI runs the tests as root)"; exit $skip; }
for tool in apt-get dpkg-deb lintian pkg-config cc man /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup-debian.sh installs it)"; exit 1; }
done
packages="jorvip-cli jorvip-data libjorvip1 libjorvip-dev python3-jorvip"
[ "$gui" = ON ] && packages="$packages jorvip"
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.[^n]'; }
for package in $packages; do
  if installed "$package"; then
    echo "skipped: $package is installed on this machine already, and the test would purge it"; exit $skip
  fi
done

work=$(mktemp -d)
lintian_pid=""
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 $packages >"$work/purge.log" 2>&1
}
cleanup() {
  [ -z "$lintian_pid" ] || kill "$lintian_pid" 2>/dev/null || true
  for package in $packages; do
    if installed "$package"; then purge || cat "$work/purge.log"; break; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# --- the packages ---
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=""
for package in $packages; do
  deb=$(ls "$work/out/${package}_"*.deb 2>/dev/null) || { fail "no package $package"; continue; }
  debs="$debs $deb"
  printf '%-16s %8s bytes\n' "$package" "$(stat -c %s "$deb")"
done
[ $status -eq 0 ] || exit 1
# lintian reads the packages meanwhile (its verdict comes at the end).
lintian --fail-on error $debs >"$work/lintian" 2>&1 &
lintian_pid=$!

deb() { ls "$work/out/${1}_"*.deb; }
# Dependencies come from the binaries (dpkg-shlibdeps), and nothing lies
# outside /usr.
depends=$(dpkg-deb -f "$(deb jorvip-cli)" Depends)
case $depends in *libc6*libcurl4*) ;; *) fail "jorvip-cli depends on '$depends'" ;; esac
for d in $debs; do
  outside=$(dpkg-deb -c "$d" | awk '{ print $6 }' | grep -v -e '^\./$' -e '^\./usr/' || true)
  [ -z "$outside" ] || fail "$(basename "$d") installs outside /usr: $outside"
  case $(dpkg-deb -c "$d") in *usr/local*) fail "$(basename "$d") holds /usr/local" ;; esac
done

# --- install ---
snapshot() {
  find /usr /etc /opt /var/lib /srv -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/lib/ucf \) -prune -o -print 2>/dev/null | sort
}
snapshot >"$work/before"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 $debs \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for package in $packages; do dpkg -L "$package"; done | sort -u >"$work/owned"

# --- use ---
# From an empty directory, with an empty home: the database beside the
# programs is the one found.
run=$work/run
mkdir -p "$run/home"
cd "$run"
export HOME="$run/home"
unset XDG_DATA_HOME JORVIP_DB PYTHONPATH PKG_CONFIG_PATH LD_LIBRARY_PATH
info=$(jorvip-cli info) || fail "jorvip-cli info failed"
case $info in *"/usr/bin/Ovelt.DAT"*) ;; *) fail "jorvip-cli info: $info" ;; esac
expected=$("$build/bin/jorvip-cli" --db "$build/bin/Ovelt.DAT" lookup 8.8.8.8)
got=$(jorvip-cli lookup 8.8.8.8) || fail "jorvip-cli lookup failed"
[ "$got" = "$expected" ] || fail "jorvip-cli lookup 8.8.8.8 gave '$got', the build '$expected'"
[ "$(command -v jorvip-cli)" = /usr/bin/jorvip-cli ] || fail "jorvip-cli is $(command -v jorvip-cli)"
# update opens the packaged HTTP module (and finds nothing listening).
jorvip-cli --db /usr/bin/Ovelt.DAT update --check --site http://127.0.0.1:9/ >"$run/update.out" 2>&1 || true
if grep -q "HTTP module" "$run/update.out"; then fail "update: $(cat "$run/update.out")"; fi
[ "$(man -w jorvip-cli)" = /usr/share/man/man1/jorvip-cli.1.gz ] || fail "man -w jorvip-cli: $(man -w jorvip-cli 2>&1)"
MANWIDTH=80 man jorvip-cli 2>/dev/null | grep -q "jorvip-cli - look up IPv4 addresses" || fail "man jorvip-cli"
[ -f /usr/share/bash-completion/completions/jorvip-cli ] || fail "no bash completion"
[ -f /usr/share/zsh/site-functions/_jorvip-cli ] || fail "no zsh completion"
if [ "$gui" = ON ]; then
  [ "$(man -w jorvip)" = /usr/share/man/man1/jorvip.1.gz ] || fail "man -w jorvip"
  [ -f /usr/share/applications/jorvip.desktop ] || fail "no desktop entry"
  [ -f /usr/share/icons/hicolor/256x256/apps/jorvip.png ] || fail "no icon"
  jorvip --version >/dev/null || fail "jorvip --version"
fi
# The unit is installed, starts the packaged program, and is not enabled.
unit=/usr/lib/systemd/system/jorvip-serve.service
grep -q '^ExecStart=/usr/bin/jorvip-cli ' "$unit" || fail "the unit: $(grep ExecStart "$unit")"
if find /etc/systemd -name 'jorvip*' | grep -q .; then fail "the unit was enabled: $(find /etc/systemd -name 'jorvip*')"; fi

/usr/bin/python3 - <<'PY' || fail "the Python module"
import jorvip
assert jorvip.__file__ == "/usr/lib/python3/dist-packages/jorvip/__init__.py", jorvip.__file__
answer = jorvip.Database("/usr/bin/Ovelt.DAT").lookup("8.8.8.8")
assert answer["status"] == "found" and answer["country"] == "美国", answer
PY

# The README's C example, built through pkg-config alone.
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$source/README.md" >example.c
cc -std=c99 -Wall -Wextra -Werror example.c $(pkg-config --cflags --libs jorvip) -o example || fail "cc example.c"
got=$(./example /usr/bin/Ovelt.DAT 8.8.8.8 10.0.0.1) || fail "the example failed"
[ "$got" = "$(printf '8.8.8.8\tfound\t美国\tUnited States\n10.0.0.1\tnot_found\t\t')" ] || fail "the example wrote '$got'"
if readelf -d example | grep -q -e RPATH -e RUNPATH; then fail "the example has a run path"; fi
cd /

# Errors fail; the warnings that remain are the README's.
lintian_status=0
wait "$lintian_pid" || lintian_status=$?
lintian_pid=""
grep -v "running with root privileges" "$work/lintian" || true
[ $lintian_status -eq 0 ] || fail "lintian reports errors"

# --- purge: nothing of them left behind ---
purge || { cat "$work/purge.log"; exit 1; }
snapshot >"$work/after"
for package in $packages; do
  if installed "$package"; then fail "$package is still known to dpkg"; fi
done
comm -13 "$work/before" "$work/after" >"$work/new"
comm -23 "$work/before" "$work/after" >"$work/gone"
# Paths that the packages had, or that name the project, are theirs (other
# changes would be the machine's own doing meanwhile): none may be new, and
# none that was there before may be gone.
left=$( { grep -Fx -f "$work/owned" "$work/new" || true; grep jorvip "$work/new" || true; } | sort -u)
[ -z "$left" ] || fail "left behind: $left"
taken=$(grep -Fx -f "$work/owned" "$work/gone" || true)
[ -z "$taken" ] || fail "removed with the packages, though there before: $taken"
[ $status -eq 0 ] && echo "ok: $packages installed, used and purged"
exit $status
