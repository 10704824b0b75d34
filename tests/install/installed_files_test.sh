#!/bin/sh
# Installs the build into a fresh prefix and checks that the manual pages,
# the completion and the desktop entry land where man, bash-completion, zsh
# and the desktop look for them, and that they work from there; and that the
# service's unit starts the jorvip-cli of that prefix.
set -eu
cmake=$1
build=$2
gui=$3  # ON when the window is built
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
status=0
expect() {
  [ -f "$prefix/$1" ] || { echo "not installed: $1"; status=1; }
}
expect share/man/man1/jorvip-cli.1.gz
expect share/bash-completion/completions/jorvip-cli
expect share/zsh/site-functions/_jorvip-cli
expect lib/systemd/system/jorvip-serve.service
if [ "$gui" = ON ]; then
  expect share/man/man1/jorvip.1.gz
  expect share/bash-completion/completions/jorvip
  expect share/zsh/site-functions/_jorvip
  expect share/applications/jorvip.desktop
fi
[ $status -eq 0 ] || exit 1

# man finds the page by name in the prefix's manual path.
MANPATH="$prefix/share/man" MANWIDTH=80 man jorvip-cli 2>&1 | grep -q "jorvip-cli - look up IPv4 addresses" ||
  { echo "man jorvip-cli does not find the installed page"; status=1; }
[ "$(grep '^ExecStart=' "$prefix/lib/systemd/system/jorvip-serve.service")" = \
  "ExecStart=$prefix/bin/jorvip-cli --db /var/lib/jorvip/Ovelt.DAT serve --listen 127.0.0.1:8470" ] ||
  { echo "the unit does not start $prefix/bin/jorvip-cli:"; grep ExecStart "$prefix/lib/systemd/system/jorvip-serve.service"; status=1; }
# bash-completion loads a completion by the command's name from that directory.
got=$(bash --norc --noprofile -c '
  . "$1/share/bash-completion/completions/jorvip-cli"
  COMP_WORDS=(jorvip-cli inf); COMP_CWORD=1
  _jorvip_cli jorvip-cli inf jorvip-cli
  echo "${COMPREPLY[*]}"' sh "$prefix")
[ "$got" = info ] || { echo "installed bash completion gave '$got'"; status=1; }
[ $status -eq 0 ] && echo "ok: $prefix"
exit $status
