#!/usr/bin/env bash
# Publishes a new database on a static update site, from public data:
#   import -> check -> diff against the database the site offers now -> pack.
#
# usage: scripts/update-site.sh [OPTIONS] SITE IMPORT-ARGUMENTS...
#
# SITE is the directory a static web server serves. IMPORT-ARGUMENTS are the
# sources and options of `jorvip-cli import` (MaxMind DB, CSV or export text
# files, --overlay FILE=COUNTRY[,AREA], --level, --date, ...), passed as they are.
#
# options:
#   --cli PATH       jorvip-cli to use (default: $JORVIP_CLI, else build-run/bin/jorvip-cli as
#                    scripts/run.sh builds it, else build/bin/jorvip-cli)
#   --tor            start from the tor-geoipdb country base (/usr/share/tor/geoip,
#                    built by jorvip-make-sample beside jorvip-cli)
#   --dir NAME       folder of SITE that the update addresses name (default ip)
#   --link URL, --caption TEXT   the update dialog's link (passed to pack)
#   --force          publish even when no address changes its location
#
# The site then holds:
#   SITE/Ovelt.DAT     the published database (and the base of the next diff)
#   SITE/DIR/          the update descriptor and parts that jorvip-cli update and
#                      the window's 在线升级 fetch
#   SITE/changes.txt   what the new database changes, as jorvip-cli diff writes it
#   SITE/changes-by-location.txt   addresses gained and lost per location
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cli="${JORVIP_CLI:-}"
if [ -z "$cli" ]; then
  cli="$here/build-run/bin/jorvip-cli"
  [ -x "$cli" ] || cli="$here/build/bin/jorvip-cli"
fi
tor=0
force=0
dir=ip
pack_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    --tor) tor=1; shift ;;
    --dir) dir="$2"; shift 2 ;;
    --link|--caption) pack_args+=("$1" "$2"); shift 2 ;;
    --force) force=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || { [ $# -lt 2 ] && [ "$tor" -eq 0 ]; }; then
  echo "usage: $0 [--cli PATH] [--tor] [--dir NAME] [--link URL] [--caption TEXT] [--force] SITE IMPORT-ARGUMENTS..." >&2
  exit 2
fi
site="$1"
shift
[ -x "$cli" ] || { echo "$0: no jorvip-cli at $cli (build first, or give --cli)" >&2; exit 1; }
cli="$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
new="$work/new.DAT"
current="$site/Ovelt.DAT"

sources=()
if [ "$tor" -eq 1 ]; then
  echo "== tor-geoipdb base"
  "$(dirname "$cli")/jorvip-make-sample" "$work/base.DAT"
  "$cli" --db "$work/base.DAT" export "$work/base.txt" >/dev/null 2>&1
  sources+=("$work/base.txt")
fi

echo "== import"
"$cli" import "$new" "${sources[@]}" "$@"

echo "== check"
check="$("$cli" check "$new")"
echo "$check"

# The day of "dated YYYY年M月D日" in check's verdict, as YYYYMMDD.
day_of() { sed -n 's/.*dated \([0-9]*\)年\([0-9]*\)月\([0-9]*\)日.*/\1 \2 \3/p' | { read -r y m d; printf '%04d%02d%02d' "$y" "$m" "$d"; }; }

new_day="$(echo "$check" | day_of)"
# A client takes only a database dated after its own.
if [ "$new_day" -lt "$(date -u -d '1 year ago' +%Y%m%d)" ]; then
  echo "$0: warning: the new database is dated $new_day, more than a year before today: a client whose" \
       "database is newer never installs it. Give import a later --date." >&2
fi

if [ -f "$current" ]; then
  echo "== diff against $current"
  status=0
  # Compared under short names, so that the summary line names no temporary path.
  cp "$current" "$work/old.DAT"
  (cd "$work" && "$cli" diff old.DAT new.DAT) > "$work/changes.txt" || status=$?
  case "$status" in
    0) if [ "$force" -eq 0 ]; then echo "No address changes its location: nothing published (--force publishes anyway)."; exit 0; fi ;;
    3) tail -n 1 "$work/changes.txt" ;;
    *) exit 1 ;;
  esac
  (cd "$work" && "$cli" diff --by-location old.DAT new.DAT) > "$work/changes-by-location.txt" || [ $? -eq 3 ]
  old_day="$("$cli" check "$current" | day_of)"
  if [ "$new_day" -le "$old_day" ]; then
    echo "$0: the new database is dated $new_day, not after the published one ($old_day); updates would not" \
         "offer it. Give import a later --date." >&2
    exit 1
  fi
fi

echo "== pack"
mkdir -p "$site"
"$cli" pack "${pack_args[@]}" "$new" "$site/$dir"
# The database itself last: the next run compares against what was published.
cp "$new" "$site/.Ovelt.DAT.tmp"
mv "$site/.Ovelt.DAT.tmp" "$current"
for f in changes.txt changes-by-location.txt; do
  if [ -f "$work/$f" ]; then cp "$work/$f" "$site/$f"; else rm -f "$site/$f"; fi
done
echo "Published in $site: $dir/ for updates, Ovelt.DAT for download."
