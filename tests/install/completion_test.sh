#!/usr/bin/env bash
# The completion scripts: their syntax in bash and zsh, and what bash
# completes for a table of command lines, as the shell itself calls the
# function (COMP_WORDS, COMP_CWORD, COMPREPLY).
set -u
dir=$(cd "$1" && pwd)
status=0
for script in "$dir/jorvip-cli.bash" "$dir/jorvip.bash"; do
  bash -n "$script" || { echo "bash -n $script failed"; status=1; }
done
if command -v zsh >/dev/null; then
  for script in "$dir/_jorvip-cli" "$dir/_jorvip"; do
    zsh -n "$script" || { echo "zsh -n $script failed"; status=1; }
  done
else
  echo "zsh is missing (scripts/setup-debian.sh installs it)"; status=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p sites/a
: >old.DAT
: >new.DAT
: >'two words.txt'

# complete LINE: what the function offers for the last word of LINE (a
# trailing blank starts a new, empty word), sorted, one line.
complete_line() {
  bash --norc --noprofile -c '
    . "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$2
    COMP_POINT=${#2}
    function=$(complete -p "${COMP_WORDS[0]}" | sed "s/.*-F \([^ ]*\) .*/\1/")
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
  ' sh "$2" "$1"
}

check() {
  local line=$1 expected=$2 script=${3:-$dir/jorvip-cli.bash}
  local got
  got=$(complete_line "$line" "$script")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' gave '$got', expected '$expected'"
    status=1
  fi
}

check "jorvip-cli " "annotate build check diff export import info local lookup pack range search serve update"
check "jorvip-cli ex" "export"
check "jorvip-cli l" "local lookup"
check "jorvip-cli --" "--db --gbk --help --json --version"
check "jorvip-cli --db old.DAT lo" "local lookup"
check "jorvip-cli --db " "new.DAT old.DAT sites two words.txt"
check "jorvip-cli --db o" "old.DAT"
check "jorvip-cli --json --db old.DAT range --" "--cidr --db --gbk --help --json"
check "jorvip-cli export --format " "csv json jsonl text utf8"
check "jorvip-cli export --format j" "json jsonl"
check "jorvip-cli export --f" "--format"
check "jorvip-cli annotate --format " "json tsv"
check "jorvip-cli annotate --c" "--count"
check "jorvip-cli import --level " "auto city country subdivision"
check "jorvip-cli pack --level 1" "1"
check "jorvip-cli diff old.DAT n" "new.DAT"
check "jorvip-cli check t" "two words.txt"
check "jorvip-cli pack o" "old.DAT"
check "jorvip-cli pack old.DAT s" "sites"
check "jorvip-cli pack --date 2027-01-01 old.DAT " "sites"
check "jorvip-cli update --" "--check --db --gbk --help --site"
check "jorvip-cli diff --" "--by-location --gbk --help --json"
check "jorvip-cli update --site " "http:// https://"
check "jorvip-cli lookup " ""
check "jorvip-cli search --cidr " ""
check "jorvip-cli import --date " ""
check "jorvip-cli import --overlay " "new.DAT old.DAT sites two words.txt"
check "jorvip " "" "$dir/jorvip.bash"
check "jorvip --" "--help --version" "$dir/jorvip.bash"

[ $status -eq 0 ] && echo "ok"
exit $status
