#!/bin/sh
# The bash completion offers exactly the commands of `jorvip-cli --help`, and
# for each command the options and the global options its own --help lists.
set -eu
cli=$1
completion=$2
status=0
sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '; }

helped=$("$cli" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p' | sorted)
completed=$(bash -c '. "$1"; echo $_jorvip_cli_commands' sh "$completion" | sorted)
if [ "$helped" != "$completed" ]; then
  echo "commands: --help lists '$helped', the completion '$completed'"; status=1
fi

for command in $helped; do
  helped=$("$cli" "$command" --help | sed -n '/^Options:/,/^$/p' | sed -n 's/^  \(--[a-z][a-z0-9-]*\).*/\1/p' | grep -v -- '--help' | sorted || true)
  completed=$(bash -c '. "$1"; _jorvip_cli_options "$2"' sh "$completion" "$command" | tr ' ' '\n' \
    | sorted || true)
  if [ "$helped" != "$completed" ]; then
    echo "$command: --help lists '$helped', the completion '$completed'"; status=1
  fi
  helped=$("$cli" "$command" --help | sed -n '/^Global options/,/^$/p' | sed -n 's/^  \(--[a-z][a-z0-9-]*\).*/\1/p' | sorted)
  completed=$(bash -c '. "$1"; _jorvip_cli_globals "$2"' sh "$completion" "$command" | tr ' ' '\n' \
    | grep -v -- '^--help$' | sorted)
  if [ "$helped" != "$completed" ]; then
    echo "$command: --help lists the global options '$helped', the completion '$completed'"; status=1
  fi
done
[ $status -eq 0 ] && echo "ok"
exit $status
