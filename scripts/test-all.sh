#!/usr/bin/env bash
# Builds Quendral for every target and runs every test on each:
#   linux-x64    native, with hosts in FreePascal, C# (Mono) and Node.js (koffi),
#                and the Python package's tests
#   linux-arm64  aarch64 cross compiler, tests under qemu-user
#   windows-x86  mingw-w64 i686, tests under wine (32-bit)
#   windows-x64  mingw-w64 x86-64, tests under wine (64-bit)
# and then, on this machine with clang:
#   sanitize     every test under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz         the differential fuzzer, for QUENDRAL_FUZZ_SECONDS (60)
# and last:
#   release      the release archives and wheels, built twice: the same
#                bytes, and the libraries in them as they should be
#
#   scripts/test-all.sh [preset ...]      (default: all seven)
#
# What the targets need and the machine lacks is installed with apt when this
# runs as root; otherwise it stops and names the packages. No target is ever
# skipped: one that cannot be built or tested fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_PRESETS=(linux-x64 linux-arm64 windows-x86 windows-x64 sanitize fuzz release)
presets=("${@:-${ALL_PRESETS[@]}}")
for p in "${presets[@]}"; do
  [[ " ${ALL_PRESETS[*]} " == *" $p "* ]] || { echo "test-all: no such target: $p (have: ${ALL_PRESETS[*]})" >&2; exit 2; }
done

have() { command -v "$1" >/dev/null 2>&1; }
# Debian's own Python, whatever python3 comes first on PATH.
pyhas() { [ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import $1" >/dev/null 2>&1; }
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

# package  test-that-it-is-there
missing=()
need() { eval "$2" || missing+=("$1"); }
need cmake         'have cmake'
need ninja-build   'have ninja'
need g++           'have g++'
need python3       'have python3'
need googletest    '[ -f /usr/src/googletest/CMakeLists.txt ]'
need pkg-config    'have pkg-config'   # the install test's consumer
# Quendral.lib for Visual C++ (llvm-dlltool), and the test that links it as
# Visual C++ does (clang for the MSVC ABI, lld-link).
need_visual_cpp() {
  need llvm  'have llvm-dlltool'
  need clang 'have clang'
  need lld   'have lld-link'
}
for p in "${presets[@]}"; do
  case $p in
    linux-x64)
      # hosts in other languages: the shipped Pascal unit, C# class and koffi
      need fp-compiler           'have fpc'
      need mono-mcs              'have mcs'
      need mono-runtime          'have mono'
      need nodejs                'have node'
      need npm                   'have npm'
      # the Python package and its tests
      need python3-numpy         'pyhas numpy'
      need python3-pandas        'pyhas pandas'
      need python3-matplotlib    'pyhas matplotlib'
      need python3-pytest        'pyhas pytest'
      need python3-dask          'pyhas dask.dataframe'
      need python3-distributed   'pyhas distributed'
      need python3-cffi          'pyhas cffi'
      need python3-hatchling     'pyhas hatchling'
      need python3-venv          'installed python3-venv'
      need python3-pip           'installed python3-pip'
      need mypy                  'have mypy' ;;
    linux-arm64)
      need g++-aarch64-linux-gnu 'have aarch64-linux-gnu-g++'
      need qemu-user             'have qemu-aarch64' ;;
    windows-x86)
      need g++-mingw-w64-i686    'have i686-w64-mingw32-g++-posix'
      need wine                  'have wine'
      need wine32:i386           'installed wine32:i386'
      need_visual_cpp ;;
    windows-x64)
      need g++-mingw-w64-x86-64  'have x86_64-w64-mingw32-g++-posix'
      need wine                  'have wine'
      need wine64                'installed wine64'
      need_visual_cpp ;;
    release)
      need g++-aarch64-linux-gnu 'have aarch64-linux-gnu-g++'
      need g++-mingw-w64-i686    'have i686-w64-mingw32-g++-posix'
      need g++-mingw-w64-x86-64  'have x86_64-w64-mingw32-g++-posix'
      need llvm                  'have llvm-dlltool'
      need python3-hatchling     'pyhas hatchling' ;;
    sanitize|fuzz)
      need clang                 'have clang++'
      need libclang-rt-dev       'ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1' ;;
  esac
done
# shellcheck disable=SC2207
missing=($(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++'))

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] || ! have apt-get; then
    echo "test-all: missing packages: ${missing[*]}" >&2
    arch=; [[ " ${missing[*]} " == *":i386 "* ]] && arch="dpkg --add-architecture i386 && "
    echo "test-all: as root: ${arch}apt-get update && apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]]; then dpkg --add-architecture i386; fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

failed=()
for p in "${presets[@]}"; do
  echo "== $p"
  extra=() workflow=$p
  if [ "$p" = fuzz ]; then extra=(-DQUENDRAL_FUZZ_SECONDS="${QUENDRAL_FUZZ_SECONDS:-60}"); fi
  # With the hosts and the Python package, in a build folder of its own.
  if [ "$p" = linux-x64 ]; then workflow=linux-x64-all; fi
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
