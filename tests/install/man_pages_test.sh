#!/bin/sh
# Renders each manual page as man does, failing on any warning of groff, and
# checks that every command and option that the completion knows is in the
# page of jorvip-cli.
set -eu
man_dir=$1
completion=$2
pages=$3  # space-separated page names
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for page in $pages; do
  file="$man_dir/$page.1"
  MANWIDTH=80 man --warnings=w -l "$file" >"$out/$page.txt" 2>"$out/$page.err" || {
    echo "$page: man failed"; cat "$out/$page.err"; status=1; continue; }
  if [ -s "$out/$page.err" ]; then
    echo "$page: warnings:"; cat "$out/$page.err"; status=1
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    case $page:$section in jorvip-cli:OPTIONS) section="GLOBAL OPTIONS" ;; esac
    grep -q "^$section\$" "$out/$page.txt" || { echo "$page: no section $section"; status=1; }
  done
done

# The commands and options that the bash completion offers.
cli="$out/jorvip-cli.txt"
if [ -f "$cli" ]; then
  commands=$(bash -c '. "$1"; echo $_jorvip_cli_commands' sh "$completion")
  for command in $commands; do
    grep -Eq "^ {7}$command( |\$)" "$cli" || { echo "jorvip-cli(1): command $command is missing"; status=1; }
    for option in $(bash -c '. "$1"; _jorvip_cli_options "$2"' sh "$completion" "$command"); do
      grep -q -- "$option" "$cli" || { echo "jorvip-cli(1): $command $option is missing"; status=1; }
    done
  done
  for option in $(bash -c '. "$1"; echo $_jorvip_cli_global_options' sh "$completion"); do
    grep -q -- "$option" "$cli" || { echo "jorvip-cli(1): $option is missing"; status=1; }
  done
  for variable in JORVIP_DB XDG_DATA_HOME; do
    grep -q "$variable" "$cli" || { echo "jorvip-cli(1): $variable is missing"; status=1; }
  done
fi
[ $status -eq 0 ] && echo "ok: $pages"
exit $status
