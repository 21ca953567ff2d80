#!/usr/bin/env bash
# Builds libQuendral.so and the example host for this machine (linux-x64) and
# runs the host on the bundled sample series, or on a file of closes given:
#   scripts/run-example.sh [-p period] [-r rsPeriod] [-m multiplier] [-e every] [closes-file]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && cmake --preset linux-x64 >/dev/null && cmake --build --preset linux-x64 --target quendral-host >/dev/null)

args=() file=$root/example/data/closes.txt
while [ $# -gt 0 ]; do
  case $1 in
    -[prme]) args+=("$1" "${2-}"); shift $(( $# > 1 ? 2 : 1 )) ;;
    *) file=$1; shift ;;
  esac
done
exec "$root/build/linux-x64/quendral-host" -l "$root/build/linux-x64/libQuendral.so" ${args[@]+"${args[@]}"} "$file"
