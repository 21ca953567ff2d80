#!/usr/bin/env bash
# Builds Quendral for every target of cmake/targets.json and runs every test
# on each (natively, under qemu-user, under wine or under Node.js, as its entry says):
#   linux-x64    native, with hosts in FreePascal, C# (Mono) and Node.js (koffi),
#                and the Python package's tests (the linux-x64-all workflow)
#   linux-arm64  aarch64 cross compiler, tests under qemu-user
#   windows-x86  mingw-w64 i686, tests under wine (32-bit)
#   windows-x64  mingw-w64 x86-64, tests under wine (64-bit)
#   wasm32       clang and wasm-ld, quendral.wasm and the npm package, tests
#                under Node.js (the release's npm tarball)
# and then, on this machine with clang:
#   sanitize     every test under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz         the differential fuzzer, for QUENDRAL_FUZZ_SECONDS (60)
# and last:
#   release      the release archives, wheels, npm tarball and page, built twice:
#                the same bytes, and the libraries and modules in them as
#                they should be
#
#   scripts/test-all.sh [target ...]      (default: all of them, eight today)
#
# What the targets need and the machine lacks is installed with apt when this
# runs as root; otherwise it stops and names the packages. No target is ever
# skipped: one that cannot be built or tested fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# The targets of cmake/targets.json, then the runs on this machine's build.
targets() { /usr/bin/python3 cmake/targets.py "$@"; }
if [ ! -x /usr/bin/python3 ]; then
  # Debian's Python reads the targets and tells what is missing.
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "test-all: /usr/bin/python3 is missing: as root, apt-get update && apt-get install python3" >&2
    exit 1
  fi
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3 >/dev/null
fi
names=$(targets names)
mapfile -t ALL_PRESETS <<<"$names"
ALL_PRESETS+=(sanitize fuzz release)
presets=("${@:-${ALL_PRESETS[@]}}")
for p in "${presets[@]}"; do
  [[ " ${ALL_PRESETS[*]} " == *" $p "* ]] || { echo "test-all: no such target: $p (have: ${ALL_PRESETS[*]})" >&2; exit 2; }
done

# What each target needs (its build_needs and test_needs in targets.json),
# and the other runs (its runs).
list=$(targets missing "${presets[@]}")
mapfile -t missing < <(printf '%s' "$list" | grep .)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "test-all: missing packages: ${missing[*]}" >&2
    arch=; [[ " ${missing[*]} " == *":i386 "* ]] && arch="dpkg --add-architecture i386 && "
    echo "test-all: as root: ${arch}apt-get update && apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]]; then dpkg --add-architecture i386; fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  list=$(targets missing "${presets[@]}")
  mapfile -t still < <(printf '%s' "$list" | grep .)
  if [ ${#still[@]} -gt 0 ]; then
    echo "test-all: installed, but still not found: ${still[*]}" >&2
    exit 1
  fi
fi

failed=()
for p in "${presets[@]}"; do
  echo "== $p"
  extra=() workflow=$p
  if [ "$p" = fuzz ]; then extra=(-DQUENDRAL_FUZZ_SECONDS="${QUENDRAL_FUZZ_SECONDS:-60}"); fi
  # A target's workflow may differ from its name: linux-x64's has the hosts
  # and the Python package, in a build folder of its own.
  case $p in sanitize|fuzz|release) ;; *) workflow=$(targets get "$p" workflow) ;; esac
  if [ "$p" = release ]; then
    scripts/check-release.sh || failed+=("$p")
  elif ! { cmake --preset "$workflow" ${extra[@]+"${extra[@]}"} && cmake --workflow --preset "$workflow"; }; then
    failed+=("$p")
  fi
done

echo "== summary"
for p in "${presets[@]}"; do
  if [[ " ${failed[*]} " == *" $p "* ]]; then echo "  $p: FAILED"; else echo "  $p: passed"; fi
done
echo "targets: $(( ${#presets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
