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
check() { /usr/bin/python3 "$root/tests/check_binary.py" --version "$version" "$@"; }
for a in "$work"/first/*.zip; do (cd "$work/unpacked" && python3 -m zipfile -e "$a" .); done
for a in "$work"/first/*.tar.gz; do tar -xzf "$a" -C "$work/unpacked"; done
u=$work/unpacked/Quendral-$version
for name in Quendral QuendralSweep; do
  check --export $name --target windows-x86 --file "$u-windows-x86/bin/$name.dll" --objdump i686-w64-mingw32-objdump
  check --export $name --target windows-x64 --file "$u-windows-x64/bin/$name.dll" --objdump x86_64-w64-mingw32-objdump
  check --export $name --target linux-x64 --file "$u-linux-x64/lib/lib$name.so.$version" \
        --objdump objdump --nm nm --readelf readelf
  check --export $name --target linux-arm64 --file "$u-linux-arm64/lib/lib$name.so.$version" \
        --objdump aarch64-linux-gnu-objdump --nm aarch64-linux-gnu-nm --readelf readelf
done
for d in "$u"-*; do
  files=(README.md LICENSE include/Quendral.h include/Quendral.pas include/Quendral.cs include/QuendralSweep.h
         lib/pkgconfig/quendral.pc lib/pkgconfig/quendralsweep.pc lib/cmake/Quendral/QuendralConfig.cmake)
  case $d in
    *-windows-*)
      for name in Quendral QuendralSweep; do
        files+=(bin/$name.dll lib/$name.lib lib/lib$name.dll.a lib/$name.def)
      done ;;
    *) files+=(lib/libQuendral.so.1 lib/libQuendralSweep.so.1) ;;
  esac
  for f in "${files[@]}"; do
    [ -e "$d/$f" ] || { echo "check-release: $(basename "$d") lacks $f" >&2; exit 1; }
  done
done
for pair in windows-x86:win32 windows-x64:win_amd64 linux-x64:linux_x86_64 linux-arm64:linux_aarch64; do
  IFS=: read -r preset platform <<<"$pair"
  case $preset in
    windows-*) libraries=("$u-$preset/bin/Quendral.dll" "$u-$preset/bin/QuendralSweep.dll") ;;
    *) libraries=("$u-$preset/lib/libQuendral.so.$version" "$u-$preset/lib/libQuendralSweep.so.$version") ;;
  esac
  /usr/bin/python3 "$root/tests/check_wheel.py" "$work/first/quendral-$version-py3-none-$platform.whl" \
                   "$platform" "${libraries[@]}"
done
echo "release archives and wheels: 4 each checked"
