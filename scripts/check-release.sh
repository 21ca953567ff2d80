#!/usr/bin/env bash
# The release archives and wheels are reproducible and hold what they
# should: builds them twice, in two folders, compares every byte, then
# unpacks them and reads each library's export table, imports, version and
# code, and each wheel's tags and library (the archive's, byte for byte).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(Quendral VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

"$root/scripts/release.sh" "$work/first" >/dev/null
"$root/scripts/release.sh" "$work/second" >/dev/null
if ! cmp "$work/first/SHA256SUMS" "$work/second/SHA256SUMS"; then
  diff "$work/first/SHA256SUMS" "$work/second/SHA256SUMS" >&2 || true
  echo "check-release: two builds of the same commit differ" >&2
  exit 1
fi
echo "release archives: the same bytes from two builds"
(cd "$work/first" && sha256sum -c --quiet SHA256SUMS)

mkdir "$work/unpacked"
python=/usr/bin/python3
targets() { "$python" "$root/cmake/targets.py" "$@"; }
names=$(targets names) libraries=$(targets libraries)
check() { "$python" "$root/tests/check_binary.py" --version "$version" "$@"; }
for a in "$work"/first/*.zip; do (cd "$work/unpacked" && "$python" -m zipfile -e "$a" .); done
for a in "$work"/first/*.tar.gz; do tar -xzf "$a" -C "$work/unpacked"; done
count=0
for target in $names; do
  # Each target's archive, with the tree cmake/targets.json describes, its
  # libraries read with the target's own binutils, and its wheel.
  tree=$work/unpacked/Quendral-$version-$target
  [ -d "$tree" ] || { echo "check-release: no archive for $target" >&2; exit 1; }
  files=$(targets tree "$target" "$version")
  for f in $files; do
    [ -e "$tree/$f" ] || { echo "check-release: $(basename "$tree") lacks $f" >&2; exit 1; }
  done
  for name in $libraries; do
    library=$(targets library "$target" "$name" "$version")
    check --export "$name" --target "$target" --file "$tree/$library"
  done
  wheel=$work/first/quendral-$version-py3-none-$(targets get "$target" wheel).whl
  "$python" "$root/tests/check_wheel.py" "$wheel" "$target" "$tree" "$version"
  count=$((count + 1))
done
echo "release archives and wheels: $count each checked"
