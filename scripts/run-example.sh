#!/usr/bin/env bash
# Builds libQuendral.so and the example host for this machine (linux-x64) and
# runs the host on the bundled sample series, or on a file of closes given:
#   scripts/run-example.sh [-h] [-p period] [-r rsPeriod] [-m multiplier] [-e every] [closes-file]
# The arguments are read before anything is built, so that -h and a mistake
# answer at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/run-example.sh [-h] [-p period] [-r rsPeriod] [-m multiplier] [-e every] [closes-file]"

help() {
  cat <<EOF
$usage
Builds the library and the example host for this machine (build/linux-x64/)
and prints the closes beside the plain exponential average (multiplier 0) and
the strength-weighted one.
  -p period      a whole number from 0 (default 14)
  -r rsPeriod    a whole number from 0 (default 9)
  -m multiplier  a number (default 2)
  -e every       print every n-th row (default 10)
  closes-file    default example/data/closes.txt: one close a line, oldest
                 first ('#' starts a comment); or comma-separated values under
                 a first line naming the columns, one of them close, as
                 example/data/closes.csv
EOF
}
refuse() {
  echo "run-example.sh: $1" >&2
  echo "$usage" >&2
  exit 2
}

args=() file=
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) help; exit 0 ;;
    -[prme])
      [ $# -gt 1 ] || refuse "$1 needs a value"
      args+=("$1" "$2"); shift 2 ;;
    -?*) refuse "unknown option $1" ;;
    *)
      [ -z "$file" ] || refuse "one closes file at a time, not both $file and $1"
      file=$1; shift ;;
  esac
done
file=${file:-$root/example/data/closes.txt}

(cd "$root" && cmake --preset linux-x64 >/dev/null && cmake --build --preset linux-x64 --target quendral-host >/dev/null)
exec "$root/build/linux-x64/quendral-host" -l "$root/build/linux-x64/libQuendral.so" ${args[@]+"${args[@]}"} "$file"
