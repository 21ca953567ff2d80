#!/usr/bin/env bash
# The release archives and wheels are reproducible and hold what they
# should: builds them twice, in two folders, compares every byte, then
# unpacks them and reads each library's export table, imports, version and
# code, each DuckDB extension's footer and export, and each wheel's tags and
# library (the archive's, byte for byte);
# the npm tarball's files, its version, its modules (byte for byte those of
# a build of its own here) and that Node.js loads it and computes; and the
# chart page's folder: every file it names or loads there and nothing else,
# and the page working in Chromium as served by Python's http.server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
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
names=$(targets released) libraries=$(targets libraries)
check() { "$python" "$root/tests/check_binary.py" --version "$version" "$@"; }
for a in "$work"/first/*.zip; do (cd "$work/unpacked" && "$python" -m zipfile -e "$a" .); done
for a in "$work"/first/*.tar.gz; do tar -xzf "$a" -C "$work/unpacked"; done
count=0
for target in $names; do
  if [ "$(targets get "$target" archive)" = npm ]; then
    # The npm tarball: exactly the package's files, named for this version.
    tarball=$work/first/quendral-$version.tgz
    [ -f "$tarball" ] || { echo "check-release: no quendral-$version.tgz for $target" >&2; exit 1; }
    mkdir "$work/npm-$target" && tar -xzf "$tarball" -C "$work/npm-$target"
    package=$work/npm-$target/package
    modules=$(targets modules "$target")
    expected=$({ printf '%s\n' package.json README.md LICENSE index.d.ts $modules
                 (cd "$root/js" && ls src/*.js); } | sort)
    got=$(cd "$package" && find . -type f | sed 's|^\./||' | sort)
    if [ "$got" != "$expected" ]; then
      diff <(echo "$expected") <(echo "$got") >&2 || true
      echo "check-release: quendral-$version.tgz holds other files than the package's (< wanted, > found)" >&2
      exit 1
    fi
    node -e 'const p = require(process.argv[1]); if (p.name !== "quendral" || p.version !== process.argv[2]) {
               console.error(`check-release: the npm package is ${p.name} ${p.version}, not quendral ${process.argv[2]}`); process.exit(1); }' \
         "$package/package.json" "$version"
    # Its modules, byte for byte those of a release build in another folder.
    build=$work/build-$target
    cmake --preset "$target" -B "$build" -DQUENDRAL_TESTS=OFF -DQUENDRAL_RELEASE=ON >/dev/null
    cmake --build "$build" --target quendral-simd128 quendral-scalar >/dev/null
    for module in $modules; do
      cmp "$package/$module" "$build/js/package/$module" ||
        { echo "check-release: $module in quendral-$version.tgz is not the build's" >&2; exit 1; }
    done
    # And Node.js loads it as installed and computes with it.
    (cd "$package" && node --input-type=module -e '
      const q = await import("./src/index.js");
      const a = q.average([1, 2, 4, 3], 1, 1, 1);
      const s = new q.Stream(1, 1, 1, 1);
      const b = Float32Array.from([1, 2, 4, 3], (x) => s.push(x)[0]);
      if (a.length !== 4 || a.some((v, i) => !Object.is(v, b[i]))) { console.error("check-release: the packed Stream is not average"); process.exit(1); }')
    echo "quendral-$version.tgz: $(echo $modules) as built, $(echo "$got" | wc -l) files, loads in Node.js $(node --version)"

    # The chart page's folder: what its HTML and modules name, and what it
    # loads by names no import spells out (the package's modules, the
    # sample), with the package's and the chart library's package.json,
    # README and licence, and nothing else.
    web=$work/unpacked/quendral-web-$version
    [ -d "$web" ] || { echo "check-release: no quendral-web-$version.zip for $target" >&2; exit 1; }
    sample=$(sed -n "s/^const SAMPLE = '\(.*\)';$/\1/p" "$root/web/app.js")
    # shellcheck disable=SC2046
    reached=$(node "$root/web/test/page-files.mjs" "$web" $(printf 'quendral/%s\n' $modules) "$sample")
    expected=$({ echo "$reached"; printf '%s\n' README.md quendral/package.json quendral/README.md quendral/LICENSE \
                                              vendor/lightweight-charts/package.json; } | sort -u)
    got=$(cd "$web" && find . -type f | sed 's|^\./||' | sort)
    if [ "$got" != "$expected" ]; then
      diff <(echo "$expected") <(echo "$got") >&2 || true
      echo "check-release: quendral-web-$version holds other files than the page needs (< wanted, > found)" >&2
      exit 1
    fi
    # The package in it is the tarball's, file for file; the chart library
    # the one web/package-lock.json pins.
    for f in $(cd "$web/quendral" && find . -type f); do
      cmp "$web/quendral/$f" "$package/$f" ||
        { echo "check-release: quendral-web-$version/quendral/$f is not quendral-$version.tgz's" >&2; exit 1; }
    done
    node -e 'const [lock, lib] = process.argv.slice(1).map((f) => require(f));
             const want = lock.packages["node_modules/lightweight-charts"].version;
             if (lib.name !== "lightweight-charts" || lib.version !== want) {
               console.error(`check-release: the page has ${lib.name} ${lib.version}, the lock file ${want}`); process.exit(1); }' \
         "$root/web/package-lock.json" "$web/vendor/lightweight-charts/package.json"
    # The page in Chromium, the folder served by Python's http.server (what
    # its README suggests): the chart test of the wasm32 build, with its
    # npm packages (puppeteer-core) from the lock file and the vectors'
    # reader beside the tarball's package.
    tests=$work/web-tests
    mkdir -p "$tests/test" && cp "$root/web/package.json" "$root/web/package-lock.json" "$tests/"
    cp "$root"/web/test/*.mjs "$tests/test/"
    (cd "$tests" && npm ci --ignore-scripts --no-audit --no-fund --silent >/dev/null)
    cp -R "$package" "$work/package-tests" && mkdir "$work/package-tests/test"
    cp "$root/js/test/vectors.mjs" "$work/package-tests/test/"
    "$python" -u -m http.server --bind 127.0.0.1 --directory "$web" 0 >"$work/http.log" 2>&1 &
    server=$!
    port=
    for _ in $(seq 100); do
      port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$work/http.log")
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || { cat "$work/http.log" >&2; echo "check-release: Python's http.server did not start" >&2; exit 1; }
    (cd "$tests" && QUENDRAL_ORIGIN=http://127.0.0.1:$port QUENDRAL_PAGE=$web QUENDRAL_PACKAGE=$work/package-tests \
       QUENDRAL_ARTEFACTS=$work/artefacts node --test --test-reporter=tap test/chart.test.mjs >"$work/chart.log" 2>&1) ||
      { cat "$work/chart.log" >&2; echo "check-release: the released page fails the chart test" >&2; exit 1; }
    kill "$server" 2>/dev/null || true
    server=
    echo "quendral-web-$version.zip: $(echo "$got" | wc -l) files, every one the page names or loads;" \
         "the chart test passes on it from Python's http.server ($(grep -E '^# (pass|fail) ' "$work/chart.log" | tr '\n' ' '| sed 's/ $//'))"
    count=$((count + 1))
    continue
  fi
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
  # The DuckDB extension, where the target has one: its footer and its one
  # export, as DuckDB reads them.
  duckdb_platform=$(targets get "$target" duckdb_platform 2>/dev/null || true)
  if [ -n "$duckdb_platform" ]; then
    "$python" "$root/duckdb/check_extension.py" "$tree/lib/duckdb/quendral.duckdb_extension" \
      --platform "$duckdb_platform" --api v1.2.0 --version "$version" \
      --binutils "$(targets get "$target" binutils)" --format "$(targets get "$target" format)"
  fi
  wheel=$work/first/quendral-$version-py3-none-$(targets get "$target" wheel).whl
  "$python" "$root/tests/check_wheel.py" "$wheel" "$target" "$tree" "$version"
  count=$((count + 1))
done
echo "release: $count targets checked (archives and wheels, or the npm tarball)"
for target in $(targets names); do
  [[ " $(echo $names) " == *" $target "* ]] || echo "release: $target is not packaged yet (cmake/targets.json: release false)"
done
