#!/usr/bin/env bash
# Builds every release archive into FOLDER (default dist/), with SHA256SUMS,
# one for each target of cmake/targets.json:
#   Quendral-VERSION-windows-x86.zip   the shipped 32-bit DLL
#   Quendral-VERSION-windows-x64.zip
#   Quendral-VERSION-linux-x64.tar.gz
#   Quendral-VERSION-linux-arm64.tar.gz
# each the stripped install tree (every library of targets.json, and for
# linux-x64, linux-arm64 and windows-x64 lib/duckdb/quendral.duckdb_extension)
# plus README.md and LICENSE at the top, and the Python package's wheel for each,
# around the same libraries:
#   quendral-VERSION-py3-none-{win32,win_amd64,linux_x86_64,linux_aarch64}.whl
# and for a target whose system's archive is npm (wasm32), the npm package
# with its WebAssembly modules, as `npm pack` makes it:
#   quendral-VERSION.tgz
# and its chart page as the build stages it, a folder to serve from any local
# web server, needing no network (the page, the package's src/ and modules,
# the chart library at web/package-lock.json's version, the sample series):
#   quendral-web-VERSION.zip           quendral-web-VERSION/index.html, ...
# Reproducible: the same commit gives the same bytes, built in any folder
# (no time stamps, no build paths; SOURCE_DATE_EPOCH from the commit).
#
#   scripts/release.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(Quendral VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
python=/usr/bin/python3; [ -x "$python" ] || python=python3

targets() { "$python" cmake/targets.py "$@"; }
names=$(targets released) libraries=$(targets libraries)
# A target its entry keeps out of the release ("release": false), named.
for preset in $(targets names); do
  [[ " $(echo $names) " == *" $preset "* ]] || echo "== $preset: not in the release (cmake/targets.json: release false)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
archives=()
for preset in $names; do
  echo "== $preset"
  build=$work/build-$preset tree=$work/tree-$preset
  # Where DuckDB ships a library for the target, the DuckDB extension too,
  # in the install tree's lib/duckdb/.
  duckdb_platform=$(targets get "$preset" duckdb_platform 2>/dev/null || true)
  cmake --preset "$preset" -B "$build" -DQUENDRAL_TESTS=OFF -DQUENDRAL_RELEASE=ON \
        ${duckdb_platform:+-DQUENDRAL_DUCKDB=ON} >/dev/null
  if [ "$(targets get "$preset" archive)" = npm ]; then
    # The package as the build stages it, packed from a copy whose modes are
    # fixed (npm keeps them, and the modules come out of the linker
    # executable, as the umask says). npm gives every entry the same time
    # and owner, and the gzip header no time: the same bytes each time.
    cmake --build "$build" --target quendral-package quendral-web-vendor >/dev/null
    tarball=quendral-$version.tgz
    rm -f "$out/$tarball"
    cp -R "$build/js/package" "$work/npm-$preset"
    find "$work/npm-$preset" -type d -exec chmod 0755 {} + && find "$work/npm-$preset" -type f -exec chmod 0644 {} +
    (cd "$work/npm-$preset" && npm_config_cache=$work/npm-cache npm pack --ignore-scripts --offline --silent \
       --pack-destination "$out" >/dev/null)
    [ -f "$out/$tarball" ] || { echo "release: npm pack made no $tarball (is js/package.json's version $version?)" >&2; exit 1; }
    archives+=("$tarball")
    # The page, the folder the build staged, modes fixed as the package's.
    page=$work/web-$preset
    cp -R "$build/web/page" "$page"
    find "$page" -type d -exec chmod 0755 {} + && find "$page" -type f -exec chmod 0644 {} +
    "$python" scripts/pack.py "$page" "$out/quendral-web-$version.zip" "quendral-web-$version"
    archives+=("quendral-web-$version.zip")
    continue
  fi
  # shellcheck disable=SC2086
  cmake --build "$build" --target $libraries ${duckdb_platform:+quendral_duckdb} >/dev/null
  cmake --install "$build" --prefix "$tree" --strip >/dev/null
  # The README at the top, with the pages it links to beside it.
  cp README.md LICENSE "$tree/" && cp -R docs "$tree/docs"
  name=Quendral-$version-$preset
  archive=$name.$(targets get "$preset" archive)
  "$python" scripts/pack.py "$tree" "$out/$archive" "$name"
  archives+=("$archive")

  # The Python wheel for the platform, around the same stripped libraries.
  wheel=$(cd python && QUENDRAL_WHEEL_TARGET=$preset QUENDRAL_WHEEL_TREE=$tree \
          "$python" -c 'import sys; from hatchling.build import build_wheel; print(build_wheel(sys.argv[1]))' "$out")
  # hatchling writes through a private temporary file (mode 0600); a wheel
  # is read by whoever installs it, as the archives are.
  chmod 0644 "$out/$wheel"
  archives+=("$wheel")
done
(cd "$out" && sha256sum "${archives[@]}" > SHA256SUMS && cat SHA256SUMS)
